#pragma once

#include "FuzzEngine.h"

#include <array>
#include <cstdint>
#include <string_view>

// Every parameter of the plug-in, once: the processor's layout, its control snapshot, the
// editor, the renderer's help, the host-side metadata and the tests all read this table.
enum class ParameterKind
{
    continuous, // a float in its own units
    toggle,     // on above 0.5
    choice,     // an index into modeNames
    midiCode    // -1 none, 0..127 a controller, 128..255 a note + 128
};

// Where a parameter goes in the engine's control snapshot, if anywhere.
struct ControlField
{
    float FuzzEngine::Controls::*real = nullptr;
    bool FuzzEngine::Controls::*flag = nullptr;
    int32_t FuzzEngine::Controls::*whole = nullptr;
};

struct ParameterInfo
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum, maximum, defaultValue; // own units: output in dB, mode an index, MIDI codes
    bool momentary;                       // never stored or restored as on
    int tableIndex;                       // position in the processor's ID table
    ControlField field;
};

namespace parameterTableDetail
{
using C = FuzzEngine::Controls;
using K = ParameterKind;
constexpr ControlField real (float C::*f) { return { f, nullptr, nullptr }; }
constexpr ControlField flag (bool C::*f) { return { nullptr, f, nullptr }; }
constexpr ControlField whole (int32_t C::*f) { return { nullptr, nullptr, f }; }
constexpr ControlField none {};
} // namespace parameterTableDetail

// In host order: the order of the host's parameter list and of the LV2 control ports.
inline constexpr std::array<ParameterInfo, 23> parameterTable = []
{
    using namespace parameterTableDetail;
    using C = FuzzEngine::Controls;
    return std::array<ParameterInfo, 23> { {
        { "x", "X / Tear", K::continuous, 0.0f, 1.0f, 0.25f, false, 0, real (&C::x) },
        { "y", "Y / Instability", K::continuous, 0.0f, 1.0f, 0.25f, false, 1, real (&C::y) },
        { "fuzz", "Fuzz", K::continuous, 0.0f, 1.0f, 0.55f, false, 2, real (&C::fuzz) },
        { "starve", "Starve", K::continuous, 0.0f, 1.0f, 0.3f, false, 3, real (&C::starve) },
        { "gate", "Gate", K::continuous, 0.0f, 1.0f, 0.2f, false, 4, real (&C::gate) },
        { "howl", "Howl", K::continuous, 0.0f, 1.0f, 0.3f, false, 5, real (&C::howl) },
        { "sub", "Sub", K::continuous, 0.0f, 1.0f, 0.1f, false, 6, real (&C::sub) },
        { "motion", "Motion", K::continuous, 0.0f, 1.0f, 0.25f, false, 7, real (&C::motion) },
        { "mix", "Mix", K::continuous, 0.0f, 1.0f, 1.0f, false, 8, real (&C::mix) },
        { "output", "Output dB", K::continuous, -24.0f, 0.0f, -9.0f, false, 9, real (&C::output) },
        { "engage", "Engage / Touch", K::toggle, 0.0f, 1.0f, 0.0f, true, 10, flag (&C::engage) },
        { "latch", "Latch", K::toggle, 0.0f, 1.0f, 0.0f, false, 11, none },
        { "free", "Free Run", K::toggle, 0.0f, 1.0f, 0.0f, false, 12, flag (&C::free) },
        { "invert", "Invert Touch", K::toggle, 0.0f, 1.0f, 0.0f, false, 13, none },
        { "dive", "Dive", K::toggle, 0.0f, 1.0f, 0.0f, true, 15, flag (&C::dive) },
        { "panic", "Kill", K::toggle, 0.0f, 1.0f, 0.0f, true, 16, none },
        { "roam", "Roam", K::toggle, 0.0f, 1.0f, 0.0f, false, 17, flag (&C::roam) },
        { "mode", "Creature", K::choice, 0.0f, 3.0f, 0.0f, false, 14, whole (&C::mode) },
        { "ccX", "ccX", K::midiCode, -1.0f, 127.0f, -1.0f, false, 18, none },
        { "ccY", "ccY", K::midiCode, -1.0f, 127.0f, -1.0f, false, 19, none },
        { "ccTouch", "ccTouch", K::midiCode, -1.0f, 255.0f, -1.0f, false, 20, none },
        { "ccDive", "ccDive", K::midiCode, -1.0f, 255.0f, -1.0f, false, 21, none },
        { "ccPanic", "ccPanic", K::midiCode, -1.0f, 255.0f, -1.0f, false, 22, none },
    } };
}();

inline constexpr int numParameters = (int) parameterTable.size();

// The names of the mode choice, by index.
inline constexpr std::array<const char*, 4> modeNames { "Velcro", "Radio", "Swarm", "Blackout" };

// The five learnable MIDI assignments, in learn-slot order 1..5 (X, Y, TOUCH, DIVE, KILL).
inline constexpr std::array<const char*, 5> assignmentIds { "ccX", "ccY", "ccTouch", "ccDive", "ccPanic" };

// The one rule for a switch's raw value.
inline bool isOn (float rawValue) { return rawValue > 0.5f; }

// nullptr for an ID that names no parameter.
const ParameterInfo* findParameter (std::string_view id);

// A factory preset sets the ten continuous controls (x .. output, in ID-table order) and the mode.
struct FactoryPreset
{
    const char* name;
    std::array<float, 10> values;
    int mode;
};

inline constexpr std::array<FactoryPreset, 6> factoryPresets { {
    { "Thick skin", { 0.15f, 0.10f, 0.70f, 0.25f, 0.20f, 0.05f, 0.10f, 0.05f, 1.00f, -9.0f }, 0 },
    { "Ripped speaker", { 0.72f, 0.25f, 0.80f, 0.75f, 0.50f, 0.30f, 0.20f, 0.35f, 1.00f, -12.0f }, 0 },
    { "Shortwave fever", { 0.40f, 0.78f, 0.65f, 0.55f, 0.15f, 0.80f, 0.05f, 0.45f, 0.90f, -12.0f }, 1 },
    { "Insect parliament", { 0.55f, 0.46f, 0.60f, 0.35f, 0.15f, 0.65f, 0.45f, 0.70f, 0.90f, -10.0f }, 2 },
    { "Power failure", { 0.90f, 0.75f, 0.85f, 0.70f, 0.20f, 0.50f, 0.30f, 0.80f, 1.00f, -12.0f }, 3 },
    { "Subterranean", { 0.20f, 0.20f, 0.50f, 0.20f, 0.10f, 0.40f, 0.80f, 0.20f, 0.85f, -9.0f }, 2 },
} };

inline constexpr int numFactoryPresets = (int) factoryPresets.size();
