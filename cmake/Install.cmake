# Installs like a Linux audio program: the app and the renderer in bin, the LV2 bundle in
# lib/lv2 and the VST3 bundle in lib/vst3 (or in $GNARLBOX_LV2_DIR and $GNARLBOX_VST3_DIR at
# install time, e.g. ~/.lv2 and ~/.vst3 for a user install), the VST3 factory presets in
# share/vst3/presets/<vendor>/<plug-in> (or $GNARLBOX_VST3_PRESET_DIR), a desktop entry and icons.
# With --strip every installed binary is stripped, also those install(TARGETS) does not install.
include(GNUInstallDirs)

get_target_property(GNARLBOX_LV2_BUNDLE Gnarlbox_LV2 LIBRARY_OUTPUT_DIRECTORY)
get_target_property(GNARLBOX_VST3_BINARY_DIR Gnarlbox_VST3 LIBRARY_OUTPUT_DIRECTORY) # <bundle>/Contents/<arch>
get_filename_component(GNARLBOX_VST3_ARCH "${GNARLBOX_VST3_BINARY_DIR}" NAME)
string(REGEX REPLACE "/Contents/[^/]+$" "" GNARLBOX_VST3_BUNDLE "${GNARLBOX_VST3_BINARY_DIR}")
get_target_property(GNARLBOX_VENDOR Gnarlbox JUCE_COMPANY_NAME)
get_target_property(GNARLBOX_PRODUCT Gnarlbox JUCE_PRODUCT_NAME)

# Install-time helpers: a folder from the environment or its default under the prefix, and a
# strip that happens only when the install is asked to strip.
install(CODE "
    function(gnarlbox_install_dir variable environment default)
        set(dir \"\$ENV{\${environment}}\")
        if(NOT dir)
            set(dir \"\${CMAKE_INSTALL_PREFIX}/\${default}\")
        endif()
        set(\${variable} \"\${dir}\" PARENT_SCOPE)
    endfunction()
    function(gnarlbox_strip file)
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${file}\" RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"could not strip \${file}\")
            endif()
        endif()
    endfunction()
")

install(PROGRAMS $<TARGET_FILE:Gnarlbox_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME gnarlbox)
install(CODE "gnarlbox_strip(\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/gnarlbox\")")
install(TARGETS gnarlbox-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(CODE "
    gnarlbox_install_dir(lv2Dir GNARLBOX_LV2_DIR \"${CMAKE_INSTALL_LIBDIR}/lv2\")
    file(INSTALL \"${GNARLBOX_LV2_BUNDLE}\" DESTINATION \"\${lv2Dir}\" USE_SOURCE_PERMISSIONS)
    gnarlbox_strip(\"\${lv2Dir}/Gnarlbox.lv2/Gnarlbox.so\")

    gnarlbox_install_dir(vst3Dir GNARLBOX_VST3_DIR \"${CMAKE_INSTALL_LIBDIR}/vst3\")
    file(INSTALL \"${GNARLBOX_VST3_BUNDLE}\" DESTINATION \"\${vst3Dir}\" USE_SOURCE_PERMISSIONS)
    gnarlbox_strip(\"\${vst3Dir}/Gnarlbox.vst3/Contents/${GNARLBOX_VST3_ARCH}/Gnarlbox.so\")

    gnarlbox_install_dir(presetDir GNARLBOX_VST3_PRESET_DIR
        \"${CMAKE_INSTALL_DATADIR}/vst3/presets/${GNARLBOX_VENDOR}/${GNARLBOX_PRODUCT}\")
    file(GLOB presets \"${GNARLBOX_PRESET_DIR}/vst3/*.vstpreset\")
    file(INSTALL \${presets} DESTINATION \"\${presetDir}\")
")

install(FILES ${PROJECT_SOURCE_DIR}/resources/gnarlbox.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Hicolor icons scaled from the logo once, at build time.
find_program(GNARLBOX_CONVERT convert REQUIRED)
set(GNARLBOX_ICON_SIZES 32 48 64 128 256 512)
set(icons "")
foreach(size IN LISTS GNARLBOX_ICON_SIZES)
    set(icon "${CMAKE_BINARY_DIR}/icons/${size}x${size}/gnarlbox.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/${size}x${size}"
        COMMAND ${GNARLBOX_CONVERT} "${PROJECT_SOURCE_DIR}/resources/gnarlboxLogo.png" -resize ${size}x${size} "${icon}"
        DEPENDS "${PROJECT_SOURCE_DIR}/resources/gnarlboxLogo.png"
        VERBATIM)
    list(APPEND icons "${icon}")
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(GnarlboxIcons ALL DEPENDS ${icons})
