// The built LV2 library as a host drives it, in-process: loaded with dlopen, instantiated through
// its descriptors, ports connected, blocks run. Host writes, the plug-in's own changes, state,
// block sizes, instance lifetimes and the audio thread's real-time rules.

#include "RealTimeProbe.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Each URI does double duty: descriptor() looks a plug-in up by it, and Lv2PluginTest takes it as
// its test parameter. The mono one differs just by the fragment, and Instance compares the whole
// string to decide between one and two audio channels.
constexpr const char* stereoUri = "https://gritkiln.org/plugins/gnarlbox";
constexpr const char* monoUri = "https://gritkiln.org/plugins/gnarlbox#mono";
constexpr double rate = 48000.0;

// Host order, as the bundle lists the ports.
const std::vector<std::string> symbols { "x",    "y",      "fuzz",   "starve", "gate",    "howl",   "sub",    "motion",
                                         "mix",  "output", "engage", "latch",  "free",    "invert", "dive",   "panic",
                                         "roam", "mode",   "ccX",    "ccY",    "ccTouch", "ccDive", "ccPanic" };
// One value per entry of symbols, in the same order, because the index is the port number: output
// is entry 9 in both lists, so its port starts at -9. Inserting a port means changing both lists
// and midiPortIndex together.
const std::vector<float> defaults { 0.25f, 0.25f, 0.55f, 0.3f, 0.2f, 0.3f, 0.1f, 0.25f, 1.0f, -9.0f, 0, 0,
                                    0,     0,     0,     0,    0,    0,    -1,   -1,    -1,   -1,    -1 };
// The 23 control ports take indices 0 to 22, so MIDI is 23 and the audio ports start at 24: input
// 24 and output 25 in mono, inputs 24 and 25 and outputs 26 and 27 in stereo.
constexpr std::uint32_t midiPortIndex = 23;

// The symbol must be one of the list. An unknown one gives 23, the list's size, which is no valid
// index into the controls.
int port (const std::string& symbol)
{
    return (int) (std::find (symbols.begin(), symbols.end(), symbol) - symbols.begin());
}

// The library, opened once per test and closed after it: reloading must work too.
class Library
{
public:
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing one shows
    // up here as a null handle and not in the middle of a block. RTLD_LOCAL keeps its symbols from
    // satisfying libraries loaded later.
    Library() : handle (dlopen (GNARLBOX_LV2_BINARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    // Walks the library's list from index 0 until the entry function returns null, which is how
    // LV2 marks the end. Null when the library did not load, lacks the entry point or does not
    // list the URI; Instance then leaves its handle null for the test to assert on.
    const LV2_Descriptor* descriptor (const char* uri) const
    {
        if (handle == nullptr)
            return nullptr;
        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (handle, "lv2_descriptor"));
        for (std::uint32_t i = 0; entry != nullptr && entry (i) != nullptr; ++i)
            if (std::strcmp (entry (i)->URI, uri) == 0)
                return entry (i);
        return nullptr;
    }

    // Public because the listing test asks the library for its entry point directly.
    void* handle;
};

// A host's urid:map: a table filled outside run().
struct UridMap
{
    // The same URI gives the same number for the table's whole life, since nothing is ever erased.
    // The save and restore callbacks depend on that when they compare keys.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& table = static_cast<UridMap*> (handle)->uris;
        const auto found = table.find (uri);
        if (found != table.end())
            return found->second;
        // Counts from 1 because LV2 reserves 0 for "no URID": the first URI gets 1, the second 2.
        // The size has to be read before the new entry goes in.
        const auto urid = (LV2_URID) table.size() + 1;
        table.emplace (uri, urid);
        return urid;
    }

    std::map<std::string, LV2_URID> uris;
    // The feature points at this very object, and the two members below point at each other in
    // turn, so a copied UridMap would still hand out the original's addresses. Tests keep one in
    // place and pass its features array, which ends in the null LV2 asks for.
    LV2_URID_Map feature { this, map };
    LV2_Feature mapFeature { LV2_URID__map, &feature };
    const LV2_Feature* features[2] { &mapFeature, nullptr };
};

// A host's MIDI input buffer: an atom sequence with room for many events.
class MidiSequence
{
public:
    explicit MidiSequence (LV2_URID sequenceType, LV2_URID midiType) : sequence (sequenceType), midi (midiType)
    {
        clear();
    }

    // An empty sequence still has a size: atom.size leaves out the atom's own 8-byte header but
    // counts the 8-byte sequence body, so it starts at 8 and not 0. A unit of 0 means that time
    // stamps are in frames.
    void clear()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
        seq->atom.type = sequence;
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    // Events must be added in time order, as LV2 requires of a sequence; nothing sorts them here.
    // Nor is the room checked: an event takes 24 bytes, so the largest block in this file, 6001
    // events, fills about 144 kB of the 1 MiB.
    void add (std::int64_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
        // The end of what is stored so far: the 8-byte header plus atom.size. In an empty sequence
        // that is 8 + 8 = 16, straight after the body.
        auto* at = reinterpret_cast<std::uint8_t*> (buffer.data()) + sizeof (LV2_Atom) + seq->atom.size;

        LV2_Atom_Event event {};
        event.time.frames = frame;
        event.body.type = midi;
        event.body.size = 3;
        const std::uint8_t bytes[] = { status, data1, data2 };
        std::memcpy (at, &event, sizeof (event));
        std::memcpy (at + sizeof (event), bytes, sizeof (bytes));
        // Each event must start on an 8-byte boundary, so the size grows by the padded length: 16
        // bytes of event header and 3 of MIDI are 19, padded to 24.
        seq->atom.size += (std::uint32_t) lv2_atom_pad_size (sizeof (LV2_Atom_Event) + 3);
    }

    void* data() { return buffer.data(); }

private:
    std::vector<std::uint64_t> buffer = std::vector<std::uint64_t> (1 << 17); // 1 MiB, 8-byte aligned
    LV2_URID sequence, midi;
};

// One instance with its ports, as a host keeps them.
class Instance
{
public:
    static constexpr std::uint32_t maxBlock = 16384;

    // Goes through a host's order of calls: instantiate, connect all the ports, activate. If the
    // descriptor is missing or instantiation fails it stops early with a null handle, so tests
    // assert on the handle before they run a block. Without a host map the MIDI buffer's types are
    // 0.
    Instance (const Library& library, const char* uri, const LV2_Feature* const* features, UridMap* hostMap) :
        descriptor (library.descriptor (uri)), channels (std::strcmp (uri, monoUri) == 0 ? 1 : 2), map (hostMap),
        midi (hostMap != nullptr ? UridMap::map (hostMap, LV2_ATOM__Sequence) : 0,
              hostMap != nullptr ? UridMap::map (hostMap, LV2_MIDI__MidiEvent) : 0)
    {
        if (descriptor == nullptr)
            return;
        handle = descriptor->instantiate (descriptor, rate, "", features);
        if (handle == nullptr)
            return;

        // The plug-in is given the addresses of these elements, so the vector must keep its size
        // from here on; set() writes into the elements in place. The same holds for the audio
        // buffers below.
        controls = defaults;
        for (std::uint32_t i = 0; i < controls.size(); ++i)
            descriptor->connect_port (handle, i, &controls[i]);
        descriptor->connect_port (handle, midiPortIndex, midi.data());
        for (int c = 0; c < channels; ++c)
        {
            inputs[(size_t) c].assign (maxBlock, 0.0f);
            outputs[(size_t) c].assign (maxBlock, 0.0f);
            descriptor->connect_port (handle, midiPortIndex + 1 + (std::uint32_t) c, inputs[(size_t) c].data());
            descriptor->connect_port (
                handle, midiPortIndex + 1 + (std::uint32_t) (channels + c), outputs[(size_t) c].data());
        }
        descriptor->activate (handle);
    }

    // Follows the constructor's early returns: without a handle nothing was activated and nothing
    // needs cleaning up. The library must still be loaded at this point, because both calls run
    // code in it.
    ~Instance()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
    }

    // A block of a tone; true when the outputs are the inputs bit for bit (the dry path).
    bool run (std::uint32_t frames, float amplitude = 0.4f)
    {
        // The clock carries on across blocks, so the tone has no jump at a block's edge. Adding c
        // shifts the second channel by one radian, which makes the two channels differ and lets a
        // mix-up of them show in the dry comparison.
        for (std::uint32_t i = 0; i < frames; ++i, ++clock)
            for (int c = 0; c < channels; ++c)
                inputs[(size_t) c][i] = amplitude * (float) std::sin (0.05 * (double) clock + c);
        descriptor->run (handle, frames);
        // Events count for one block: those added before a run go with it, and the next block
        // starts with an empty sequence.
        midi.clear();

        auto dry = true;
        for (int c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                EXPECT_TRUE (std::isfinite (outputs[(size_t) c][i]) && std::abs (outputs[(size_t) c][i]) <= 1.0f);
                // Compares bytes and not values, so even a zero of the other sign counts as a
                // change. A single differing sample on any channel makes the whole block not dry.
                dry = dry && std::memcmp (&outputs[(size_t) c][i], &inputs[(size_t) c][i], sizeof (float)) == 0;
            }
        return dry;
    }

    const LV2_State_Interface* state() const
    {
        return static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    // The state the plug-in saves: one property, its bytes.
    std::string save()
    {
        // Cleared first so that a save which stores nothing returns an empty string and not the
        // bytes of the save before.
        saved.clear();
        const auto status = state()->save (
            handle,
            [] (LV2_State_Handle h, std::uint32_t, const void* value, std::size_t size, std::uint32_t, std::uint32_t)
            {
                // The callback has no captures, since LV2 takes a plain function pointer; the
                // instance travels as the handle. The bytes are copied here and so do not depend
                // on the plug-in's buffer afterwards.
                static_cast<Instance*> (h)->saved.assign (static_cast<const char*> (value), size);
                return LV2_STATE_SUCCESS;
            },
            this,
            0,
            nullptr);
        EXPECT_EQ (status, LV2_STATE_SUCCESS);
        return saved;
    }

    // Offers the block as the single property the plug-in may ask for, any other key being
    // answered with null. Needs an instance made with a host map, as the key and the type are
    // looked up there.
    LV2_State_Status restore (const std::string& block)
    {
        // Kept in a member because the callback returns a pointer into it, which must stay valid
        // while the plug-in reads.
        toRestore = block;
        return state()->restore (
            handle,
            [] (LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags)
                -> const void*
            {
                auto& self = *static_cast<Instance*> (h);
                if (key != UridMap::map (self.map, "https://gritkiln.org/plugins/gnarlbox#state"))
                    return nullptr;
                *size = self.toRestore.size();
                *type = UridMap::map (self.map, LV2_ATOM__Chunk);
                *flags = LV2_STATE_IS_POD;
                return self.toRestore.data();
            },
            this,
            0,
            nullptr);
    }

    // A parameter's value in the saved state block.
    float savedValue (const std::string& id)
    {
        const auto block = save();
        const auto at = block.find ("id=\"" + id + "\" value=\"");
        EXPECT_NE (at, std::string::npos) << id;
        // The 13 is the text around the id: 4 characters before it and 9 after it. For "x" the
        // number therefore starts 14 characters after the match, and stof stops at the closing
        // quote. A missing id gives NAN, which no later comparison accepts.
        return at == std::string::npos ? NAN : std::stof (block.substr (at + id.size() + 13));
    }

    void set (const std::string& symbol, float value) { controls[(size_t) port (symbol)] = value; }

    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;
    int channels;
    UridMap* map;
    std::vector<float> controls;
    std::array<std::vector<float>, 2> inputs, outputs;
    MidiSequence midi;
    std::uint64_t clock = 0;
    std::string saved, toRestore;
};

// Locals of a test body are gone before the fixture's members, so instances made there are cleaned
// up while the library is still loaded and the map still exists. An instance moved into the
// fixture would have to be declared after both.
class Lv2PluginTest : public testing::TestWithParam<const char*>
{
protected:
    Library library;
    UridMap map;
};

// The threads of this process: name, and how often each has been switched to (voluntary and
// involuntary context switches: its wake-ups), by thread ID.
struct ThreadRecord
{
    std::string name;
    long switches = 0;
};

// Reads the kernel's counters, which only grow, so a single snapshot says little: callers take two
// and subtract.
std::map<long, ThreadRecord> threadsNow()
{
    std::map<long, ThreadRecord> threads;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        ThreadRecord record;
        std::ifstream comm (task.path() / "comm");
        std::getline (comm, record.name);
        std::ifstream status (task.path() / "status");
        // The search is anchored at position 0, so the first prefix does not match inside the
        // "nonvoluntary" line, and both have to be tested. Their numbers are summed: 30 voluntary
        // and 2 involuntary switches give 32.
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                record.switches += std::stol (line.substr (line.find (':') + 1));
        threads[std::stol (task.path().filename().string())] = record;
    }
    return threads;
}

// The wake-ups of every thread but the calling one from one record to the next.
long othersWakeUps (const std::map<long, ThreadRecord>& before, const std::map<long, ThreadRecord>& after)
{
    long total = 0;
    for (const auto& [id, record] : after)
    {
        // The calling thread wakes by itself from its sleep and reads /proc, none of which is the
        // plug-in's doing.
        if (id == (long) gettid())
            continue;
        const auto earlier = before.find (id);
        // A thread that appeared in between counts from zero. With one going from 40 to 43 and a
        // new one at 5, the total is 3 + 5 = 8.
        total += record.switches - (earlier != before.end() ? earlier->second.switches : 0);
    }
    return total;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so the URI itself
// cannot serve.
std::string nameOf (const testing::TestParamInfo<const char*>& info)
{
    return std::strcmp (info.param, monoUri) == 0 ? "mono" : "stereo";
}
} // namespace

TEST (Lv2Library, ListsTheStereoAndTheMonoPluginAndNothingElse)
{
    Library library;
    ASSERT_NE (library.handle, nullptr) << dlerror();
    auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library.handle, "lv2_descriptor"));
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (entry (0), nullptr);
    ASSERT_NE (entry (1), nullptr);
    EXPECT_STREQ (entry (0)->URI, stereoUri);
    EXPECT_STREQ (entry (1)->URI, monoUri);
    // The null after the second entry is what ends the search in Library::descriptor.
    EXPECT_EQ (entry (2), nullptr);
}

// Null for the feature list itself, not an empty list: the plug-in has to cope with having no
// urid:map, and the MIDI port then holds a sequence of type 0.
TEST_P (Lv2PluginTest, RunsWithoutAnyHostFeatureAsOfflineHostsOfferNone)
{
    Instance plugin (library, GetParam(), nullptr, nullptr);
    ASSERT_NE (plugin.handle, nullptr);
    EXPECT_TRUE (plugin.run (256));
    plugin.set ("engage", 1);
    EXPECT_FALSE (plugin.run (256));
}

// What the plug-in took from a port is read back through its saved state, so these checks cover
// the port, the parameter and the save together.
TEST_P (Lv2PluginTest, TheHostsPortWritesApplyAtTheBlockStart)
{
    Instance plugin (library, GetParam(), map.features, &map);
    ASSERT_NE (plugin.handle, nullptr);
    EXPECT_TRUE (plugin.run (128)) << "caged at the defaults";

    plugin.set ("engage", 1);
    plugin.set ("x", 0.8f);
    plugin.set ("mode", 3);
    plugin.set ("ccTouch", 188);
    EXPECT_FALSE (plugin.run (128));
    EXPECT_FLOAT_EQ (plugin.savedValue ("x"), 0.8f);
    EXPECT_FLOAT_EQ (plugin.savedValue ("mode"), 3.0f);
    EXPECT_FLOAT_EQ (plugin.savedValue ("ccTouch"), 188.0f);

    // Out of range and not a number: clamped, and ignored.
    plugin.set ("output", -60.0f);
    // The value from before has to survive, here the default 0.25, while -60 for the output ends
    // at the lower limit of -24.
    plugin.set ("y", NAN);
    plugin.run (64);
    EXPECT_FLOAT_EQ (plugin.savedValue ("output"), -24.0f);
    EXPECT_FLOAT_EQ (plugin.savedValue ("y"), 0.25f);

    plugin.set ("engage", 0);
    // This block's result is not judged, since the fade still mixes in the effect. By the next
    // block the output must equal the input bit for bit.
    plugin.run (256); // the fade out
    EXPECT_TRUE (plugin.run (128));
}

// The plug-in has to tell a port that changed from one that merely still holds its value. If it
// applied the port values afresh in each block, the engage port's 0 would end the note and the x
// port's 0.25 would overwrite the controller.
TEST_P (Lv2PluginTest, APortTheHostLeavesAloneDoesNotUndoThePluginsOwnChanges)
{
    Instance plugin (library, GetParam(), map.features, &map);
    ASSERT_NE (plugin.handle, nullptr);

    // MIDI learn's result as the host sets it, then the plug-in's own: note 60 engages, its
    // release disengages, controller 7 moves x; the engage and x ports stay as they were.
    plugin.set ("ccTouch", 188);
    plugin.set ("ccX", 7);
    plugin.run (64);
    plugin.midi.add (10, 0x90, 60, 100);
    plugin.midi.add (20, 0xb0, 7, 127);
    EXPECT_FALSE (plugin.run (64));
    // Four more blocks, 1024 frames, because a port applied again would show only in the blocks
    // after the note.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (plugin.run (256)) << "engaged by the note, not disengaged by the engage port at 0";
    EXPECT_FLOAT_EQ (plugin.savedValue ("x"), 1.0f) << "x from controller 7, not the port's 0.25";
    EXPECT_FLOAT_EQ (plugin.savedValue ("engage"), 0.0f) << "momentary: never saved as on";

    plugin.midi.add (0, 0x80, 60, 0);
    plugin.run (512);
    EXPECT_TRUE (plugin.run (128));

    // A kill from the panic port: engage off although its port says on.
    plugin.set ("engage", 1);
    EXPECT_FALSE (plugin.run (128));
    plugin.set ("panic", 1);
    // As with the note's release, the block in which the sound goes away is run but not judged.
    plugin.run (512);
    EXPECT_TRUE (plugin.run (128)) << "the kill stays, the engage port did not change";
    plugin.set ("panic", 0);
    EXPECT_TRUE (plugin.run (128));
    // The port has held 1 since before the kill, so writing 1 again would be no change. It has to
    // go to 0 for a block first for the 1 after it to count as a write.
    plugin.set ("engage", 0);
    plugin.run (128);
    plugin.set ("engage", 1);
    EXPECT_FALSE (plugin.run (128)) << "the host's next write applies again";
}

TEST_P (Lv2PluginTest, StateRestoresExactlyAndTheStalePortsDoNotUndoIt)
{
    Instance first (library, GetParam(), map.features, &map);
    ASSERT_NE (first.handle, nullptr);
    first.set ("ccX", 7);
    first.set ("latch", 1);
    first.set ("mode", 2);
    first.set ("fuzz", 0.9f);
    first.set ("engage", 1);
    first.run (64);
    // 32/127 is about 0.25197, close to the port's 0.25 yet far enough apart for EXPECT_FLOAT_EQ,
    // which allows 4 units in the last place. A restored x of 0.25 would mean that the port had
    // won.
    first.midi.add (0, 0xb0, 7, 32); // x = 32/127 on the plug-in's side only
    first.run (64);
    const auto block = first.save();
    ASSERT_FALSE (block.empty());

    Instance second (library, GetParam(), map.features, &map);
    ASSERT_NE (second.handle, nullptr);
    second.set ("fuzz", 0.1f); // ports as a host may hold them: older than the state
    second.set ("engage", 1);
    // Restored before the first block, so that block is the first to see the stale ports. Their
    // fuzz of 0.1 differs from both the default 0.55 and the state's 0.9, which makes it plain
    // which of the three was kept.
    ASSERT_EQ (second.restore (block), LV2_STATE_SUCCESS);
    EXPECT_TRUE (second.run (128)) << "momentary switches never restore as on";

    for (const auto& [id, expected] : std::vector<std::pair<std::string, float>> {
             { "x", 32.0f / 127.0f }, { "fuzz", 0.9f }, { "mode", 2 }, { "latch", 1 }, { "ccX", 7 }, { "engage", 0 } })
        EXPECT_FLOAT_EQ (second.savedValue (id), expected) << id;

    second.set ("fuzz", 0.5f); // and the host's next write applies
    second.run (64);
    EXPECT_FLOAT_EQ (second.savedValue ("fuzz"), 0.5f);

    // A refused block must leave the parameters as they were, hence the second look at fuzz.
    EXPECT_NE (second.restore ("not a state block"), LV2_STATE_SUCCESS);
    EXPECT_FLOAT_EQ (second.savedValue ("fuzz"), 0.5f);
}

TEST_P (Lv2PluginTest, AnyBlockSizeAndManyMidiEventsRunWithoutAllocatingLockingOrWriting)
{
    // The probe sees the library's own calls: making an instance allocates.
    std::unique_ptr<Instance> made;
    {
        // Shows that the probe does catch what the library does. Without this, a probe that saw
        // nothing would let the zero counts at the end pass.
        ScopedRealTimeProbe probe;
        made = std::make_unique<Instance> (library, GetParam(), map.features, &map);
        ASSERT_GT (probe.counts().allocations, 0u);
    }
    auto& plugin = *made;
    ASSERT_NE (plugin.handle, nullptr);
    plugin.set ("ccTouch", 188);
    plugin.set ("ccX", 7);
    plugin.set ("ccPanic", 189);
    plugin.run (256);

    // Growing sizes, each larger than any before, zero, one, and blocks with thousands of events
    // (more than the plug-in keeps room for in one go).
    const std::uint32_t sizes[] = { 0, 1, 7, 256, 1000, 4096, 8192, 16384, 3, 16384 };
    ScopedRealTimeProbe::Counts total;
    std::uint32_t step = 0;
    for (const auto frames : sizes)
    {
        // The ports change from block to block, so taking over host writes is measured too. Step
        // 5, the 4096 block, adds a panic while engage is on, as 5 % 2 = 1.
        plugin.set ("x", (float) (step % 10) / 10.0f); // a host write each block
        plugin.set ("mode", (float) (step % 4));
        plugin.set ("engage", (float) (step % 2));
        plugin.set ("panic", step == 5 ? 1.0f : 0.0f);
        // One event per 8 frames, such as 32 in 256, and none for sizes under 8. The 16384 blocks
        // get 6000.
        const auto events = frames == 16384 ? 6000u : frames / 8;
        for (std::uint32_t e = 0; e < events && frames > 0; ++e)
        {
            // Spreads the events evenly and in rising order. The last of 6000 in 16384 frames
            // falls at 5999 * 16384 / 6000 = 16381, still inside the block.
            const auto frame = (std::int64_t) (e * frames / std::max (events, 1u));
            switch (e % 4)
            {
                case 0:
                    plugin.midi.add (frame, 0x90, 60, 90);
                    break;
                case 1:
                    plugin.midi.add (frame, 0xb0, 7, (std::uint8_t) (e % 128));
                    break;
                case 2:
                    plugin.midi.add (frame, 0x80, 60, 0);
                    break;
                default:
                    // A note-on with velocity 0 is a note-off in MIDI, so both ways of releasing a
                    // note occur: e = 3 sends velocity 0, e = 7 sends 64.
                    plugin.midi.add (frame, 0x90, 61, e % 3 == 0 ? 0 : 64);
                    break;
            }
        }
        plugin.midi.add ((std::int64_t) frames + 5, 0x90, 60, 90); // past the end: dropped

        // The block is driven by hand and not through run(), so that the probe encloses the
        // plug-in's call alone and not the helper's tone and GoogleTest checks.
        for (std::uint32_t i = 0; i < frames; ++i, ++plugin.clock)
            for (int c = 0; c < plugin.channels; ++c)
                plugin.inputs[(size_t) c][i] = 0.5f * (float) std::sin (0.01 * (double) plugin.clock);

        {
            ScopedRealTimeProbe probe;
            plugin.descriptor->run (plugin.handle, frames);
            // Read before the probe's scope ends and added up with plain arithmetic; the verdict
            // waits until after the loop, outside any probe.
            const auto counts = probe.counts();
            total.allocations += counts.allocations;
            total.writes += counts.writes;
            total.locks += counts.locks;
        }
        plugin.midi.clear();

        for (int c = 0; c < plugin.channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                ASSERT_TRUE (std::isfinite (plugin.outputs[(size_t) c][i])
                             && std::abs (plugin.outputs[(size_t) c][i]) <= 1.0f);
        ++step;
    }

    EXPECT_EQ (total.allocations, 0u);
    EXPECT_EQ (total.writes, 0u);
    EXPECT_EQ (total.locks, 0u);
}

TEST_P (Lv2PluginTest, InstancesGoInAnyOrderAndTheLibraryLoadsAgain)
{
    // Many rounds: JUCE starts and stops with the first and the last instance each time.
    for (int round = 0; round < 100; ++round)
    {
        // Declared before the instances, so it is closed after them, also when an assertion leaves
        // the round early.
        Library again;
        std::vector<std::unique_ptr<Instance>> instances;
        for (int i = 0; i < 3; ++i)
            instances.push_back (std::make_unique<Instance> (again, GetParam(), map.features, &map));
        for (auto& instance : instances)
        {
            ASSERT_NE (instance->handle, nullptr);
            instance->set ("engage", 1);
            EXPECT_FALSE (instance->run (64));
        }
        // The middle instance goes first, then the first one, whose slot stays behind as a null
        // pointer. The last must still process sound, so nothing the instances share may go with
        // those two.
        instances.erase (instances.begin() + 1);
        instances.front().reset();
        EXPECT_FALSE (instances.back()->run (64));
        instances.clear();
    }
}

TEST (Lv2Idle, InstancesWithoutAWindowLeaveTheProcessAsleep)
{
    // Today's JUCE timer thread alone would wake ten times a second; the bound leaves room for a
    // busy machine's odd wake-up and still fails anything that runs on a clock.
    constexpr long mostWakeUpsInASecond = 5;

    Library library;
    UridMap map;
    // The bound is the same for 1 and for 16 instances, so a cost that grows with their number
    // fails at 16 even if a single one would pass.
    for (const auto count : { 1, 16 })
    {
        std::vector<std::unique_ptr<Instance>> instances;
        for (int i = 0; i < count; ++i)
        {
            instances.push_back (std::make_unique<Instance> (library, stereoUri, map.features, &map));
            auto& plugin = *instances.back();
            ASSERT_NE (plugin.handle, nullptr);

            // The host's writes, the plug-in's own changes (MIDI), a save and a restore.
            plugin.set ("ccX", 7);
            plugin.set ("fuzz", 0.8f);
            plugin.run (64);
            plugin.midi.add (0, 0xb0, 7, 100);
            plugin.run (64);
            ASSERT_EQ (plugin.restore (plugin.save()), LV2_STATE_SUCCESS);
            plugin.run (64);
        }

        // Loaded and idle: a second of at most that many wake-ups in all, within ten.
        auto fewest = LONG_MAX;
        // Takes the quietest second and stops at the first that is good enough: 9, 7, 4 ends after
        // the third with 4. Noise from the machine passes, while a steady timer spoils all ten.
        // Starting from LONG_MAX makes sure that at least one second is measured.
        for (int second = 0; second < 10 && fewest > mostWakeUpsInASecond; ++second)
        {
            const auto before = threadsNow();
            std::this_thread::sleep_for (std::chrono::seconds (1));
            fewest = std::min (fewest, othersWakeUps (before, threadsNow()));
        }
        EXPECT_LE (fewest, mostWakeUpsInASecond) << count << " instances";
        std::cout << "[ wake-ups ] " << count << " idle instances: " << fewest << " in a second\n";

        for (const auto& [id, record] : threadsNow())
            EXPECT_NE (record.name, "JUCE Timer") << count << " instances: a timer with no window open";
    }
}

// Runs each TEST_P above once per URI, with nameOf supplying the ending "stereo" or "mono".
INSTANTIATE_TEST_SUITE_P (Plugins, Lv2PluginTest, testing::Values (stereoUri, monoUri), nameOf);
