// Writes the LV2 bundle's Turtle files from the parameter table and its factory presets:
//   gnarlbox-lv2-turtle BUNDLE_FOLDER VERSION BINARY [UI_TURTLE]
// manifest.ttl (the two plug-ins and the presets), Gnarlbox.ttl (their ports) and presets.ttl
// (the factory presets as port values). VERSION is major.minor.micro; BINARY the library's name;
// UI_TURTLE a file of the bundle that describes the plug-ins' window.

#include "ExactCompare.h"
#include "Lv2Plugin.h"
#include "Parameters.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Heads each of the three files, because Turtle prefixes hold only within the file that declares
// them. A new prefixed name in the text below needs its prefix declared here.
constexpr const char* prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                                 "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// One plug-in of the bundle. channels sets the number of audio inputs and outputs, the wording of
// the port names and the form of the preset URIs.
struct Variant
{
    const char* uri;
    const char* name;
    int channels;
};

constexpr Variant variants[] = { { Lv2Uris::stereo, "Gnarlbox", 2 }, { Lv2Uris::mono, "Gnarlbox Mono", 1 } };

// The shortest decimal that reads back as the same float.
std::string number (float value)
{
    // Tries one more significant digit each time: 0.25 prints as 0.2 with one digit, which reads
    // back differently, then as 0.25 with two, which is returned. Nine digits are enough for any
    // finite float.
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::ostringstream out;
        out.precision (digits);
        out << value;
        if (exactlyEqual (std::strtof (out.str().c_str(), nullptr), value))
        {
            auto text = out.str();
            // A bare 1 would be an integer in Turtle, so it becomes 1.0; text with a point or an
            // exponent already reads as a fractional type.
            if (text.find_first_of (".e") == std::string::npos)
                text += ".0";
            return text;
        }
    }
    return std::to_string (value);
}

// The cast drops any fraction, so this suits only parameters that hold whole numbers.
std::string integer (float value) { return std::to_string ((int) value); }

// Escapes quotes and backslashes only. A line break would pass through and end the short Turtle
// string illegally, so the text must be a single line.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const auto c : text)
        out += (c == '"' || c == '\\') ? std::string ("\\") + c : std::string (1, c);
    return out + "\"";
}

// One control port per parameter, in host order.
std::string controlPort (int index, const ParameterInfo& info)
{
    // Toggles, choices and MIDI codes get integer limits such as 0 and 1, continuous controls
    // decimal ones such as 0.0 and 1.0.
    const auto whole = info.kind != ParameterKind::continuous;
    const auto value = [whole] (float v) { return whole ? integer (v) : number (v); };

    std::ostringstream out;
    out << "\t\ta lv2:InputPort, lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << quoted (info.id) << " ;\n"
        << "\t\tlv2:name " << quoted (info.name) << " ;\n"
        << "\t\tlv2:default " << value (info.defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << value (info.minimum) << " ;\n"
        << "\t\tlv2:maximum " << value (info.maximum);

    // The maximum above is left without a terminator, so each addition here starts with its own
    // semicolon. The text returned also ends open, and plugin() closes it.
    switch (info.kind)
    {
        case ParameterKind::toggle:
            out << " ;\n\t\tlv2:portProperty lv2:toggled";
            if (info.momentary)
                out << " ;\n\t\trdfs:comment \"Momentary: never saved or restored as on.\"";
            break;
        case ParameterKind::choice:
            out << " ;\n\t\tlv2:portProperty lv2:integer, lv2:enumeration";
            // The position in modeNames is the value the host sends for that label, so reordering
            // the names changes what a stored value means.
            for (size_t i = 0; i < modeNames.size(); ++i)
                out << " ;\n\t\tlv2:scalePoint [ rdfs:label " << quoted (modeNames[i]) << " ; rdf:value " << i << " ]";
            break;
        case ParameterKind::midiCode:
            // By this coding controller 74 is 74 and note 60 is 60 + 128 = 188, which keeps the
            // two ranges apart.
            out << " ;\n\t\tlv2:portProperty lv2:integer ;\n\t\tlv2:scalePoint [ rdfs:label \"none\" ; rdf:value -1 ] "
                   ";\n"
                << "\t\trdfs:comment \"MIDI source: a controller number 0 to 127, a note number plus 128, -1 none.\"";
            break;
        case ParameterKind::continuous:
            // Wrapping the ID in a std::string compares the characters; comparing two char
            // pointers would compare addresses.
            if (std::string (info.id) == "output")
                out << " ;\n\t\tunits:unit units:db";
            break;
    }
    return out.str();
}

// channel counts from 0 but the symbols from 1, so the first input is audio_in_1. The side names
// are looked up only with more than one channel, and channel must then be 0 or 1.
std::string audioPort (std::uint32_t index, bool input, int channel, int channels)
{
    static const char* const sides[] = { " Left", " Right" };
    std::ostringstream out;
    out << "\t\ta lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol \"" << (input ? "audio_in_" : "audio_out_") << channel + 1 << "\" ;\n"
        << "\t\tlv2:name \"" << (input ? "Guitar" : "Output") << (channels > 1 ? sides[channel] : "") << "\"";
    return out.str();
}

// Describes one plug-in with all its ports: the controls in table order, then MIDI, audio inputs
// and audio outputs. Controls take their index from the table position, the others from Lv2Ports.
// LV2 wants indexes from 0 without gaps or repeats, so a change to the table's length must be
// matched there.
std::string plugin (const Variant& variant, int minor, int micro)
{
    std::ostringstream out;
    out << "<" << variant.uri << ">\n"
        << "\ta lv2:Plugin, lv2:DistortionPlugin ;\n"
        << "\tdoap:name \"" << variant.name << "\" ;\n"
        << "\tdoap:license <https://www.gnu.org/licenses/gpl-3.0.html> ;\n"
        << "\tdoap:maintainer [\n\t\ta foaf:Organization ;\n\t\tfoaf:name \"Gritkiln\" ;\n"
        << "\t\tfoaf:homepage <https://gritkiln.org> ;\n\t\tfoaf:mbox <mailto:gnarlbox@gritkiln.org>\n\t] ;\n"
        << "\tlv2:minorVersion " << minor << " ;\n"
        << "\tlv2:microVersion " << micro << " ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable, urid:map ;\n"
        << "\tlv2:extensionData state:interface ;\n"
        << "\tlv2:port [\n";

    std::vector<std::string> ports;
    for (size_t i = 0; i < parameterTable.size(); ++i)
        ports.push_back (controlPort ((int) i, parameterTable[i]));

    // connectionOptional lets a host leave this port unconnected, so the plug-in has to run
    // without a MIDI buffer.
    ports.push_back ("\t\ta lv2:InputPort, atom:AtomPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
                     "\t\tatom:supports midi:MidiEvent ;\n\t\tlv2:designation lv2:control ;\n"
                     "\t\tlv2:portProperty lv2:connectionOptional ;\n"
                     "\t\tlv2:index "
                     + std::to_string (Lv2Ports::midiIn) + " ;\n\t\tlv2:symbol \"in\" ;\n\t\tlv2:name \"MIDI In\"");

    for (int c = 0; c < variant.channels; ++c)
        ports.push_back (audioPort (Lv2Ports::firstAudioIn + (std::uint32_t) c, true, c, variant.channels));
    for (int c = 0; c < variant.channels; ++c)
        ports.push_back (
            audioPort (Lv2Ports::firstAudioOut (variant.channels) + (std::uint32_t) c, false, c, variant.channels));

    // The first bracket was opened after lv2:port above; between ports one closes and the next
    // opens, and the last port ends the whole statement with a full stop.
    for (size_t i = 0; i < ports.size(); ++i)
        out << ports[i] << (i + 1 < ports.size() ? "\n\t] , [\n" : "\n\t] .\n\n");
    return out.str();
}

// Both variants build on the stereo URI, and "mono-" keeps them apart: index 0 gives #preset-1 or
// #preset-mono-1. The manifest and presets.ttl both call this, so their URIs agree. The number
// comes from the position, so reordering the factory presets makes an existing URI name another
// sound.
std::string presetUri (const Variant& variant, int index)
{
    return std::string (Lv2Uris::stereo) + "#preset-" + (variant.channels == 1 ? "mono-" : "")
           + std::to_string (index + 1);
}

// The ports a factory preset sets: the ten continuous controls (its values are in ID-table
// order) and the mode, as FuzzProcessor::preset sets them.
std::string presets (const Variant& variant)
{
    std::ostringstream out;
    for (size_t p = 0; p < factoryPresets.size(); ++p)
    {
        const auto& preset = factoryPresets[p];
        out << "<" << presetUri (variant, (int) p) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << variant.uri
            << "> ;\n\trdfs:label " << quoted (preset.name) << " ;\n\tlv2:port [\n";

        std::vector<std::string> ports;
        for (const auto& info : parameterTable)
        {
            // The value is found by tableIndex, not by the loop's position, since the two orders
            // may differ. Toggles and MIDI codes match neither branch, so a preset leaves them
            // out.
            if (info.kind == ParameterKind::continuous)
                ports.push_back (std::string ("\t\tlv2:symbol \"") + info.id + "\" ;\n\t\tpset:value "
                                 + number (preset.values[(size_t) info.tableIndex]));
            else if (info.kind == ParameterKind::choice)
                ports.push_back (std::string ("\t\tlv2:symbol \"") + info.id + "\" ;\n\t\tpset:value "
                                 + integer ((float) preset.mode) + ".0");
        }
        for (size_t k = 0; k < ports.size(); ++k)
            out << ports[k] << (k + 1 < ports.size() ? "\n\t] , [\n" : "\n\t] .\n\n");
    }
    return out.str();
}

bool write (const std::string& path, const std::string& text)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the check flushes the buffer, so a full disk shows up in the stream's state.
    // A failed open is caught by the same check, as the later steps leave the error set.
    file.close();
    if (! file)
        std::cerr << "gnarlbox-lv2-turtle: cannot write " << path << "\n";
    return (bool) file;
}
} // namespace

int main (int argc, char** argv)
{
    int major = 0, minor = 0, micro = 0;
    // The argument count is tested first, so argv[2] exists when sscanf reads it. All three
    // numbers must be found: 1.4.2 gives minor 4 and micro 2, while 1.4 is refused. major only
    // takes part in this check.
    if ((argc != 4 && argc != 5) || std::sscanf (argv[2], "%d.%d.%d", &major, &minor, &micro) != 3)
    {
        std::cerr << "usage: gnarlbox-lv2-turtle BUNDLE_FOLDER VERSION BINARY [UI_TURTLE]\n";
        return 2;
    }

    const std::string folder = argv[1], binary = argv[3];
    // The optional window file is named in the manifest only, as a further place to look; its
    // contents are neither read nor checked here.
    const std::string seeAlso = argc == 5 ? "<Gnarlbox.ttl>, <" + std::string (argv[4]) + ">" : "<Gnarlbox.ttl>";

    std::string manifest = prefixes, ports = prefixes, presetText = prefixes;
    for (const auto& variant : variants)
    {
        // The manifest carries just enough for a host to find the library and the presets; seeAlso
        // points to the files with the details.
        manifest += "<" + std::string (variant.uri) + ">\n\ta lv2:Plugin ;\n\tlv2:binary <" + binary
                    + "> ;\n\trdfs:seeAlso " + seeAlso + " .\n\n";
        // This count has to equal the size of factoryPresets, which presets() walks, or the
        // manifest and presets.ttl would list different presets.
        for (int p = 0; p < numFactoryPresets; ++p)
            manifest += "<" + presetUri (variant, p) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" + variant.uri
                        + "> ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
        ports += plugin (variant, minor, micro);
        presetText += presets (variant);
    }

    // The texts are complete before the first file is opened. A failed write skips the remaining
    // files and gives exit code 1.
    return write (folder + "/manifest.ttl", manifest) && write (folder + "/Gnarlbox.ttl", ports)
                   && write (folder + "/presets.ttl", presetText)
               ? 0
               : 1;
}
