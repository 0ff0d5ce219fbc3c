// A region of a file compiled for more instructions than the program may
// assume, for the one processor feature the file's code is chosen for at
// run time:
//
//   KROMADOT_TARGET_BEGIN("avx2")
//   ... functions that may use AVX2 ...
//   KROMADOT_TARGET_END
//
// Only functions defined in the region are compiled for it. Every header
// must therefore be included before the region begins: an inline function
// of a shared header compiled inside it could carry the wider instructions,
// and the linker may pick that copy for the rest of the program, which then
// fails on a processor without them. What the region defines must be
// internal, but for the entry points that are only called once the
// processor is known to have the feature.
#pragma once

#define KROMADOT_PRAGMA(...) _Pragma(#__VA_ARGS__)

#if defined(__clang__)
#define KROMADOT_TARGET_BEGIN(features) \
    KROMADOT_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define KROMADOT_TARGET_END KROMADOT_PRAGMA(clang attribute pop)
#else
// GCC 12 takes the undefined upper halves of its own AVX-512 intrinsics for
// values that may be used before they are set.
#define KROMADOT_TARGET_BEGIN(features)                                                       \
    KROMADOT_PRAGMA(GCC push_options) KROMADOT_PRAGMA(GCC target(features))                 \
        KROMADOT_PRAGMA(GCC diagnostic push) KROMADOT_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define KROMADOT_TARGET_END KROMADOT_PRAGMA(GCC diagnostic pop) KROMADOT_PRAGMA(GCC pop_options)
#endif
