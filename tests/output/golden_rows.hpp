// Golden rows: tiny plain-text pictures (tests/output/golden/*.ppm, each
// saying in its header what it is for) and their userdata texts, worked out
// by hand from the palette, the kernel and the Bayer matrix and written here
// as literal strings: nothing computes them with the code under test.
// golden_rows_test.cpp checks the library and the program against them;
// kromadot_golden_text hands them to the scripts that check the Windows
// program and the packages.
#pragma once

namespace kromadot::testing {

struct GoldenRow {
    const char* file;
    const char* diffused;  // kromadot <picture>
    const char* bayer;     // kromadot <picture> b
};

// Palette indices in hex, two digits a pixel, rows one after the other.
const GoldenRow golden_rows[] = {
    // Entry 31 as it is; Bayer's -32 at (0, 0) still leaves it nearest.
    {"exact_1x1.ppm", "userdata(\"u8\", 1, 1, \"1f\")", "userdata(\"u8\", 1, 1, \"1f\")"},
    // A single row carries no error: the exact colours come back. Bayer's
    // first row: entry 7 at -32 becomes entry 6, entry 19 at -24 clamps its red
    // to 0 and becomes entry 1, entry 8 at -30 becomes entry 24.
    {"palette_row_8x1.ppm", "userdata(\"u8\", 8, 1, \"0700131a08111e0c\")",
     "userdata(\"u8\", 8, 1, \"0600011a18111e0c\")"},
    // A single column carries no error either; grey 52 is nearest entry 21.
    // Bayer's first column (-32, +16, -20, +28, -29, +19, -17, +31) gives
    // greys 20, 68, 32, 80, 23, 71, 35, 83: entries 0, 21, 21, 5, 0, 5, 21, 5.
    {"grey_column_1x8.ppm", "userdata(\"u8\", 1, 8, \"1515151515151515\")",
     "userdata(\"u8\", 1, 8, \"0015150500051505\")"},
    // (245, 135, 0): entries 9 and 25 at 884, equal keys, 9 wins.
    // (100, 46, 70): entries 2 and 21 at 926, keys 16 and 9, 21 wins.
    // (125, 45, 125): entries 2 and 18 at 1829, hue -60 keeps 2 (key 784).
    // (133, 124, 125): entries 13 and 22 at 1001, hue -6 picks 22 (key 784).
    // (55, 130, 118): entries 3 and 19 at 4419, equal keys, 3 wins.
    // (181, 117, 83), Bayer at (4, 1): entries 4 and 22 at 2166, 22 wins.
    {"ties_5x2.ppm", "userdata(\"u8\", 5, 2, \"16091502160302021004\")",
     "userdata(\"u8\", 5, 2, \"16091512050d15020316\")"},
    // Interior pixels see (0, 10, -26), (245, 142, -20), (224, 36, 59),
    // (99, 49, 76), (246, 260, 242) and (225, 53, 58) after the error of
    // their neighbours; (1, 2) and (3, 2) become 2 and 4 where their own
    // colours alone would give 21 and 24. Edges keep their own colours.
    {"mixed_5x4.ppm", "userdata(\"u8\", 5, 4, \"180d0d001b0d0009180902020704150b081b0015\")",
     "userdata(\"u8\", 5, 4, \"180d05001b160009180902020718150b08110005\")"},
};

}  // namespace kromadot::testing
