# The engine's floating-point rules: every rounding happens where its formulas say, so that its output
# is the same bit for bit in every build. Nothing is fused into multiply-adds and no fast-math.
#
#   gnarlbox_engine_float_rules(<target>)                  every source of the target
#   gnarlbox_engine_float_rules(<target> SOURCES <file>...) only these sources of it (in the caller's folder)
set(GNARLBOX_ENGINE_FLOAT_RULES -ffp-contract=off -fno-fast-math)

function(gnarlbox_engine_float_rules target)
    cmake_parse_arguments(PARSE_ARGV 1 rules "" "" "SOURCES")
    if(rules_SOURCES)
        set_property(SOURCE ${rules_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                     ${GNARLBOX_ENGINE_FLOAT_RULES})
    else()
        target_compile_options(${target} PRIVATE ${GNARLBOX_ENGINE_FLOAT_RULES})
    endif()
endfunction()
