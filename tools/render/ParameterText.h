#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>

// Parameters and presets as the command line names them, from the parameter table: a value in the
// parameter's own units from its text, and the help's list of what each takes.
namespace ParameterText
{
// A plain decimal number ("-6", "0.25", "1e-3"), nothing else: no hexadecimal, no words, no trailing text.
std::optional<double> number (const juce::String& text);

// The value --set gives the parameter: a number within its range (whole where it must be), a mode by
// name, on or off. Throws RenderFailure saying what the parameter takes.
float value (const ParameterInfo& parameter, const juce::String& text);

// Index 0..5 of a factory preset named by its number 1-6 or its name; throws RenderFailure.
int presetIndex (const juce::String& text);

// Every parameter ID, in the order the help lists them.
juce::String ids();

// The help's lists of parameters and presets.
juce::String help();
} // namespace ParameterText
