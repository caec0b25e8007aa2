#pragma once

#include <functional>

// Exactly the same value (a change or not), not a tolerance; spelled so that -Wfloat-equal
// stays quiet where an exact comparison is what is meant.
inline bool exactlyEqual (float a, float b) { return std::equal_to<float>() (a, b); }
