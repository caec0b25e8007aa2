/*
 * Serves the module's plug-in factory by delegating to JUCE's and wrapping the edit controllers it
 * creates. The constructor searches JUCE's class list for the controller's class ID, and
 * createInstance compares the requested ID with it to decide whether to wrap. GetPluginFactory
 * creates the factory when there is none and shares it through a file-level pointer, which the
 * destructor clears so that a later call can build another.
 */
#include "Vst3Factory.h"

#include "Vst3Controller.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstring>

using namespace Steinberg;

// JUCE's own entry point, renamed where JUCE's VST3 wrapper is compiled (app/CMakeLists.txt).
extern "C" IPluginFactory* PLUGIN_API gnarlboxJuceFactory();

namespace
{
// Not counted as a reference: the callers' references alone keep the object alive.
Vst3Factory* factory = nullptr;

// Returns the interface with the reference the query added, which the caller must release, or null
// if the query fails.
template <typename Interface> Interface* queryOf (FUnknown& object, const TUID interfaceId)
{
    void* result = nullptr;
    return object.queryInterface (interfaceId, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}
} // namespace

Vst3Factory::Vst3Factory (IPluginFactory& juceFactory) :
    juce (juceFactory), juce2 (queryOf<IPluginFactory2> (juceFactory, IPluginFactory2_iid)),
    juce3 (queryOf<IPluginFactory3> (juceFactory, IPluginFactory3_iid))
{
    for (int32 i = 0; i < juce.countClasses(); ++i)
    {
        PClassInfo info {};
        // A class ID is raw bytes that may include zeros, so its length is given explicitly. If no
        // class matches, controllerClass stays empty and createInstance wraps nothing.
        if (juce.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstComponentControllerClass) == 0)
            controllerClass.assign (info.cid, sizeof (TUID));
    }
}

Vst3Factory::~Vst3Factory()
{
    if (juce3 != nullptr)
        juce3->release();
    if (juce2 != nullptr)
        juce2->release();
    juce.release();
    if (factory == this)
        factory = nullptr;
}

tresult PLUGIN_API Vst3Factory::getFactoryInfo (PFactoryInfo* info) { return juce.getFactoryInfo (info); }

int32 PLUGIN_API Vst3Factory::countClasses() { return juce.countClasses(); }

tresult PLUGIN_API Vst3Factory::getClassInfo (int32 index, PClassInfo* info) { return juce.getClassInfo (index, info); }

tresult PLUGIN_API Vst3Factory::createInstance (FIDString cid, FIDString interfaceId, void** object)
{
    // The first two tests also guard memcmp, which needs a non-null cid and a full stored ID to
    // read.
    if (cid == nullptr || controllerClass.empty() || std::memcmp (cid, controllerClass.data(), sizeof (TUID)) != 0)
        return juce.createInstance (cid, interfaceId, object);

    void* made = nullptr;
    // Asks for IEditController whatever the host wants, since the wrapper is built on that; the
    // host's interfaceId is put to the wrapper below.
    const auto result = juce.createInstance (cid, Vst::IEditController_iid, &made);
    if (result != kResultOk || made == nullptr)
    {
        *object = nullptr;
        return result;
    }

    auto* controller = new Vst3Controller (*static_cast<Vst::IEditController*> (made));
    const auto answer = controller->queryInterface (interfaceId, object);
    // The wrapper starts at 1 and a query it answers itself makes that 2, so this leaves the
    // host's one. If the query failed, the count reaches 0 and the wrapper goes, giving up its
    // reference to JUCE's controller.
    controller->release();
    return answer;
}

tresult PLUGIN_API Vst3Factory::getClassInfo2 (int32 index, PClassInfo2* info)
{
    return juce2 != nullptr ? juce2->getClassInfo2 (index, info) : kNotImplemented;
}

tresult PLUGIN_API Vst3Factory::getClassInfoUnicode (int32 index, PClassInfoW* info)
{
    return juce3 != nullptr ? juce3->getClassInfoUnicode (index, info) : kNotImplemented;
}

tresult PLUGIN_API Vst3Factory::setHostContext (FUnknown* context)
{
    return juce3 != nullptr ? juce3->setHostContext (context) : kNotImplemented;
}

tresult PLUGIN_API Vst3Factory::queryInterface (const TUID interfaceId, void** object)
{
    const auto answers = [interfaceId] (const TUID candidate)
    { return FUnknownPrivate::iidEqual (interfaceId, candidate); };
    // The two later interfaces are offered only if JUCE's factory has them, so a host that queries
    // first doesn't run into the kNotImplemented answers above.
    if (answers (FUnknown_iid) || answers (IPluginFactory_iid) || (juce2 != nullptr && answers (IPluginFactory2_iid))
        || (juce3 != nullptr && answers (IPluginFactory3_iid)))
    {
        addRef();
        *object = static_cast<IPluginFactory3*> (this);
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API Vst3Factory::addRef() { return ++references; }

uint32 PLUGIN_API Vst3Factory::release()
{
    const auto left = --references;
    if (left == 0)
        delete this;
    return left;
}

// The module's entry point: one factory, a reference for each call, as JUCE's own does.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (factory != nullptr)
    {
        // The first caller gets the reference the factory is created with and later ones need
        // their own: two calls with no release leave a count of 2.
        factory->addRef();
        return factory;
    }

    auto* juceFactory = gnarlboxJuceFactory();
    if (juceFactory == nullptr)
        return nullptr;

    factory = new Vst3Factory (*juceFactory);
    return factory;
}
