// How often the threads of a process that hosts the LV2 plug-in wake up: lilv loads INSTANCES
// instances, and each thread's context switches (voluntary and involuntary, from /proc) are
// counted over SECONDS in each phase:
//
//   idle       loaded, activated, a few blocks run (host writes, MIDI learn, a save), then nothing;
//   automated  a host thread ("host audio") runs every instance each 256 frames at 48 kHz and
//              moves a control port every block;
//   window     (with "window") after every instance's window was opened in an X window of the
//              host's, shown for two seconds and closed again, idle.
//
//   lv2-wake-host PLUGIN_URI INSTANCES SECONDS [window]
//   prints:       wakes INSTANCES PHASE THREAD COUNT PER_SECOND     (one line per thread name)
//
// Threads of one name are summed; "all" is every thread, "plug-in" all but the host's own (its
// main thread, named after the program, and "host audio").

#include "X11UiLibrary.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Both the block size of every run and the length of every audio buffer. At 48 kHz a block lasts
// 256 / 48000 s, about 5.3 ms, so the automated phase runs about 187.5 blocks a second.
constexpr std::uint32_t blockFrames = 256;
constexpr double rate = 48000.0;
// Linux allows 15 characters in a thread's name, and this has 10. A longer one would be refused by
// pthread_setname_np, and measure() would then count the thread as the plug-in's.
const std::string audioThreadName = "host audio";

struct UridMap
{
    // The map is used from more than one thread: during automate() the audio thread looks up types
    // in clearMidi(), and a plug-in may call it from threads of its own.
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const std::lock_guard<std::mutex> guard (self.lock);
        const auto found = self.ids.find (uri);
        if (found != self.ids.end())
            return found->second;
        // IDs start at 1, as 0 means "no URID" in LV2. Entries are never removed, so an ID stays
        // unique and valid for the whole run.
        const auto id = (LV2_URID) self.ids.size() + 1;
        self.ids.emplace (uri, id);
        return id;
    }
};

// Context switches by thread ID, with each thread's name.
struct ThreadCount
{
    std::string name;
    long switches = 0;
};

// A snapshot of counters that run from each thread's start; measure() takes one before and one
// after its sleep and works with the difference.
std::map<long, ThreadCount> countThreads()
{
    std::map<long, ThreadCount> counts;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        ThreadCount count;
        std::ifstream comm (task.path() / "comm");
        std::getline (comm, count.name);
        std::ifstream status (task.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                count.switches += std::stol (line.substr (line.find (':') + 1));
        counts[std::stol (task.path().filename().string())] = count;
    }
    return counts;
}

// Taken from /proc like the names in countThreads(), so both are cut to the same length by the
// kernel and can be compared directly.
std::string programName()
{
    std::ifstream comm ("/proc/self/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

// Sleeps through the phase and prints each thread name's wake-ups (a thread that appeared
// meanwhile counts from zero).
void measure (int instances, const char* phase, int seconds)
{
    const auto before = countThreads();
    // The calling thread does nothing else during the phase, so its own few switches land under
    // the program's name and stay out of the "plug-in" sum.
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto after = countThreads();

    std::map<std::string, long> byName;
    long all = 0, plugin = 0;
    const auto host = programName();
    for (const auto& [id, count] : after)
    {
        const auto earlier = before.find (id);
        const auto wakes = count.switches - (earlier != before.end() ? earlier->second.switches : 0);
        byName[count.name] += wakes;
        all += wakes;
        // The split goes by thread name, not by ID: whatever bears neither of the host's two names
        // counts as the plug-in's.
        if (count.name != host && count.name != audioThreadName)
            plugin += wakes;
    }
    // Added after the loop so that the two sums do not count themselves. The map prints in name
    // order, so they appear among the threads' lines and not at the end.
    byName["all"] = all;
    byName["plug-in"] = plugin;

    // The last column is the rate: 120 wake-ups over 60 seconds print as 2.0. The seconds must not
    // be 0, which main() sees to.
    for (const auto& [name, wakes] : byName)
        std::cout << "wakes " << instances << " " << phase << " \"" << name << "\" " << wakes << " " << std::fixed
                  << std::setprecision (1) << (double) wakes / seconds << std::endl;
}

// controls and audio hold one slot per port of any kind and are indexed by port number, so the
// slots of other kinds stay unused. The plug-in keeps pointers into these vectors, so they must
// not be resized once makeInstance() has connected them.
struct Instance
{
    LilvInstance* lilv = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    // 4096 bytes, 16 of them for the empty sequence; at 24 bytes an event that leaves room for
    // 170. addMidi() does not check, and settle() adds one per block.
    std::vector<std::uint64_t> midi = std::vector<std::uint64_t> (512);
    LV2UI_Handle ui = nullptr;
};

class Host
{
public:
    Host (const char* pluginUri, int count) : world (lilv_world_new())
    {
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri);
        // The world owns what this returns, so the plug-in is never freed by itself and is good
        // until lilv_world_free. The URI node is the caller's and can go right after the lookup.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            throw std::runtime_error ("no such plug-in");

        // Set before the first instance is made, as each one is given mapFeature. The feature
        // points to map and map to uridStore, all members of this object, so a Host must stay
        // where it was built.
        map = { &uridStore, UridMap::map };
        mapFeature = { LV2_URID__map, &map };
        for (int i = 0; i < count; ++i)
            instances.push_back (makeInstance());
    }

    ~Host()
    {
        // The order matters: instances go first because they come from the world, which goes last.
        // The UI library is closed after the window it drew into, and both steps are skipped when
        // no window phase ran.
        for (auto& instance : instances)
        {
            lilv_instance_deactivate (instance->lilv);
            lilv_instance_free (instance->lilv);
        }
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        if (uiLibrary != nullptr)
            dlclose (uiLibrary);
        lilv_world_free (world);
    }

    // What a session does on loading: the host's writes, a learn and a controller move, a save.
    void settle()
    {
        for (auto& instance : instances)
        {
            instance->controls[port ("ccX")] = 7.0f;
            instance->controls[port ("fuzz")] = 0.8f;
            // A block of its own for the port writes, so that controller 7 is already assigned to
            // x when its event arrives in the next block. run() empties the MIDI buffer
            // afterwards, so the event has to be added between the two.
            run (*instance);
            addMidi (*instance, 0xb0, 7, 100);
            run (*instance);
            save (*instance);
        }
    }

    // A host thread that runs every instance at the rate's pace, moving a port every block.
    void automate (int instancesCount, int seconds)
    {
        std::atomic<bool> running { true };
        std::thread audio (
            [&]
            {
                pthread_setname_np (pthread_self(), audioThreadName.c_str());
                const auto period = std::chrono::duration<double> ((double) blockFrames / rate);
                auto next = std::chrono::steady_clock::now();
                for (std::uint64_t block = 0; running; ++block)
                {
                    for (auto& instance : instances)
                    {
                        // Steps through 0.00 to 0.99 and starts over after 100 blocks, so the
                        // value differs from the block before each time and counts as a host
                        // write.
                        instance->controls[port ("fuzz")] = (float) (block % 100) / 100.0f;
                        run (*instance);
                    }
                    // The deadline moves on by a fixed period and not from the time of waking, so
                    // delays do not add up. After a late block sleep_until returns at once, and
                    // the thread catches up.
                    next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                    std::this_thread::sleep_until (next);
                }
            });
        measure (instancesCount, "automated", seconds);
        // Cleared only after the measurement, so that the thread runs through all of it. The join
        // has to come before the return, because the thread uses this function's locals by
        // reference.
        running = false;
        audio.join();
    }

    // Every instance's window, shown for a while and closed.
    void openAndCloseWindows()
    {
        findUi();
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            throw std::runtime_error ("no display");
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 2200, 1700, 0, 0, 0);
        XMapWindow (display, window);
        // Waits until the server has handled the requests, so the window exists before its ID goes
        // to the plug-in's UIs as their parent.
        XSync (display, False);

        const LV2UI_Idle_Interface* idle = nullptr;
        for (auto& instance : instances)
        {
            // Hands the UI the plug-in instance's own handle, which works because both live in
            // this process.
            const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance->lilv) };
            // An X window ID is a number, not an address: LV2 carries it in the data pointer
            // itself.
            const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
            const LV2_Feature* features[] = { &mapFeature, &access, &parent, nullptr };
            LV2UI_Widget widget = nullptr;
            instance->ui = uiDescriptor->instantiate (
                uiDescriptor,
                lilv_node_as_uri (lilv_plugin_get_uri (plugin)),
                bundlePath.c_str(),
                [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                instance.get(),
                &widget,
                features);
            if (instance->ui == nullptr)
                throw std::runtime_error ("a window did not open");
            // Taken anew for each instance, but from one and the same descriptor, so the last
            // answer serves them all. Without the interface idle stays null and the loop below
            // just waits.
            if (uiDescriptor->extension_data != nullptr)
                idle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
        }

        // Shown for two seconds, the host's idle calls 30 times a second.
        for (int tick = 0; tick < 60; ++tick)
        {
            // XNextEvent blocks on an empty queue, so it is called only while XPending reports
            // something waiting.
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
            for (auto& instance : instances)
                if (idle != nullptr)
                    idle->idle (instance->ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (33));
        }

        // The UIs are closed while the host's window and connection still exist; those two last
        // until the destructor. The "window" phase therefore measures closed UIs next to a host
        // that still has its X connection.
        for (auto& instance : instances)
        {
            uiDescriptor->cleanup (instance->ui);
            instance->ui = nullptr;
        }
        XSync (display, False);
    }

private:
    // Looks the number up by symbol, so this program needs no port list of its own. A missing
    // symbol throws and does not return an index that could write outside controls.
    std::uint32_t port (const char* symbol)
    {
        auto* node = lilv_new_string (world, symbol);
        const auto* found = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);
        if (found == nullptr)
            throw std::runtime_error (std::string ("no port ") + symbol);
        return lilv_port_get_index (plugin, found);
    }

    // Connects all ports before activating, going by each port's class and not by a fixed layout.
    // Any failure throws, so the instances in the list are complete ones.
    std::unique_ptr<Instance> makeInstance()
    {
        auto instance = std::make_unique<Instance>();
        const LV2_Feature* features[] = { &mapFeature, nullptr };
        instance->lilv = lilv_plugin_instantiate (plugin, rate, features);
        if (instance->lilv == nullptr)
            throw std::runtime_error ("the plug-in did not instantiate");

        const auto ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (ports, 0.0f);
        // The two nulls skip the minimum and maximum. lilv gives NaN where a port has no default,
        // so the values are copied for control ports alone, further down.
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        instance->controls.assign (ports, 0.0f);
        instance->audio.assign (ports, std::vector<float> (blockFrames, 0.0f));

        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        for (uint32_t p = 0; p < ports; ++p)
        {
            const auto* lilvPort = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, lilvPort, controlClass))
            {
                instance->controls[p] = defaults[p];
                lilv_instance_connect_port (instance->lilv, p, &instance->controls[p]);
            }
            else if (lilv_port_is_a (plugin, lilvPort, audioClass))
                lilv_instance_connect_port (instance->lilv, p, instance->audio[p].data());
            else
            {
                // Whatever is neither control nor audio is taken for an event port and gets the
                // MIDI buffer. It is cleared first so that the plug-in finds a valid empty
                // sequence in its first block.
                clearMidi (*instance);
                lilv_instance_connect_port (instance->lilv, p, instance->midi.data());
            }
        }
        lilv_node_free (controlClass);
        lilv_node_free (audioClass);
        lilv_instance_activate (instance->lilv);
        return instance;
    }

    void clearMidi (Instance& instance)
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (instance.midi.data());
        // Empty means 8 and not 0: the size counts the sequence body but not the atom's header.
        // addMidi() finds its place to write from this number.
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->atom.type = map.map (map.handle, LV2_ATOM__Sequence);
        sequence->body = {};
    }

    // Adds at frame 0, since the event is zero-initialised and its time is never set.
    void addMidi (Instance& instance, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (instance.midi.data());
        auto* at = reinterpret_cast<std::uint8_t*> (instance.midi.data()) + sizeof (LV2_Atom) + sequence->atom.size;
        LV2_Atom_Event event {};
        event.body.type = map.map (map.handle, LV2_MIDI__MidiEvent);
        event.body.size = 3;
        const std::uint8_t bytes[] = { status, data1, data2 };
        std::memcpy (at, &event, sizeof (event));
        std::memcpy (at + sizeof (event), bytes, sizeof (bytes));
        // Rounds up to a multiple of 8, as sequence events must be aligned: 16 + 3 + 7 = 26, and
        // clearing the low three bits gives 24.
        sequence->atom.size += (std::uint32_t) ((sizeof (LV2_Atom_Event) + 3 + 7) & ~7u);
    }

    void run (Instance& instance)
    {
        lilv_instance_run (instance.lilv, blockFrames);
        // An event is thus delivered once; left in place it would be played again in each
        // following block.
        clearMidi (instance);
    }

    // Done for the work it causes inside the plug-in: the callback reports success and drops the
    // data. A plug-in without the state interface is passed over.
    void save (Instance& instance)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance.lilv, LV2_STATE__interface));
        if (state == nullptr)
            return;
        state->save (
            lilv_instance_get_handle (instance.lilv),
            [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) { return LV2_STATE_SUCCESS; },
            nullptr,
            0,
            nullptr);
    }

    // Fills in uiLibrary, uiDescriptor and bundlePath, so it has to come before any UI is
    // instantiated.
    void findUi() { openX11Ui (world, plugin, uiLibrary, uiDescriptor, bundlePath); }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    UridMap uridStore;
    LV2_URID_Map map {};
    LV2_Feature mapFeature {};
    std::vector<std::unique_ptr<Instance>> instances;

    std::string bundlePath;
    void* uiLibrary = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    Display* display = nullptr;
    Window window = 0;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp (argv[4], "window") != 0))
    {
        std::cerr << "usage: lv2-wake-host PLUGIN_URI INSTANCES SECONDS [window]\n";
        return 2;
    }
    // atoi gives 0 for text that is no number, and this turns that and negative values into 1, so
    // there is an instance to measure and no division by zero in measure().
    const auto count = std::max (1, std::atoi (argv[2]));
    const auto seconds = std::max (1, std::atoi (argv[3]));
    try
    {
        Host host (argv[1], count);
        host.settle();
        // The phases build on each other: idle is measured before the host thread and the windows
        // have existed, so anything they leave running shows only in the later lines.
        measure (count, "idle", seconds);
        host.automate (count, seconds);
        if (argc == 5)
        {
            host.openAndCloseWindows();
            measure (count, "window", seconds);
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "lv2-wake-host: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
