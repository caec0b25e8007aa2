#include "Parameters.h"

namespace
{
// The ID table holds every parameter once, and a preset's ten values are the first ten of it.
constexpr bool tableIsConsistent()
{
    std::array<int, numParameters> seen {};
    for (const auto& p : parameterTable)
    {
        if (p.tableIndex < 0 || p.tableIndex >= numParameters || seen[(size_t) p.tableIndex]++ != 0)
            return false;
        if ((p.tableIndex < 10) != (p.kind == ParameterKind::continuous))
            return false;
    }
    return true;
}
static_assert (tableIsConsistent());
} // namespace

const ParameterInfo* findParameter (std::string_view id)
{
    for (const auto& p : parameterTable)
        if (id == p.id)
            return &p;
    return nullptr;
}
