/*
 * Turns text from the user into parameter values and preset indices, and describes what is
 * accepted. A parameter's text is compared with names before it is read as a number, a preset's
 * the other way round. number() is the shared gate for numeric text, and accepted() the shared
 * wording, so that a refused value and the help say the same. Text that fits nothing ends in a
 * RenderFailure.
 */
#include "ParameterText.h"

#include "RenderFailure.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// floor (v) is never above a finite v, so not below it means equal.
bool isWhole (double v) { return std::floor (v) >= v; }

// The table in ID-table order, the order the help has always listed.
std::vector<const ParameterInfo*> inListOrder()
{
    std::vector<const ParameterInfo*> list;
    for (const auto& p : parameterTable)
        list.push_back (&p);
    // Sorts pointers, so parameterTable itself keeps its own order.
    std::sort (list.begin(), list.end(), [] (auto* a, auto* b) { return a->tableIndex < b->tableIndex; });
    return list;
}

juce::String accepted (const ParameterInfo& p)
{
    switch (p.kind)
    {
        case ParameterKind::choice:
        {
            juce::StringArray names;
            for (const auto* name : modeNames)
                names.add (name);
            // Modes can also be given by index from 0, so the last one is the count less 1.
            return names.joinIntoString (", ") + " or 0-" + juce::String ((int) modeNames.size() - 1);
        }
        case ParameterKind::toggle:
            return "on or off (also true/false, 1/0)";
        case ParameterKind::midiCode:
            return "a whole number from " + juce::String (p.minimum) + " to " + juce::String (p.maximum);
        case ParameterKind::continuous:
            break;
    }
    return "a number from " + juce::String (p.minimum) + " to " + juce::String (p.maximum);
}

juce::String defaultText (const ParameterInfo& p)
{
    // The default of a choice is an index into modeNames and must lie within that list.
    if (p.kind == ParameterKind::choice)
        return modeNames[(size_t) p.defaultValue];
    if (p.kind == ParameterKind::toggle)
        return isOn (p.defaultValue) ? "on" : "off";
    return juce::String (p.defaultValue);
}
} // namespace

namespace ParameterText
{
std::optional<double> number (const juce::String& text)
{
    // Tested first, because getDoubleValue takes the leading part of a text that is no number:
    // 12abc would pass as 12.
    if (! StateGuard::isPlainNumber (text.toStdString()))
        return std::nullopt;
    const auto value = text.trim().getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

float value (const ParameterInfo& parameter, const juce::String& text)
{
    const auto isChoice = parameter.kind == ParameterKind::choice;
    const auto isSwitch = parameter.kind == ParameterKind::toggle;

    // A name yields its index, the same value the number form gives: the third name and the text 2
    // are equal.
    if (isChoice)
        for (size_t i = 0; i < modeNames.size(); ++i)
            if (text.equalsIgnoreCase (modeNames[i]))
                return (float) i;

    if (isSwitch)
    {
        if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("true"))
            return 1.0f;
        if (text.equalsIgnoreCase ("off") || text.equalsIgnoreCase ("false"))
            return 0.0f;
    }

    const juce::String id (parameter.id);
    const auto takes = "; " + id + " takes " + accepted (parameter);
    const auto n = number (text);
    if (! n)
        throw RenderFailure { "value \"" + text + "\" for " + id
                              + (isChoice || isSwitch ? " is not accepted" : " is not a number") + takes };
    // Both ends are allowed, and the comparison is made in double, before the value is narrowed to
    // float.
    if (*n < parameter.minimum || *n > parameter.maximum)
        throw RenderFailure { "value " + text + " for " + id + " is outside " + juce::String (parameter.minimum)
                              + " to " + juce::String (parameter.maximum) + takes };
    // A mode of 1.5 can lie within the range and still select nothing, so it is refused here.
    if (parameter.kind != ParameterKind::continuous && ! isWhole (*n))
        throw RenderFailure { "value " + text + " for " + id + " must be a whole number" + takes };
    return (float) *n;
}

int presetIndex (const juce::String& text)
{
    // Users count from 1, the table from 0: the text 3 gives index 2. A number out of range or not
    // whole is not refused yet, since the name of a preset might still match it.
    if (const auto n = number (text))
        if (isWhole (*n) && *n >= 1 && *n <= numFactoryPresets)
            return (int) *n - 1;

    for (int i = 0; i < numFactoryPresets; ++i)
        if (text.trim().equalsIgnoreCase (factoryPresets[(size_t) i].name))
            return i;

    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    throw RenderFailure { "unknown preset \"" + text + "\" (choose 1-" + juce::String (numFactoryPresets)
                          + " or one of: " + names.joinIntoString (", ") + ")" };
}

juce::String ids()
{
    juce::StringArray list;
    for (const auto* p : inListOrder())
        list.add (p->id);
    return list.joinIntoString (", ");
}

juce::String help()
{
    juce::String text;
    text << "\nparameters for --set (ID, name, accepted values, default):\n";
    // IDs are padded to 9 characters and names to 17; a longer one is not cut but pushes the rest
    // of its line out of column.
    for (const auto* p : inListOrder())
        text << "  " << juce::String (p->id).paddedRight (' ', 9) << juce::String (p->name).paddedRight (' ', 17)
             << accepted (*p) << " [" << defaultText (*p) << "]\n";
    text << "  (engage is on unless --caged; the cc IDs take MIDI codes: 0-127 a controller, 128-255\n"
            "   note + 128, -1 none)\n";

    text << "\nfactory presets for --preset:\n";
    // Numbered from 1, as presetIndex reads them back.
    for (int i = 0; i < numFactoryPresets; ++i)
        text << "  " << (i + 1) << "  " << factoryPresets[(size_t) i].name << "\n";
    return text;
}
} // namespace ParameterText
