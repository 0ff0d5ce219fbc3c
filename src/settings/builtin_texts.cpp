#include "settings/settings.hpp"

namespace kromadot {

// Kept as it is: doc/contract.md, 'The built-in texts'.
// Byte for byte as shipped: 715 bytes, a space after each entry's comma, no
// final line feed. The tests pin the size, so an edit here is noticed.
const std::string_view builtin_palette_text =
    "palette = [\n"
    "    [  0,   0,   0], \n"
    "    [ 29,  43,  83], \n"
    "    [126,  37,  83], \n"
    "    [  0, 135,  81], \n"
    "    [171,  82,  54], \n"
    "    [ 95,  87,  79], \n"
    "    [194, 195, 199], \n"
    "    [255, 241, 232], \n"
    "    [255,   0,  77], \n"
    "    [255, 163,   0], \n"
    "    [255, 236,  39], \n"
    "    [  0, 228,  54], \n"
    "    [ 41, 173, 255], \n"
    "    [131, 118, 156], \n"
    "    [255, 119, 168], \n"
    "    [255, 204, 170], \n"
    "    [ 28,  94, 172], \n"
    "    [  0, 165, 161], \n"
    "    [117,  78, 151], \n"
    "    [ 18,  83,  89], \n"
    "    [116,  47,  41], \n"
    "    [ 73,  45,  56], \n"
    "    [162, 136, 121], \n"
    "    [255, 172, 197], \n"
    "    [195,   0,  76], \n"
    "    [235, 107,   0], \n"
    "    [144, 236,  66], \n"
    "    [  0, 178,  81], \n"
    "    [100, 223, 246], \n"
    "    [189, 154, 223], \n"
    "    [228,  13, 171], \n"
    "    [255, 133, 109]\n"
    "]";

const std::string_view builtin_kernel_text =
    "offsets = [\n"
    "    [ 1, 0, 0.4375],\n"
    "    [-1, 1, 0.1875],\n"
    "    [ 0, 1, 0.3125],\n"
    "    [ 1, 1, 0.0625]\n"
    "]\n";

}  // namespace kromadot
