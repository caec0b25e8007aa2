#pragma once

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>

// Stands between the edit controller and the host's component handler. Everything passes through
// except a kParamValuesChanged restart asked for while the host itself is handing the controller a
// state (setComponentState, setState) on the same thread. JUCE's controller asks for one there
// every time, and Ardour 7.3 holds the plug-in's process lock while it loads a preset, so its
// restartComponent waits on a lock its own thread holds: Ardour freezes. A host that hands over a
// state reads the values back itself once the call has succeeded (Ardour in load_state, JUCE's host
// in setStateInformation), which Vst3Controller makes sure it hears.
class Vst3ComponentHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    // Holds a reference to the host's handler for as long as this one lives.
    explicit Vst3ComponentHandler (Steinberg::Vst::IComponentHandler& host);
    ~Vst3ComponentHandler();

    // Marks the calling thread as inside a host's state hand-over for the scope's lifetime.
    class StateHandOver
    {
    public:
        StateHandOver();
        ~StateHandOver();
        StateHandOver (const StateHandOver&) = delete;
        StateHandOver& operator= (const StateHandOver&) = delete;
    };

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    // Other interfaces (IComponentHandler2, IUnitHandler, ...) are the host's own.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    Steinberg::Vst::IComponentHandler& host;
    std::atomic<Steinberg::uint32> references { 1 };
};
