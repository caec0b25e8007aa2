/*
 * Declares a reference-counted wrapper that implements the whole IEditController interface over
 * another controller. It starts with one reference belonging to its creator and holds one to the
 * wrapped controller, which it gives up when its own count reaches zero. Calls arrive through the
 * pointer that queryInterface hands out and go on to the wrapped object.
 */
#pragma once

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>

// The edit controller the host gets: JUCE's own, with the host's component handler put behind a
// Vst3ComponentHandler and the state hand-overs marked for it. Every other call and interface is
// JUCE's controller's.
class Vst3Controller final : public Steinberg::Vst::IEditController
{
public:
    // Takes over the caller's reference to JUCE's controller.
    explicit Vst3Controller (Steinberg::Vst::IEditController& juceController);
    // Run by release() when the last reference goes; gives back the reference the constructor took
    // over.
    ~Vst3Controller();

    Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // Marks the thread for the length of JUCE's call and turns kNotImplemented into kResultOk;
    // other results are returned unchanged.
    Steinberg::tresult PLUGIN_API setComponentState (Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo (Steinberg::int32 index,
                                                    Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue (Steinberg::Vst::ParamID id,
                                                         Steinberg::Vst::ParamValue value,
                                                         Steinberg::Vst::String128 text) override;
    Steinberg::tresult PLUGIN_API getParamValueByString (Steinberg::Vst::ParamID id,
                                                         Steinberg::Vst::TChar* text,
                                                         Steinberg::Vst::ParamValue& value) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain (Steinberg::Vst::ParamID id,
                                                                  Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized (Steinberg::Vst::ParamID id,
                                                                  Steinberg::Vst::ParamValue value) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized (Steinberg::Vst::ParamID id,
                                                      Steinberg::Vst::ParamValue value) override;
    // Wraps a non-null handler in a new Vst3ComponentHandler on each call; null is passed on as it
    // is.
    Steinberg::tresult PLUGIN_API setComponentHandler (Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView (Steinberg::FIDString name) override;

    // Answers FUnknown, IPluginBase and IEditController with this object and leaves other IDs to
    // JUCE's controller.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    Steinberg::Vst::IEditController& juce;
    // Starts at 1 for the code that creates the wrapper, which must release that reference when
    // done. Atomic, so that addRef and release may come from different threads.
    std::atomic<Steinberg::uint32> references { 1 };
};
