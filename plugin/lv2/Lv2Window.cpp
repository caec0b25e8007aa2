#include "Lv2Window.h"

#include "Lv2JuceRuntime.h"
#include "Lv2Plugin.h"
#include "gui/FuzzEditor.h"

#include <lv2/instance-access/instance-access.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Exactly the same value (a change or not), not a tolerance.
bool same (float a, float b) { return std::equal_to<float>() (a, b); }

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

// What the window has to tell the host, in the order it happened. The editor runs on JUCE's
// message thread, and the host's UI functions may only be called on the host's GUI thread: the
// messages wait for the host's next idle call there.
struct HostMessage
{
    enum class Kind
    {
        write,
        grab,
        release,
        resize
    };

    Kind kind;
    std::uint32_t port = 0;
    float value = 0.0f;
    int width = 0, height = 0;
};

// The editor's frame in the host's window. A size the host gives the frame fits the editor into
// it, aspect kept, centred on the editor's own background; when the editor's corner resizes the
// editor, the frame takes the editor's size and asks the host for it.
class WindowFrame final : public juce::Component, private juce::ComponentListener
{
public:
    WindowFrame (juce::AudioProcessorEditor& editorToShow, std::function<void (int, int)> askHostForSize) :
        editor (editorToShow), askHost (std::move (askHostForSize))
    {
        setOpaque (true);
        {
            const juce::ScopedValueSetter<bool> following (followingEditor, true);
            setSize (editor.getWidth(), editor.getHeight());
        }
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
    }

    ~WindowFrame() override
    {
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff100c13)); } // the editor's ink

    void resized() override
    {
        if (followingEditor)
            return;

        const juce::ScopedValueSetter<bool> fitting (fittingEditor, true);
        const auto scale = juce::jlimit (FuzzEditor::minimumScale,
                                         FuzzEditor::maximumScale,
                                         juce::jmin ((float) getWidth() / (float) FuzzEditor::designWidth,
                                                     (float) getHeight() / (float) FuzzEditor::designHeight));
        editor.setBounds (
            getLocalBounds().withSizeKeepingCentre (juce::roundToInt ((float) FuzzEditor::designWidth * scale),
                                                    juce::roundToInt ((float) FuzzEditor::designHeight * scale)));
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (fittingEditor || ! wasResized)
            return;

        {
            const juce::ScopedValueSetter<bool> following (followingEditor, true);
            editor.setTopLeftPosition (0, 0);
            setSize (editor.getWidth(), editor.getHeight());
        }
        askHost (getWidth(), getHeight());
    }

    juce::AudioProcessorEditor& editor;
    std::function<void (int, int)> askHost;
    bool fittingEditor = false;   // the frame sizes the editor: not the editor's own resize
    bool followingEditor = false; // the frame takes the editor's size: nothing to fit
};

// One open window. Its JUCE objects live on JUCE's message thread (Lv2JuceRuntime), which the
// processor shares; the LV2 calls arrive on the host's GUI thread and cross over synchronously.
//
// Edits in the editor reach the host as control port writes, in the parameter's own units, with
// ui:touch around the gestures. Changes the audio thread made (the host's own writes, MIDI,
// kills) are left out: the host has them already or the plug-in keeps them, and a late echo
// would undo a newer value. A value the host last sent for a port is not sent back to it.
class Lv2Window final : private juce::AudioProcessorListener
{
public:
    Lv2Window (Lv2Plugin& pluginToShow,
               LV2UI_Write_Function writeFunction,
               LV2UI_Controller controllerHandle,
               const LV2UI_Resize* hostResizeFeature,
               const LV2UI_Touch* touchFeature) :
        plugin (pluginToShow),
        write (writeFunction), controller (controllerHandle), hostResize (hostResizeFeature), touch (touchFeature)
    {
        Lv2JuceRuntime::acquire();
        for (auto& known : hostKnows)
            known.store (false);
    }

    ~Lv2Window() override
    {
        Lv2JuceRuntime::call (
            [this]
            {
                auto& processor = plugin.getProcessor();
                processor.removeListener (this);
                frame.reset();
                if (editor != nullptr)
                {
                    processor.editorBeingDeleted (editor.get());
                    editor.reset();
                }
            });
        Lv2JuceRuntime::release();
    }

    // Host thread. False when no editor could be made (one is open for this instance already).
    bool open (void* parent, LV2UI_Widget* widget)
    {
        auto size = juce::Rectangle<int>();
        Lv2JuceRuntime::call (
            [&]
            {
                auto& processor = plugin.getProcessor();
                if (processor.getActiveEditor() != nullptr)
                    return;

                editor.reset (processor.createEditorIfNeeded());
                if (editor == nullptr)
                    return;

                frame = std::make_unique<WindowFrame> (*editor,
                                                       [this] (int width, int height) {
                                                           post ({ HostMessage::Kind::resize, 0, 0.0f, width, height });
                                                       });
                frame->addToDesktop (0, parent);
                frame->setVisible (true);
                windowHandle = reinterpret_cast<std::uintptr_t> (frame->getWindowHandle());
                size = frame->getLocalBounds();
                processor.addListener (this);
            });

        if (windowHandle == 0)
            return false;

        *widget = reinterpret_cast<LV2UI_Widget> (windowHandle);
        if (hostResize != nullptr)
            hostResize->ui_resize (hostResize->handle, size.getWidth(), size.getHeight());
        return true;
    }

    // Host thread: the host's value of a port. Nothing to apply: the plug-in takes the host's
    // writes at its next block, and the editor shows the parameters as they are.
    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || ! isControl (port))
            return;
        hostValues[port].store (*static_cast<const float*> (buffer));
        hostKnows[port].store (true);
    }

    // Host thread: what the window has to tell the host.
    int idle()
    {
        {
            const std::lock_guard<std::mutex> lock (pendingLock);
            flushing.swap (pending);
        }

        for (const auto& message : flushing)
        {
            switch (message.kind)
            {
                case HostMessage::Kind::write:
                    if (hostKnows[message.port].load() && same (hostValues[message.port].load(), message.value))
                        break;
                    write (controller, message.port, sizeof (float), 0, &message.value);
                    hostValues[message.port].store (message.value);
                    hostKnows[message.port].store (true);
                    break;
                case HostMessage::Kind::grab:
                case HostMessage::Kind::release:
                    if (touch != nullptr)
                        touch->touch (touch->handle, message.port, message.kind == HostMessage::Kind::grab);
                    break;
                case HostMessage::Kind::resize:
                    if (hostResize != nullptr)
                        hostResize->ui_resize (hostResize->handle, message.width, message.height);
                    break;
            }
        }
        flushing.clear();
        return 0;
    }

    // Host thread: the host sizes the window.
    int resizeFromHost (int width, int height)
    {
        if (width <= 0 || height <= 0)
            return 1;
        Lv2JuceRuntime::call (
            [&]
            {
                if (frame != nullptr)
                    frame->setSize (width, height);
            });
        return 0;
    }

private:
    static bool isControl (std::uint32_t port)
    {
        return port >= Lv2Ports::firstControl && port < Lv2Ports::firstControl + Lv2Ports::numControls;
    }

    void post (const HostMessage& message)
    {
        const std::lock_guard<std::mutex> lock (pendingLock);

        // A drag moves a value many times between two idle calls: the host needs the last one. Only
        // a write right after one to the same port is replaced, so a press and release of a
        // momentary switch within one idle call still reach the host as two writes.
        if (! pending.empty() && message.kind == pending.back().kind
            && (message.kind == HostMessage::Kind::resize
                || (message.kind == HostMessage::Kind::write && message.port == pending.back().port)))
        {
            pending.back() = message;
            return;
        }
        pending.push_back (message);
    }

    std::uint32_t portOf (int hostIndex) const { return Lv2Ports::firstControl + (std::uint32_t) hostIndex; }

    // Message thread (JUCE calls listeners where the parameter changed: the editor's edits and the
    // publishing of the audio thread's changes both happen there).
    void audioProcessorParameterChanged (juce::AudioProcessor*, int hostIndex, float normalised) override
    {
        auto& processor = plugin.getProcessor();
        if (processor.isPublishingOnThisThread() || hostIndex < 0 || hostIndex >= (int) Lv2Ports::numControls)
            return;

        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[hostIndex]))
            post ({ HostMessage::Kind::write, portOf (hostIndex), parameter->convertFrom0to1 (normalised) });
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int hostIndex) override
    {
        if (hostIndex >= 0 && hostIndex < (int) Lv2Ports::numControls)
            post ({ HostMessage::Kind::grab, portOf (hostIndex) });
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int hostIndex) override
    {
        if (hostIndex >= 0 && hostIndex < (int) Lv2Ports::numControls)
            post ({ HostMessage::Kind::release, portOf (hostIndex) });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    Lv2Plugin& plugin;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Resize* const hostResize;
    const LV2UI_Touch* const touch;

    // Message thread.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<WindowFrame> frame;
    std::uintptr_t windowHandle = 0;

    std::mutex pendingLock; // message thread and host thread; never the audio thread
    std::vector<HostMessage> pending, flushing;

    // Host thread.
    std::array<std::atomic<float>, Lv2Ports::numControls> hostValues {};
    std::array<std::atomic<bool>, Lv2Ports::numControls> hostKnows {};
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*,
                          const char*,
                          const char*,
                          LV2UI_Write_Function write,
                          LV2UI_Controller controller,
                          LV2UI_Widget* widget,
                          const LV2_Feature* const* features)
{
    auto* plugin = static_cast<Lv2Plugin*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
    if (plugin == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
        return nullptr;

    auto window =
        std::make_unique<Lv2Window> (*plugin,
                                     write,
                                     controller,
                                     static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)),
                                     static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)));
    if (! window->open (parent, widget))
        return nullptr;
    return window.release();
}

void cleanup (LV2UI_Handle window) { delete static_cast<Lv2Window*> (window); }

void portEvent (LV2UI_Handle window, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    static_cast<Lv2Window*> (window)->portEvent (port, size, format, buffer);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle window)
                                             { return static_cast<Lv2Window*> (window)->idle(); } };
    static const LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle window, int width, int height) {
                                          return static_cast<Lv2Window*> (window)->resizeFromHost (width, height);
                                      } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}
} // namespace

const LV2UI_Descriptor* lv2WindowDescriptor (unsigned int index)
{
    static const LV2UI_Descriptor descriptor { Lv2WindowUris::ui, instantiate, cleanup, portEvent, extensionData };
    return index == 0 ? &descriptor : nullptr;
}

// The plug-in library's UI entry point, reached through the bundle's UI library.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return lv2WindowDescriptor (index);
}
