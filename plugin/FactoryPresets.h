#pragma once

// Names of the factory presets, in the order of FuzzProcessor::preset's indices 0..5.
inline constexpr const char* factoryPresetNames[] = {
    "Thick skin", "Ripped speaker", "Shortwave fever", "Insect parliament", "Power failure", "Subterranean",
};
