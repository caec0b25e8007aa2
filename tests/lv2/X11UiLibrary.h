/*
 * Searches a plug-in's UIs for the first of the X11 type, opens its binary and asks the library's
 * entry point for the descriptor with the same URI. The caller passes library and descriptor in as
 * null, because the final checks read them even when nothing was found.
 */
#pragma once

#include <lilv/lilv.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

// The plug-in's X11 UI as a host finds it: its library opened (the caller closes it), its descriptor
// and its bundle folder. Throws where there is none.
inline void openX11Ui (LilvWorld* world,
                       const LilvPlugin* plugin,
                       void*& library,
                       const LV2UI_Descriptor*& descriptor,
                       std::string& bundlePath)
{
    auto* x11 = lilv_new_uri (world, LV2_UI__X11UI);
    auto* uis = lilv_plugin_get_uis (plugin);
    std::string uiUri;
    LILV_FOREACH (uis, i, uis)
    {
        const auto* candidate = lilv_uis_get (uis, i);
        if (! lilv_ui_is_a (candidate, x11))
            continue;
        auto* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (candidate)), nullptr);
        auto* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (candidate)), nullptr);
        // Copied into a string because the nodes belong to the UI list freed below.
        uiUri = lilv_node_as_uri (lilv_ui_get_uri (candidate));
        bundlePath = bundle;
        library = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        lilv_free (path);
        lilv_free (bundle);
        break;
    }
    lilv_uis_free (uis);
    lilv_node_free (x11);
    if (library == nullptr)
        throw std::runtime_error ("no X11 UI library");
    auto* entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
    // A library may hold several UIs; indices are tried from 0 until the URI matches or a null
    // descriptor marks the end.
    for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
        if (uiUri == descriptor->URI)
            break;
    if (descriptor == nullptr)
        throw std::runtime_error ("no UI descriptor");
}
