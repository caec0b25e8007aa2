# GNARLBOX_SANITIZE: a semicolon list such as "address;undefined", applied to everything built.
set(GNARLBOX_SANITIZE "" CACHE STRING "Sanitizers to build with (address, undefined, fuzzer-no-link)")
if(GNARLBOX_SANITIZE)
    list(JOIN GNARLBOX_SANITIZE "," sanitizers)
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
endif()
