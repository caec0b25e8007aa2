# Warnings for the project's own sources only, on top of JUCE's recommended set, so the build checks on
# JUCE 7 what JUCE 8 recommends. JUCE 7's own headers compare floats exactly in a few inline functions:
# for these sources its modules folder is also given as a system folder, which makes GCC and clang treat
# it as one (a folder given with both -I and -isystem is searched as a system folder).
set(GNARLBOX_OWN_WARNINGS -Wfloat-equal)
if(JUCE_VERSION VERSION_LESS 8 AND JUCE_MODULES_DIR)
    list(APPEND GNARLBOX_OWN_WARNINGS "-isystem${JUCE_MODULES_DIR}")
endif()

# Adds the warnings to every C++ source of every target below folder, when the source lives in the
# project's tree (not JUCE's, not generated in the build folder).
function(gnarlbox_add_own_warnings folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "EXECUTABLE|LIBRARY" OR type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        # A target without JUCE does not get JUCE's folder either, so that an include of JUCE fails there.
        get_target_property(withoutJuce ${target} GNARLBOX_WITHOUT_JUCE)
        set(warnings ${GNARLBOX_OWN_WARNINGS})
        if(withoutJuce)
            list(FILTER warnings EXCLUDE REGEX "^-isystem")
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(sourceDir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
            string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" inProject)
            string(FIND "${path}" "${PROJECT_BINARY_DIR}/" inBuild)
            if(inProject EQUAL 0 AND NOT inBuild EQUAL 0)
                set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                             ${warnings})
            endif()
        endforeach()
    endforeach()

    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        gnarlbox_add_own_warnings("${subfolder}")
    endforeach()
endfunction()
