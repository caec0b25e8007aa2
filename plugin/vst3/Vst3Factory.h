#pragma once

#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>
#include <string>

// The plug-in's VST3 factory as the host sees it: JUCE's factory, except that its edit controllers
// come wrapped in a Vst3Controller. The module's GetPluginFactory hands out the one instance.
class Vst3Factory final : public Steinberg::IPluginFactory3
{
public:
    // Takes over the caller's reference to JUCE's factory.
    explicit Vst3Factory (Steinberg::IPluginFactory& juceFactory);
    ~Vst3Factory();

    Steinberg::tresult PLUGIN_API getFactoryInfo (Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo (Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::FIDString cid,
                                                  Steinberg::FIDString interfaceId,
                                                  void** object) override;
    Steinberg::tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode (Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext (Steinberg::FUnknown* context) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

private:
    Steinberg::IPluginFactory& juce;
    Steinberg::IPluginFactory2* juce2 = nullptr;
    Steinberg::IPluginFactory3* juce3 = nullptr;
    std::string controllerClass; // the class ID (16 bytes) of JUCE's edit controller
    std::atomic<Steinberg::uint32> references { 1 };
};
