// Writes the LV2 bundle's Turtle files from the processor's own parameters and presets:
//   gnarlbox-lv2-turtle BUNDLE_FOLDER VERSION BINARY [UI_TURTLE]
// manifest.ttl (the two plug-ins and the presets), Gnarlbox.ttl (their ports) and presets.ttl
// (the factory presets as port values). VERSION is major.minor.micro; BINARY the library's name;
// UI_TURTLE a file of the bundle that describes the plug-ins' window.

#include "FactoryPresets.h"
#include "Lv2Plugin.h"
#include "PluginProcessor.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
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
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::ostringstream out;
        out.precision (digits);
        out << value;
        if (std::strtof (out.str().c_str(), nullptr) == value)
        {
            auto text = out.str();
            if (text.find_first_of (".e") == std::string::npos)
                text += ".0";
            return text;
        }
    }
    return std::to_string (value);
}

std::string integer (float value) { return std::to_string ((int) value); }

std::string quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString() + "\"";
}

bool isMomentary (const juce::String& id) { return id == "engage" || id == "dive" || id == "panic"; }

// One control port per parameter, in host order, described from the parameter object.
std::string controlPort (int index, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto id = parameter.getParameterID();
    const auto defaultValue = range.convertFrom0to1 (parameter.getDefaultValue());
    const auto whole = dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr
                       || dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr
                       || dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr;
    const auto value = [whole] (float v) { return whole ? integer (v) : number (v); };

    std::ostringstream out;
    out << "\t\ta lv2:InputPort, lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << quoted (id) << " ;\n"
        << "\t\tlv2:name " << quoted (parameter.getName (64)) << " ;\n"
        << "\t\tlv2:default " << value (defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << value (range.start) << " ;\n"
        << "\t\tlv2:maximum " << value (range.end);

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        out << " ;\n\t\tlv2:portProperty lv2:toggled";
        if (isMomentary (id))
            out << " ;\n\t\trdfs:comment \"Momentary: never saved or restored as on.\"";
    }
    else if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        out << " ;\n\t\tlv2:portProperty lv2:integer, lv2:enumeration";
        for (int i = 0; i < choice->choices.size(); ++i)
            out << " ;\n\t\tlv2:scalePoint [ rdfs:label " << quoted (choice->choices[i]) << " ; rdf:value " << i
                << " ]";
    }
    else if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
    {
        out << " ;\n\t\tlv2:portProperty lv2:integer ;\n\t\tlv2:scalePoint [ rdfs:label \"none\" ; rdf:value -1 ] ;\n"
            << "\t\trdfs:comment \"MIDI source: a controller number 0 to 127, a note number plus 128, -1 none.\"";
    }
    else if (id == "output")
    {
        out << " ;\n\t\tunits:unit units:db";
    }
    return out.str();
}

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

std::string plugin (const Variant& variant, FuzzProcessor& processor, int minor, int micro)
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
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        ports.push_back (controlPort (i, *dynamic_cast<juce::RangedAudioParameter*> (parameters[i])));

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

    for (size_t i = 0; i < ports.size(); ++i)
        out << ports[i] << (i + 1 < ports.size() ? "\n\t] , [\n" : "\n\t] .\n\n");
    return out.str();
}

std::string presetUri (const Variant& variant, int index)
{
    return std::string (Lv2Uris::stereo) + "#preset-" + (variant.channels == 1 ? "mono-" : "")
           + std::to_string (index + 1);
}

// The ports a factory preset sets: the ten continuous controls and the mode, as
// FuzzProcessor::preset sets them (taken from a processor the preset was applied to).
std::string presets (const Variant& variant)
{
    std::ostringstream out;
    for (int p = 0; p < FuzzProcessor::numPresets; ++p)
    {
        FuzzProcessor processor;
        processor.preset (p);

        out << "<" << presetUri (variant, p) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << variant.uri << "> ;\n"
            << "\trdfs:label " << quoted (factoryPresetNames[p]) << " ;\n\tlv2:port [\n";

        constexpr int presetIndices[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14 }; // x .. output, mode
        for (size_t k = 0; k < std::size (presetIndices); ++k)
        {
            const auto index = presetIndices[k];
            const auto value = processor.currentValue (index);
            out << "\t\tlv2:symbol \"" << FuzzProcessor::id (index) << "\" ;\n\t\tpset:value "
                << (index == 14 ? integer (value) + ".0" : number (value))
                << (k + 1 < std::size (presetIndices) ? "\n\t] , [\n" : "\n\t] .\n\n");
        }
    }
    return out.str();
}

bool write (const std::string& path, const std::string& text)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (! file)
        std::cerr << "gnarlbox-lv2-turtle: cannot write " << path << "\n";
    return (bool) file;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    int major = 0, minor = 0, micro = 0;
    if ((argc != 4 && argc != 5) || std::sscanf (argv[2], "%d.%d.%d", &major, &minor, &micro) != 3)
    {
        std::cerr << "usage: gnarlbox-lv2-turtle BUNDLE_FOLDER VERSION BINARY [UI_TURTLE]\n";
        return 2;
    }

    const std::string folder = argv[1], binary = argv[3];
    const std::string seeAlso = argc == 5 ? "<Gnarlbox.ttl>, <" + std::string (argv[4]) + ">" : "<Gnarlbox.ttl>";
    FuzzProcessor processor;

    std::string manifest = prefixes, ports = prefixes, presetText = prefixes;
    for (const auto& variant : variants)
    {
        manifest += "<" + std::string (variant.uri) + ">\n\ta lv2:Plugin ;\n\tlv2:binary <" + binary
                    + "> ;\n\trdfs:seeAlso " + seeAlso + " .\n\n";
        for (int p = 0; p < FuzzProcessor::numPresets; ++p)
            manifest += "<" + presetUri (variant, p) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" + variant.uri
                        + "> ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
        ports += plugin (variant, processor, minor, micro);
        presetText += presets (variant);
    }

    return write (folder + "/manifest.ttl", manifest) && write (folder + "/Gnarlbox.ttl", ports)
                   && write (folder + "/presets.ttl", presetText)
               ? 0
               : 1;
}
