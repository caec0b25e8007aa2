// A small LV2 host for the plug-in's window, as an in-process host with its own X window runs it:
// lilv loads the plug-in, a thread runs it, and the UI is embedded in a window of the host's own
// through ui:parent, pumped 30 times a second through its idle interface. Commands on stdin, one
// per line, drive it; everything the UI tells the host is printed, one line each:
//
//   lv2-window-host PLUGIN_URI INSTANCES
//   commands:  open I | close I | set I PORT VALUE | resize I WIDTH HEIGHT | quit
//   prints:    symbol PORT SYMBOL (each control port, at the start) |
//              opened I WINDOW WIDTH HEIGHT | closed I HANDLER | write I PORT VALUE |
//              touch I PORT 0/1 | resize-request I WIDTH HEIGHT | port I PORT VALUE
//
// HANDLER after a close is "handler-kept" when Xlib's error handler is still the host's own, and
// "handler-changed" otherwise. "port" lines answer a "set" with the value the run thread last saw.

#include "X11UiLibrary.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Xlib's default handler ends the process on a protocol error; this one ignores it. Its address
// also serves as a marker: close() compares it with the handler then installed.
int hostErrorHandler (Display*, XErrorEvent*) { return 0; }

// Gives each URI a number for the LV2 URID map feature. The Host has one store for the plug-in
// instances and their UIs, so a URI has the same number on both sides.
struct UridMap
{
    // map() is handed to the plug-in and its UI, which may call it from different threads, so
    // lookup and insertion happen under one lock.
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const std::lock_guard<std::mutex> guard (self.lock);
        const auto found = self.ids.find (uri);
        if (found != self.ids.end())
            return found->second;
        // Numbers start at 1 because LV2 reserves 0 for "not mapped". Entries are not removed, so
        // size + 1 is always unused: the first URI gets 1, the second 2.
        const auto id = (LV2_URID) self.ids.size() + 1;
        self.ids.emplace (uri, id);
        return id;
    }
};

// std::endl flushes, so a program reading through a pipe gets each line at once.
void say (const std::string& line) { std::cout << line << std::endl; }

// One plug-in instance, run by a thread of its own, with its control ports in host memory.
struct Instance
{
    int number = 0;
    LilvInstance* lilv = nullptr;
    std::vector<float> controls;                  // what the plug-in reads
    std::vector<std::atomic<float>> hostControls; // what the host sets, taken at each block
    // One 256-sample buffer per port, whatever its kind, so the port index can be used directly.
    std::vector<std::vector<float>> audio;
    std::array<std::uint8_t, 4096> midi {};
    std::thread runner;
    // Set before the runner starts and cleared by ~Host() before it joins the thread.
    std::atomic<bool> running { false };

    // The UI.
    const LV2UI_Descriptor* ui = nullptr;
    // Null means the UI is closed; open(), close(), loop() and the "set" command all test it.
    LV2UI_Handle uiHandle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    Window widget = 0;
    // The UI is given pointers to these two structures, so they live here and not on open()'s
    // stack.
    LV2UI_Resize resize {};
    LV2UI_Touch touch {};
};

// Loads one plug-in, runs its instances and embeds their UIs in a single window. Commands, UI
// calls and the host's X calls stay on the thread that runs loop(); each runner only processes its
// own Instance, and control values cross over through hostControls.
class Host
{
public:
    Host (const char* pluginUri, int count) : world (lilv_world_new())
    {
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            throw std::runtime_error ("no such plug-in");

        findUi();

        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            throw std::runtime_error ("no display");
        // The handler is process-wide, not per display, so a UI in this process can replace it.
        // That is what close() checks.
        XSetErrorHandler (hostErrorHandler);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 2200, 1700, 0, 0, 0);
        XStoreName (display, window, "Gnarlbox window host");
        XMapWindow (display, window);
        // Sends the requests now, since a UI with its own X connection can only use the window
        // once the server has created it.
        XFlush (display);

        // Has to be filled before makeInstance(), which passes it on. The features point into this
        // Host, so it must stay at one address.
        map = { &uridStore, UridMap::map };
        mapFeature = { LV2_URID__map, &map };
        for (int i = 0; i < count; ++i)
            instances.push_back (makeInstance (i));
    }

    // The order matters. A UI goes first because it holds its plug-in's handle through instance
    // access; the runner is joined before deactivation so that run() is not still active. The UI
    // library is closed after every UI's cleanup, whose code is in it, and the world goes last
    // because the plug-in belongs to it.
    ~Host()
    {
        for (auto& instance : instances)
        {
            close (*instance);
            instance->running = false;
            if (instance->runner.joinable())
                instance->runner.join();
            lilv_instance_deactivate (instance->lilv);
            lilv_instance_free (instance->lilv);
        }
        XDestroyWindow (display, window);
        XCloseDisplay (display);
        if (uiLibrary != nullptr)
            dlclose (uiLibrary);
        lilv_world_free (world);
    }

    // Until "quit" or the end of stdin.
    void loop()
    {
        // Keeps an incomplete line between reads. If a read gives "open 0\nset 0 3", "open 0" runs
        // at once and "set 0 3" waits for the rest of its line.
        std::string pendingInput;
        for (;;)
        {
            // The host has no use for its own events, but unread ones would pile up in Xlib's
            // queue.
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }

            // The wait also paces the loop: 33 ms without input gives about 30 passes a second.
            // Input ends the wait early, so the idle calls then come sooner.
            pollfd input { STDIN_FILENO, POLLIN, 0 };
            if (poll (&input, 1, 33) > 0)
            {
                char buffer[512];
                const auto got = read (STDIN_FILENO, buffer, sizeof (buffer));
                // Zero is the end of stdin and a negative value a read error; both end the loop,
                // and a last line without a newline is not run.
                if (got <= 0)
                    return;
                pendingInput.append (buffer, (size_t) got);
                for (auto end = pendingInput.find ('\n'); end != std::string::npos; end = pendingInput.find ('\n'))
                {
                    const auto line = pendingInput.substr (0, end);
                    pendingInput.erase (0, end + 1);
                    if (! command (line))
                        return;
                }
            }

            // Runs on the thread that also opens and closes the UIs, so an idle call cannot
            // overlap either.
            for (auto& instance : instances)
                if (instance->uiHandle != nullptr && instance->idle != nullptr)
                    instance->idle->idle (instance->uiHandle);
        }
    }

    void listControls()
    {
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin); ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, port, controlClass))
                say ("symbol " + std::to_string (p) + " " + lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
        }
        lilv_node_free (controlClass);
    }

private:
    // All instances share the one library and descriptor found here.
    void findUi() { openX11Ui (world, plugin, uiLibrary, uiDescriptor, bundlePath); }

    // Follows the LV2 life cycle: instantiate, connect every port, activate, and only then let a
    // thread call run().
    std::unique_ptr<Instance> makeInstance (int number)
    {
        auto instance = std::make_unique<Instance>();
        instance->number = number;
        const LV2_Feature* features[] = { &mapFeature, nullptr };
        instance->lilv = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance->lilv == nullptr)
            throw std::runtime_error ("the plug-in did not instantiate");

        const auto ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (ports, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        instance->controls.assign (ports, 0.0f);
        // Atomics can be neither copied nor moved, so the vector is built at its final size and
        // moved in whole.
        instance->hostControls = std::vector<std::atomic<float>> (ports);
        instance->audio.assign (ports, std::vector<float> (256, 0.0f));

        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        for (uint32_t p = 0; p < ports; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, port, controlClass))
            {
                instance->controls[p] = defaults[p];
                // The runner copies hostControls over controls before each block, so a default
                // stored only in controls would be lost at the first one.
                instance->hostControls[p] = defaults[p];
                // The plug-in keeps this address, so controls must not be resized from here on.
                lilv_instance_connect_port (instance->lilv, p, &instance->controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, audioClass))
                lilv_instance_connect_port (instance->lilv, p, instance->audio[p].data());
            else
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (instance->midi.data());
                // An atom's size leaves out its own header, so the size of the body alone
                // describes a sequence with no events.
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = map.map (map.handle, LV2_ATOM__Sequence);
                lilv_instance_connect_port (instance->lilv, p, sequence);
            }
        }
        lilv_node_free (controlClass);
        lilv_node_free (audioClass);

        lilv_instance_activate (instance->lilv);
        instance->running = true;
        // Moving the unique_ptr does not move the Instance, so the runner's pointer stays good
        // until ~Host() joins it.
        auto* raw = instance.get();
        instance->runner = std::thread (
            [raw, ports]
            {
                while (raw->running)
                {
                    // Values are taken once per block: one set while run() is working is heard
                    // from the next block on.
                    for (uint32_t p = 0; p < ports; ++p)
                        raw->controls[p] = raw->hostControls[p].load();
                    lilv_instance_run (raw->lilv, 256);
                    // 256 frames at 48000 Hz last about 5.3 ms, so this sleep keeps the runner
                    // near real time.
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });
        return instance;
    }

    // The UI calls this when the user moves a control. Only protocol 0, a plain float for a
    // control port, is accepted; anything else is dropped without a line. The value reaches the
    // plug-in at the runner's next block.
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
    {
        auto& instance = *static_cast<Instance*> (controller);
        if (protocol != 0 || size != sizeof (float) || port >= instance.hostControls.size())
            return;
        const auto value = *static_cast<const float*> (data);
        instance.hostControls[port] = value;
        say ("write " + std::to_string (instance.number) + " " + std::to_string (port) + " " + std::to_string (value));
    }

    // Only reports the request and returns 0, LV2's success; the size changes when a "resize"
    // command arrives.
    static int resizeRequest (LV2UI_Feature_Handle handle, int width, int height)
    {
        say ("resize-request " + std::to_string (static_cast<Instance*> (handle)->number) + " " + std::to_string (width)
             + " " + std::to_string (height));
        return 0;
    }

    static void touched (LV2UI_Feature_Handle handle, uint32_t port, bool grabbed)
    {
        say ("touch " + std::to_string (static_cast<Instance*> (handle)->number) + " " + std::to_string (port) + " "
             + (grabbed ? "1" : "0"));
    }

    // Opening an open UI does nothing and prints nothing. After a failed open the handle is still
    // null, so a later "open" tries again.
    void open (Instance& instance)
    {
        if (instance.uiHandle != nullptr)
            return;
        instance.resize = { &instance, resizeRequest };
        instance.touch = { &instance, touched };
        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.lilv) };
        // The window's ID is itself the data pointer, not something it points to; the widget
        // returned below is read the same way.
        const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
        const LV2_Feature resize { LV2_UI__resize, &instance.resize };
        const LV2_Feature touch { LV2_UI__touch, &instance.touch };
        // This list and the features built here last only for the instantiate call; the structures
        // behind map, resize and touch outlive it.
        const LV2_Feature* features[] = { &mapFeature, &access, &parent, &resize, &touch, nullptr };

        LV2UI_Widget widget = nullptr;
        instance.uiHandle = uiDescriptor->instantiate (uiDescriptor,
                                                       lilv_node_as_uri (lilv_plugin_get_uri (plugin)),
                                                       bundlePath.c_str(),
                                                       write,
                                                       &instance,
                                                       &widget,
                                                       features);
        if (instance.uiHandle == nullptr)
        {
            say ("open-failed " + std::to_string (instance.number));
            return;
        }
        instance.widget = (Window) reinterpret_cast<std::uintptr_t> (widget);
        instance.idle =
            uiDescriptor->extension_data != nullptr
                ? static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface))
                : nullptr;

        // Starts at zero, and hostErrorHandler keeps a failed query from ending the process.
        XWindowAttributes attributes {};
        XSync (display, False);
        XGetWindowAttributes (display, instance.widget, &attributes);
        say ("opened " + std::to_string (instance.number) + " " + std::to_string (instance.widget) + " "
             + std::to_string (attributes.width) + " " + std::to_string (attributes.height));
    }

    // Does nothing for a closed UI, so ~Host() can call it for every instance.
    void close (Instance& instance)
    {
        if (instance.uiHandle == nullptr)
            return;
        uiDescriptor->cleanup (instance.uiHandle);
        instance.uiHandle = nullptr;
        instance.widget = 0;
        // Brings in errors still on their way, so they go to the handler the UI left in place and
        // not to the one set next.
        XSync (display, False);
        // Xlib reveals the current handler only by returning it when another is set, so this both
        // reads it and puts the host's own back.
        const auto current = XSetErrorHandler (hostErrorHandler);
        say ("closed " + std::to_string (instance.number) + " "
             + (current == hostErrorHandler ? "handler-kept" : "handler-changed"));
    }

    // Returns false only for "quit", which is tested before the index because it takes none.
    // Unknown verbs and indices out of range are ignored.
    bool command (const std::string& line)
    {
        std::istringstream words (line);
        std::string verb;
        // Stays -1 when the line ends after the verb, so a bare "open" fails the range check.
        int number = -1;
        words >> verb >> number;
        if (verb == "quit")
            return false;
        if (number < 0 || number >= (int) instances.size())
            return true;
        auto& instance = *instances[(size_t) number];

        if (verb == "open")
            open (instance);
        else if (verb == "close")
            close (instance);
        else if (verb == "set")
        {
            uint32_t port = 0;
            float value = 0.0f;
            words >> port >> value;
            if (port < instance.hostControls.size())
            {
                instance.hostControls[port] = value;
                // The plug-in gets the value through hostControls; an open UI has to be told
                // separately, in the format write() accepts.
                if (instance.uiHandle != nullptr)
                    uiDescriptor->port_event (instance.uiHandle, port, sizeof (float), 0, &value);
                say ("port " + std::to_string (number) + " " + std::to_string (port) + " " + std::to_string (value));
            }
        }
        else if (verb == "resize" && instance.widget != 0)
        {
            // What suil does when the host's widget gets a new size.
            unsigned int width = 0, height = 0;
            words >> width >> height;
            XResizeWindow (display, instance.widget, width, height);
            XFlush (display);
        }
        return true;
    }

    LilvWorld* world;
    // Owned by the world, so it is not freed on its own.
    const LilvPlugin* plugin = nullptr;
    std::string bundlePath;
    void* uiLibrary = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;

    UridMap uridStore;
    LV2_URID_Map map {};
    LV2_Feature mapFeature {};

    Display* display = nullptr;
    Window window = 0;
    // Runners and UIs hold Instance pointers, so each one is allocated separately and stays put
    // when the vector grows.
    std::vector<std::unique_ptr<Instance>> instances;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: lv2-window-host PLUGIN_URI INSTANCES\n";
        return 2;
    }
    try
    {
        // atoi gives 0 for text that is no number, so "0", "-3" and "abc" all run one instance.
        Host host (argv[1], std::max (1, std::atoi (argv[2])));
        host.listControls();
        // Comes after the symbol lines, with every instance already running.
        say ("ready");
        host.loop();
    }
    catch (const std::exception& e)
    {
        std::cerr << "lv2-window-host: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
