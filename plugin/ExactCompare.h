#pragma once

#include <functional>

// Whether two floats hold exactly the same value: a change or not, never a tolerance. Spelled
// through std::equal_to so that -Wfloat-equal, which flags a bare ==, stays quiet on purpose.
inline bool exactlyEqual (float a, float b) { return std::equal_to<float>() (a, b); }
