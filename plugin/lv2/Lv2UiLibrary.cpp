// The bundle's UI library. The window itself lives in the plug-in's library, next to the processor
// it shows (Lv2Window.h says why); this library finds that one in its own folder and hands the
// host its UI descriptor. It holds no JUCE and keeps the plug-in's library loaded while loaded.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <string>

namespace
{
using DescriptorFunction = const LV2UI_Descriptor* (*) (uint32_t);

struct PluginLibrary
{
    void* handle = nullptr;
    DescriptorFunction descriptor = nullptr;

    PluginLibrary()
    {
        Dl_info self {};
        if (dladdr (reinterpret_cast<void*> (&lv2ui_descriptor), &self) == 0 || self.dli_fname == nullptr)
            return;

        const std::string ownPath (self.dli_fname);
        const auto folder = ownPath.substr (0, ownPath.find_last_of ('/') + 1);
        // The host has loaded it already for the instance the window shows: this only counts a use.
        handle = dlopen ((folder + GNARLBOX_PLUGIN_BINARY).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            descriptor = reinterpret_cast<DescriptorFunction> (dlsym (handle, "lv2ui_descriptor"));
    }

    ~PluginLibrary()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static PluginLibrary library;
    return library.descriptor != nullptr ? library.descriptor (index) : nullptr;
}
