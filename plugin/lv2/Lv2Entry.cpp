// The library's entry point: the two plug-in descriptors, stereo and mono, over Lv2Plugin.
#include "Lv2JuceRuntime.h"
#include "Lv2Plugin.h"

#include <lv2/state/state.h>

#include <cstring>

namespace
{
Lv2Plugin& plugin (LV2_Handle handle) { return *static_cast<Lv2Plugin*> (handle); }

// The channel count is a template argument, so each descriptor gets its own plain function
// pointer. A null from create() passes straight to the host as a failed instantiation.
template <int channels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    return Lv2Plugin::create (channels, sampleRate, features);
}

void connectPort (LV2_Handle handle, std::uint32_t port, void* data) { plugin (handle).connect (port, data); }
void activate (LV2_Handle handle) { plugin (handle).activate(); }
void run (LV2_Handle handle, std::uint32_t numSamples) { plugin (handle).run (numSamples); }
// Nothing to undo: the processor stays prepared, and activate() prepares it again before the next
// run.
void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle)
{
    // Delete before release: the destructor destroys the processor through Lv2JuceRuntime::call,
    // which needs the message thread still running. The release balances the acquire made in
    // Lv2Plugin::create.
    delete static_cast<Lv2Plugin*> (handle);
    Lv2JuceRuntime::release();
}

LV2_State_Status save (
    LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, std::uint32_t, const LV2_Feature* const*)
{
    return plugin (handle).save (store, state);
}

LV2_State_Status restore (LV2_Handle handle,
                          LV2_State_Retrieve_Function retrieve,
                          LV2_State_Handle state,
                          std::uint32_t,
                          const LV2_Feature* const*)
{
    return plugin (handle).restore (retrieve, state);
}

const void* extensionData (const char* uri)
{
    // Static because the host keeps using the returned pointer after this call.
    static const LV2_State_Interface stateInterface { save, restore };
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr;
}

// The position is the index the host asks for: 0 is stereo, 1 is mono.
const LV2_Descriptor descriptors[] = {
    { Lv2Uris::stereo, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData },
    { Lv2Uris::mono, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    // Hosts count up from 0 until they get null, here at index 2.
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
