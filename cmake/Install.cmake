# Installs like a Linux audio program: the app and the renderer in bin, the LV2 bundle in
# lib/lv2 (or in $GNARLBOX_LV2_DIR at install time, e.g. ~/.lv2 for a user install), a desktop
# entry and icons.
include(GNUInstallDirs)

install(PROGRAMS $<TARGET_FILE:Gnarlbox_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME gnarlbox)
install(TARGETS gnarlbox-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

get_target_property(GNARLBOX_LV2_BUNDLE Gnarlbox_LV2 LIBRARY_OUTPUT_DIRECTORY)
install(CODE "
    set(lv2Dir \"\$ENV{GNARLBOX_LV2_DIR}\")
    if(NOT lv2Dir)
        set(lv2Dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/lv2\")
    endif()
    file(INSTALL \"${GNARLBOX_LV2_BUNDLE}\" DESTINATION \"\${lv2Dir}\" USE_SOURCE_PERMISSIONS)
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
