// The pixel loops of each instruction set as one record of entry points,
// and which of them this program runs. The record of each set is built in
// its own file (dither_portable.cpp, dither_sse2.cpp, dither_avx2.cpp,
// dither_avx512.cpp); CMake compiles the x86-64 ones only for x86-64, and
// the table of which records this build has is chosen likewise
// (loop_table_x86_64.cpp, loop_table_portable.cpp). Each set is looked up
// once: whether the processor runs it does not change while the program
// does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/types.hpp"
#include "reduce/reduce.hpp"

namespace kromadot {

struct PreparedPalette;
struct DiffusionPlan;

enum class InstructionSet {
    portable,  // plain C++: processors without the x86-64 vector instructions
    sse2,      // SSE2, which every x86-64 processor has
    avx2,      // AVX2, chosen at run time where the processor has it
    avx512,    // AVX-512 F, BW, VL and VNNI, chosen at run time likewise
};

inline constexpr std::size_t instruction_set_count = static_cast<std::size_t>(InstructionSet::avx512) + 1;

// The entry points of one instruction set's loops (dithering.hpp says what
// each must do).
struct DitherLoops {
    // One pixel's palette entry, found with the palette laid out for the set.
    std::size_t (*nearest_index)(const PreparedPalette& palette, PaletteColor pixel);
    // Error diffusion; loops that can visit bands as a chain on several
    // threads do so on `threads` of them when that is at least 1 (the
    // portable ones take one always).
    void (*diffuse)(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                    const DiffusionPlan& plan, RgbRaster& result, std::uint32_t threads, const RowFlow& flow);
    // Ordered dithering; in bands of rows on `threads` threads likewise.
    void (*bayer)(const RgbRaster& source, const ConversionJob& job, const PreparedPalette& palette,
                  RgbRaster& result, std::uint32_t threads, const RowFlow& flow);
};

// Each set's record, by the set's position in InstructionSet; null where
// this build has no such loops or the processor cannot run them.
using LoopTable = std::array<const DitherLoops*, instruction_set_count>;
[[nodiscard]] LoopTable runnable_loops();

// The loops of `instruction_set`, which must be available.
[[nodiscard]] const DitherLoops& loops_for(InstructionSet instruction_set);

// The instruction sets whose loops the program has and runs here. Portable
// ones are available everywhere, but never the best where vector ones are:
// there they only serve as the others' yardstick in the tests.
[[nodiscard]] bool instruction_set_available(InstructionSet instruction_set);
[[nodiscard]] InstructionSet best_instruction_set();

}  // namespace kromadot
