#include "Vst3Controller.h"

#include "Vst3ComponentHandler.h"

using namespace Steinberg;

Vst3Controller::Vst3Controller (Vst::IEditController& juceController) : juce (juceController) {}

Vst3Controller::~Vst3Controller() { juce.release(); }

tresult PLUGIN_API Vst3Controller::initialize (FUnknown* context) { return juce.initialize (context); }

tresult PLUGIN_API Vst3Controller::terminate() { return juce.terminate(); }

tresult PLUGIN_API Vst3Controller::setComponentState (IBStream* state)
{
    // A named local, so the mark lasts until the function returns; an unnamed temporary would be
    // gone before JUCE's call begins.
    const Vst3ComponentHandler::StateHandOver handOver;
    const auto result = juce.setComponentState (state);

    // JUCE's controller takes every value from the processor, which has just been given the same
    // state, and then answers with its SDK base class's kNotImplemented. Ardour reads the values
    // back only after a kResultOk (or on the restart notice Vst3ComponentHandler holds back), so say
    // what happened.
    return result == kNotImplemented ? kResultOk : result;
}

tresult PLUGIN_API Vst3Controller::setState (IBStream* state)
{
    // The same mark as in setComponentState, but the result goes back as JUCE gave it,
    // kNotImplemented included.
    const Vst3ComponentHandler::StateHandOver handOver;
    return juce.setState (state);
}

tresult PLUGIN_API Vst3Controller::getState (IBStream* state) { return juce.getState (state); }

int32 PLUGIN_API Vst3Controller::getParameterCount() { return juce.getParameterCount(); }

tresult PLUGIN_API Vst3Controller::getParameterInfo (int32 index, Vst::ParameterInfo& info)
{
    return juce.getParameterInfo (index, info);
}

tresult PLUGIN_API Vst3Controller::getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text)
{
    return juce.getParamStringByValue (id, value, text);
}

tresult PLUGIN_API Vst3Controller::getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value)
{
    return juce.getParamValueByString (id, text, value);
}

Vst::ParamValue PLUGIN_API Vst3Controller::normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value)
{
    return juce.normalizedParamToPlain (id, value);
}

Vst::ParamValue PLUGIN_API Vst3Controller::plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value)
{
    return juce.plainParamToNormalized (id, value);
}

Vst::ParamValue PLUGIN_API Vst3Controller::getParamNormalized (Vst::ParamID id) { return juce.getParamNormalized (id); }

tresult PLUGIN_API Vst3Controller::setParamNormalized (Vst::ParamID id, Vst::ParamValue value)
{
    return juce.setParamNormalized (id, value);
}

tresult PLUGIN_API Vst3Controller::setComponentHandler (Vst::IComponentHandler* handler)
{
    if (handler == nullptr)
        return juce.setComponentHandler (nullptr);

    // JUCE's controller keeps its own reference to the stand-in.
    auto* standIn = new Vst3ComponentHandler (*handler);
    const auto result = juce.setComponentHandler (standIn);
    standIn->release();
    return result;
}

IPlugView* PLUGIN_API Vst3Controller::createView (FIDString name) { return juce.createView (name); }

tresult PLUGIN_API Vst3Controller::queryInterface (const TUID interfaceId, void** object)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid)
        || FUnknownPrivate::iidEqual (interfaceId, IPluginBase_iid)
        || FUnknownPrivate::iidEqual (interfaceId, Vst::IEditController_iid))
    {
        addRef();
        *object = static_cast<Vst::IEditController*> (this);
        return kResultOk;
    }
    // An interface obtained here is JUCE's object's, so calls made on it don't pass through this
    // class.
    return juce.queryInterface (interfaceId, object);
}

uint32 PLUGIN_API Vst3Controller::addRef() { return ++references; }

uint32 PLUGIN_API Vst3Controller::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}
