# The floating-point rules of everything the build compiles (JUCE's modules included): every rounding
# happens where the formulas say, so that the engine's output is the same bit for bit in every build and
# on every machine. Nothing is fused into multiply-adds (GCC fuses by default on 64-bit ARM, and on x86
# wherever FMA is enabled) and no fast-math. This covers what feeds the engine too: JUCE's parameters
# turn host values into the engine's units (NormalisableRange), and the renderer's file reading and writing.
add_compile_options(-ffp-contract=off -fno-fast-math)
