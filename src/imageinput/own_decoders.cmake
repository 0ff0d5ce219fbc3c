# Decoders of our own, written from the formats' published descriptions.
target_sources(kromadot_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/buffered_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_farbfeld.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_pnm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_tga.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_ico.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_dds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decode_hdr.cpp
)
