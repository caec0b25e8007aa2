# The window as an LV2 X11 UI. Its code is built into the plug-in's library, with the processor it
# shows; the bundle's UI library (GnarlboxUi.so) leads the host there; ui.ttl describes it for
# both plug-ins.
target_sources(Gnarlbox_LV2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Lv2Window.cpp)

add_library(Gnarlbox_LV2_UI MODULE ${CMAKE_CURRENT_LIST_DIR}/Lv2UiLibrary.cpp)
target_link_libraries(Gnarlbox_LV2_UI PRIVATE PkgConfig::LV2 ${CMAKE_DL_LIBS})
target_compile_definitions(Gnarlbox_LV2_UI PRIVATE GNARLBOX_PLUGIN_BINARY="$<TARGET_FILE_NAME:Gnarlbox_LV2>")
set_target_properties(Gnarlbox_LV2_UI PROPERTIES
    OUTPUT_NAME GnarlboxUi
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${GNARLBOX_LV2_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden)
target_link_options(Gnarlbox_LV2_UI PRIVATE "LINKER:--no-undefined")
# A bundle with the plug-in but not its window would offer a UI that cannot load.
add_dependencies(Gnarlbox_LV2 Gnarlbox_LV2_UI)

set(GNARLBOX_LV2_UI_BINARY "GnarlboxUi${CMAKE_SHARED_MODULE_SUFFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ui.ttl.in "${GNARLBOX_LV2_BUNDLE}/ui.ttl" @ONLY)
