// Hands the built VST3 each factory preset the way Ardour 7.3 loads a preset file, and fails on
// what froze Ardour:
//   vst3-handover MODULE.so PRESET_FOLDER PARAMETERS
// Like Ardour, the host holds a lock of its own ("process lock") across the hand-over (the
// component's setState, then the controller's setComponentState on the same stream), and its
// restartComponent takes that lock. Where Ardour would wait on it forever, this host counts a
// freeze. Checked for each preset: no freeze, setComponentState answers kResultOk (after which
// Ardour reads the values back), and the controller then holds the preset's value of every
// parameter (PARAMETERS, the build's parameters.tsv, gives each one's name and range). Only the
// SDK's interface headers: nothing of the plug-in is linked.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
// Loads a VST3 module, creates and connects its component and controller, and hands both of them
// the component state of every .vstpreset file in a folder. The expected values come from the XML
// inside that same state, scaled with the ranges of the parameter table, and are compared with
// what the controller reports afterwards. Checks add to this one counter through fail() and let
// the run go on, so a single run shows all mismatches; the counter decides the exit code. A module
// that can't be loaded or set up ends the run at once.
int failures = 0;

void fail (const std::string& message)
{
    std::fprintf (stderr, "FAIL: %s\n", message.c_str());
    ++failures;
}

// Gives null for a null object as well as for a refused interface. On success the caller owns a
// reference and has to release it, as main does with the connection points.
template <typename Interface> Interface* queryOf (FUnknown* object, const TUID interfaceId)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (interfaceId, &result) == kResultOk
               ? static_cast<Interface*> (result)
               : nullptr;
}

// A read-only stream over bytes in memory, as a host hands a state chunk to a plug-in.
class ReadStream final : public IBStream
{
public:
    explicit ReadStream (std::vector<char> bytesIn) : bytes (std::move (bytesIn)) {}

    tresult PLUGIN_API read (void* buffer, int32 size, int32* done) override
    {
        // A negative size counts as 0, and a read past the end is cut short: with 10 bytes and
        // position 8, a request for 4 copies 2 and the next one 0. The answer is kResultOk even
        // then, so the end shows only in the count.
        const auto count = (int32) std::min<int64> (std::max (size, 0), (int64) bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64) bytes.size() : 0;
        // A target outside the data is refused and leaves the position alone; the very end is
        // allowed. With 10 bytes, kIBSeekEnd and an offset of -4 give position 6.
        if (base + offset < 0 || base + offset > (int64) bytes.size())
            return kResultFalse;
        position = base + offset;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid)
            || FUnknownPrivate::iidEqual (interfaceId, IBStream_iid))
        {
            *object = static_cast<IBStream*> (this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // lives on the stack
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<char> bytes;
    int64 position = 0;
};

// The host side as Ardour 7.3 has it, with a freeze counted where Ardour would wait forever.
class LockingHost final : public Vst::IComponentHandler
{
public:
    std::mutex processLock;
    // Counted over one preset; main reads it after the hand-over and sets it back to zero.
    int freezes = 0;

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override
    {
        if (! processLock.try_lock())
        {
            ++freezes;
            return kResultOk;
        }
        processLock.unlock();
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid)
            || FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler_iid))
        {
            *object = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // The object lives on main's stack, so reference counts mean nothing here and release never
    // deletes it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The id is the key in the preset's XML, and the name is the title the controller shows. The two
// together link a stored value to a VST3 parameter.
struct Parameter
{
    std::string id, name;
    double minimum, maximum;
};

std::vector<Parameter> readParameters (const char* path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line); // header
    std::vector<Parameter> parameters;
    while (std::getline (in, line))
    {
        std::vector<std::string> fields;
        std::stringstream cells (line);
        for (std::string cell; std::getline (cells, cell, '\t');)
            fields.push_back (cell);
        // Takes columns 1, 2, 4 and 5, counted from 0, as id, name, minimum and maximum. Shorter
        // rows are skipped, and a file that can't be opened gives an empty list; main's count
        // check reports both. A minimum or maximum that is no number makes stod throw.
        if (fields.size() >= 6)
            parameters.push_back ({ fields[1], fields[2], std::stod (fields[4]), std::stod (fields[5]) });
    }
    return parameters;
}

// Reads a number at any byte offset, aligned or not, and gives 0 when it would reach past the end.
// The bytes are taken in the machine's own order, which fits the format's little-endian numbers on
// a little-endian machine.
template <typename Number> Number little (const std::vector<char>& bytes, size_t at)
{
    Number value {};
    if (at + sizeof (Number) <= bytes.size())
        std::memcpy (&value, bytes.data() + at, sizeof (Number));
    return value;
}

// The component state ("Comp") of a .vstpreset file.
std::vector<char> componentState (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The header is a 4-byte mark, a 4-byte version and a 32-character class ID, so the offset of
    // the chunk list stands at 4 + 4 + 32 = 40.
    const auto list = (size_t) little<int64> (bytes, 40);
    const auto count = little<int32> (bytes, list + 4);
    for (int32 i = 0; i < count; ++i)
    {
        // The list opens with a 4-byte mark and a 4-byte count. Each entry then takes 20 bytes: ID
        // (4), offset (8) and size (8). The third entry, i = 2, starts at list + 48.
        const auto entry = list + 8 + 20 * (size_t) i;
        if (entry + 20 <= bytes.size() && std::memcmp (bytes.data() + entry, "Comp", 4) == 0)
        {
            const auto offset = (size_t) little<int64> (bytes, entry + 4);
            const auto size = (size_t) little<int64> (bytes, entry + 12);
            if (offset + size <= bytes.size())
                return { bytes.begin() + (long) offset, bytes.begin() + (long) (offset + size) };
        }
    }
    // Also the result for an unreadable file or a chunk that reaches past the end. The preset then
    // shows up in main with 0 values.
    return {};
}

// The PARAM values of the plug-in's state block (its XML, as the plug-in writes it).
std::map<std::string, double> stateValues (const std::vector<char>& block)
{
    std::map<std::string, double> values;
    const std::string text (block.begin(), block.end());
    // Searches the whole block as text, so bytes around the XML do no harm. It needs id directly
    // followed by value: <PARAM id="gain" value="0.5" gives values["gain"] = 0.5. If an id occurs
    // twice, the later one wins.
    const std::regex param ("<PARAM id=\"([^\"]+)\" value=\"([^\"]+)\"");
    for (std::sregex_iterator i (text.begin(), text.end(), param), end; i != end; ++i)
        values[(*i)[1]] = std::stod ((*i)[2]);
    return values;
}

std::string utf8 (const Vst::String128 text)
{
    std::string result;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += (char) text[i]; // the names are ASCII
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: vst3-handover MODULE.so PRESET_FOLDER PARAMETERS\n");
        return 2;
    }

    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    auto moduleEntry = module != nullptr ? reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry")) : nullptr;
    auto getFactory =
        module != nullptr ? reinterpret_cast<IPluginFactory* (*) ()> (dlsym (module, "GetPluginFactory")) : nullptr;
    // The tests run from left to right, so ModuleEntry is called only when both functions were
    // found. It takes the handle from dlopen and has to succeed before the factory is asked for.
    if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (module))
    {
        std::fprintf (stderr, "vst3-handover: %s is not a VST3 module\n", argv[1]);
        return 1;
    }

    IPluginFactory* factory = getFactory();
    Vst::IComponent* component = nullptr;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
    }
    TUID controllerClass {};
    Vst::IEditController* controller = nullptr;
    // Each step needs the one before it: the initialized component names its controller's class,
    // and the factory then creates the controller from that ID. The chain stops at the first
    // failure.
    if (component == nullptr || component->initialize (nullptr) != kResultOk
        || component->getControllerClassId (controllerClass) != kResultOk
        || factory->createInstance (controllerClass, Vst::IEditController_iid, reinterpret_cast<void**> (&controller))
               != kResultOk
        || controller->initialize (nullptr) != kResultOk)
    {
        std::fprintf (stderr, "vst3-handover: no component and controller from %s\n", argv[1]);
        return 1;
    }

    // The two halves talk directly, as hosts connect them.
    auto* componentPoint = queryOf<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    auto* controllerPoint = queryOf<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
    if (componentPoint == nullptr || controllerPoint == nullptr)
        fail ("no connection points");
    else
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    LockingHost host;
    controller->setComponentHandler (&host);

    // The table has text ids while the controller knows numeric ones, so the title is the key that
    // joins them. Were two parameters to share a title, the later would replace the earlier.
    std::map<std::string, Vst::ParamID> idsByName;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk)
            idsByName[utf8 (info.title)] = info.id;
    }

    const auto parameters = readParameters (argv[3]);
    // Without a fixed count, an empty or shortened table would let the comparisons below pass with
    // little or nothing checked. The number has to change along with the plug-in's parameters.
    if (parameters.size() != 23)
        fail (std::to_string (parameters.size()) + " parameters in " + argv[3]);

    int presets = 0;
    for (const auto& file : std::filesystem::directory_iterator (argv[2]))
    {
        if (file.path().extension() != ".vstpreset")
            continue;
        ++presets;
        const auto name = file.path().stem().string();
        const auto state = componentState (file.path());
        const auto values = stateValues (state);
        if (values.size() != parameters.size())
            fail (name + ": " + std::to_string (values.size()) + " values in the preset's state");

        // One stream serves both halves, as the hand-over being imitated does it.
        ReadStream stream (state);
        tresult answer = kResultFalse;
        {
            // Ardour 7.3's load_preset: the process lock across load_state.
            const std::lock_guard<std::mutex> lock (host.processLock);
            component->setState (&stream);
            // setState has moved the position by what it read. Without going back to the start,
            // the controller would begin where the component stopped.
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            answer = controller->setComponentState (&stream);
        }
        if (host.freezes != 0)
            fail (name + ": " + std::to_string (host.freezes) + " restarts asked for while the host held its lock");
        // Keeps one preset's freezes from being counted against the next.
        host.freezes = 0;
        if (answer != kResultOk)
            fail (name + ": setComponentState answered " + std::to_string (answer));

        for (const auto& p : parameters)
        {
            const auto id = idsByName.find (p.name);
            const auto value = values.find (p.id);
            if (id == idsByName.end() || value == values.end())
            {
                fail (name + ": no parameter " + p.name);
                continue;
            }
            // VST3 values run from 0 to 1, so the stored plain value is scaled linearly: 12 in a
            // range from -24 to 24 gives 36 / 48 = 0.75. This holds only for parameters that the
            // plug-in itself maps linearly.
            const auto expected = (value->second - p.minimum) / (p.maximum - p.minimum);
            const auto held = controller->getParamNormalized (id->second);
            // The margin lets rounding through, such as a value's trip through float or decimal
            // text.
            if (std::abs (held - expected) > 1.0e-6)
                fail (name + ": the controller holds " + std::to_string (held) + " for " + p.id + ", the preset "
                      + std::to_string (expected));
        }
    }
    // Like the parameter count, this keeps a wrong or empty folder from passing as a success.
    if (presets != 6)
        fail (std::to_string (presets) + " preset files in " + argv[2]);

    // The handler is a local of main, so the controller must let go of it before shutting down.
    controller->setComponentHandler (nullptr);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        // Undone in both directions while both halves still exist; the releases give back the
        // references from queryOf.
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
    }
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
    factory->release();

    // Called after all the module's objects have been released, and before dlclose takes its code
    // away.
    if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
        moduleExit();
    dlclose (module);

    std::printf ("vst3-handover: %d presets handed over, %d failures\n", presets, failures);
    return failures == 0 ? 0 : 1;
}
