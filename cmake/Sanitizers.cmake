# GNARLBOX_SANITIZE: a semicolon list such as "address;undefined", applied to everything built.
set(GNARLBOX_SANITIZE "" CACHE STRING "Sanitizers to build with (address, undefined, fuzzer-no-link)")
if(GNARLBOX_SANITIZE)
    list(JOIN GNARLBOX_SANITIZE "," sanitizers)
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Relative to the build folder (where the compiler runs), so the cache serves every clone;
        # ccache hashes the list's content through CCACHE_EXTRAFILES.
        set(ignoreList "${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignore.txt")
        file(RELATIVE_PATH relativeIgnoreList "${CMAKE_BINARY_DIR}" "${ignoreList}")
        add_compile_options(-fsanitize-ignorelist=${relativeIgnoreList})
        set(GNARLBOX_CCACHE_EXTRAFILES "${ignoreList}")
    endif()
endif()
