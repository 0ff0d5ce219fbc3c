# The picture formats: one row each. The build reads this list for the
# decoders' sources and declarations, the extension table, the fuzz targets
# and their seed writers, and the decoder tests; tests/docs/format_lists.cmake
# fails the suite when a document leaves a format out.
#
# kromadot_format(<format> <kind> <feed> <name> <document name> <extensions...>)
#   format         decode_<format> in src/imageinput/decode_<format>.cpp,
#                  fuzz_<format> its fuzz target, seeds_<format> in
#                  fuzz/make_seeds.cpp its seeds
#   kind           own: our decoder (own_decoders.cmake), tested in
#                  tests/imageinput/<format>_test.cpp; library: backed by a
#                  library (library_decoders.cmake, tested in
#                  library_decoders_test.cpp); none: recognised, not supported
#   feed           feed when feed_<format> hands the rows on as they are
#                  decoded (see row_feed.hpp), - when it has none
#   name           the format's name in messages
#   document name  the name the documents give it
#   extensions     lower case
# Kept as it is: doc/contract.md, 'The extension rule'.
kromadot_format(png      library feed Png      "PNG"          png apng)
kromadot_format(jpeg     library feed Jpeg     "JPEG"         jpg jpeg jfif)
kromadot_format(gif      library -    Gif      "GIF"          gif)
kromadot_format(webp     library -    WebP     "WebP"         webp)
kromadot_format(pnm      own     -    Pnm      "Netpbm"       pbm pam ppm pgm)
kromadot_format(tiff     library -    Tiff     "TIFF"         tif tiff)
kromadot_format(tga      own     -    Tga      "TGA"          tga)
kromadot_format(dds      own     -    Dds      "DDS"          dds)
kromadot_format(bmp      own     -    Bmp      "BMP"          bmp)
kromadot_format(ico      own     -    Ico      "ICO"          ico)
kromadot_format(hdr      own     -    Hdr      "Radiance HDR" hdr)
kromadot_format(exr      library -    OpenExr  "OpenEXR"      exr)
kromadot_format(farbfeld own     -    Farbfeld "Farbfeld"     ff)
kromadot_format(qoi      library -    Qoi      "QOI"          qoi)
kromadot_format(avif     none    -    Avif     "AVIF"         avif)
kromadot_format(pcx      none    -    Pcx      "PCX"          pcx)
