/*
 * Forwards edit and restart calls to the host's handler, filtering restarts by a counter kept per
 * thread. A StateHandOver raises the counter when built and lowers it when destroyed, and
 * restartComponent reads it on whichever thread it is called. A hand-over on one thread therefore
 * leaves restarts from other threads untouched.
 */
#include "Vst3ComponentHandler.h"

using namespace Steinberg;

namespace
{
// How deep the calling thread is inside host state hand-overs (one per controller call).
thread_local int handOverDepth = 0;
} // namespace

Vst3ComponentHandler::Vst3ComponentHandler (Vst::IComponentHandler& hostHandler) : host (hostHandler) { host.addRef(); }

Vst3ComponentHandler::~Vst3ComponentHandler() { host.release(); }

Vst3ComponentHandler::StateHandOver::StateHandOver() { ++handOverDepth; }

Vst3ComponentHandler::StateHandOver::~StateHandOver() { --handOverDepth; }

tresult PLUGIN_API Vst3ComponentHandler::beginEdit (Vst::ParamID id) { return host.beginEdit (id); }

tresult PLUGIN_API Vst3ComponentHandler::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    return host.performEdit (id, value);
}

tresult PLUGIN_API Vst3ComponentHandler::endEdit (Vst::ParamID id) { return host.endEdit (id); }

tresult PLUGIN_API Vst3ComponentHandler::restartComponent (int32 flags)
{
    // Only this bit is cleared: kParamValuesChanged | kLatencyChanged still reaches the host as
    // kLatencyChanged, while kParamValuesChanged alone becomes 0 and is answered below without a
    // host call.
    if (handOverDepth > 0)
        flags &= ~Vst::kParamValuesChanged;

    return flags == 0 ? kResultOk : host.restartComponent (flags);
}

tresult PLUGIN_API Vst3ComponentHandler::queryInterface (const TUID interfaceId, void** object)
{
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid)
        || FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
    {
        addRef();
        *object = static_cast<Vst::IComponentHandler*> (this);
        return kResultOk;
    }
    return host.queryInterface (interfaceId, object);
}

uint32 PLUGIN_API Vst3ComponentHandler::addRef() { return ++references; }

uint32 PLUGIN_API Vst3ComponentHandler::release()
{
    // The new count is kept in a local because the members are gone after delete this.
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}
