// What every file of vector loops (dither_sse2.cpp, dither_avx2.cpp,
// dither_avx512.cpp) includes first: every header the loops use, so that all
// of them are compiled before the file's target region begins
// (common/target_region.hpp says why), and the region's macros. The loop
// headers include this one and each other only; a header they come to need
// is added here.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/target_region.hpp"
#include "common/types.hpp"
#include "reduce/band_pace.hpp"
#include "reduce/bayer_matrix.hpp"
#include "reduce/color_search.hpp"
#include "reduce/dithering.hpp"
#include "reduce/instruction_sets.hpp"
#include "reduce/palette_search.hpp"
#include "reduce/pixel_math.hpp"
#include "reduce/reduce.hpp"
