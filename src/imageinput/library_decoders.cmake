# Decoders backed by libraries from Debian's packages.
#
# Each library comes in as an INTERFACE target dep_<name> wrapping
# pkg-config's imported target. The Windows toolchain file has pkg-config
# answer for static linking (the .pc files' private dependencies included)
# and lets CMake find only static archives, so the same target serves both.
function(kromadot_pkg_dependency name module)
  if(TARGET dep_${name})
    return()
  endif()
  pkg_check_modules(PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(dep_${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep_${name} INTERFACE PkgConfig::PKG_${name})
endfunction()

kromadot_pkg_dependency(spng spng)
kromadot_pkg_dependency(jpeg libjpeg)
kromadot_pkg_dependency(gif libgif)
kromadot_pkg_dependency(webp libwebp)
kromadot_pkg_dependency(webpdemux libwebpdemux)
kromadot_pkg_dependency(tiff libtiff-4)
kromadot_pkg_dependency(openexr OpenEXR)
kromadot_pkg_dependency(zlib zlib)

# decode_<format>.cpp for each format of kind library in formats.cmake.
foreach(format IN LISTS KROMADOT_LIBRARY_FORMATS)
  target_sources(kromadot_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/decode_${format}.cpp)
endforeach()
target_link_libraries(kromadot_core PRIVATE dep_spng dep_jpeg dep_gif dep_webp dep_webpdemux dep_tiff dep_openexr dep_zlib)

