// Writes the parameter table for scripts and tests that are not C++:
//   gnarlbox-parameters FILE
// A header line, then one tab-separated line per parameter in host order.
#include "Parameters.h"

#include <cstdio>

namespace
{
// A kind outside the four cases gives an empty field, so its row still has the same number of
// columns.
const char* kindName (ParameterKind kind)
{
    switch (kind)
    {
        case ParameterKind::continuous:
            return "continuous";
        case ParameterKind::toggle:
            return "toggle";
        case ParameterKind::choice:
            return "choice";
        case ParameterKind::midiCode:
            return "midiCode";
    }
    return "";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: gnarlbox-parameters FILE\n", stderr);
        return 2;
    }

    auto* file = std::fopen (argv[1], "w");
    if (file == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }

    std::fputs ("index\tid\tname\tkind\tminimum\tmaximum\tdefault\tmomentary\tlabels\n", file);
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& p = parameterTable[i];
        // Nine significant digits are enough to read a float back as the same value. The row so
        // far ends in a tab, so the labels column is there even when it stays empty.
        std::fprintf (file,
                      "%zu\t%s\t%s\t%s\t%.9g\t%.9g\t%.9g\t%d\t",
                      i,
                      p.id,
                      p.name,
                      kindName (p.kind),
                      (double) p.minimum,
                      (double) p.maximum,
                      (double) p.defaultValue,
                      p.momentary ? 1 : 0);
        // All choice parameters get the same labels, modeNames joined by commas. One with other
        // labels would need its own list here.
        if (p.kind == ParameterKind::choice)
            for (size_t m = 0; m < modeNames.size(); ++m)
                std::fprintf (file, "%s%s", m == 0 ? "" : ",", modeNames[m]);
        std::fputs ("\n", file);
    }

    // The error flag has to be read while the stream is open. The close runs whatever the flag
    // says, and its own result counts too, since buffered text may reach the disk only then.
    const auto failed = std::ferror (file) != 0;
    if (std::fclose (file) != 0 || failed)
    {
        std::perror (argv[1]);
        return 1;
    }
    return 0;
}
