# Decoders backed by libraries from Debian's packages.
#
# Each library comes in as an INTERFACE target dep_<name>. Natively that is
# pkg-config's imported target; a Windows build links the static libraries
# with everything they need (the .pc files' Libs.private).
function(kromadot_pkg_dependency name module)
  if(TARGET dep_${name})
    return()
  endif()
  pkg_check_modules(PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(dep_${name} INTERFACE IMPORTED GLOBAL)
  if(WIN32)
    target_include_directories(dep_${name} SYSTEM INTERFACE ${PKG_${name}_STATIC_INCLUDE_DIRS})
    target_compile_options(dep_${name} INTERFACE ${PKG_${name}_STATIC_CFLAGS_OTHER})
    target_link_options(dep_${name} INTERFACE ${PKG_${name}_STATIC_LDFLAGS})
  else()
    target_link_libraries(dep_${name} INTERFACE PkgConfig::PKG_${name})
  endif()
endfunction()

kromadot_pkg_dependency(spng spng)
kromadot_pkg_dependency(jpeg libjpeg)
kromadot_pkg_dependency(gif libgif)
kromadot_pkg_dependency(webp libwebp)
kromadot_pkg_dependency(webpdemux libwebpdemux)
kromadot_pkg_dependency(tiff libtiff-4)
kromadot_pkg_dependency(openexr OpenEXR)

target_sources(kromadot_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/decode_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_gif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_webp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_qoi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_tiff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_exr.cpp)
target_link_libraries(kromadot_core PRIVATE dep_spng dep_jpeg dep_gif dep_webp dep_webpdemux dep_tiff dep_openexr)

