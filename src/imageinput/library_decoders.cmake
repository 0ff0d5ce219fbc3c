# Decoders backed by libraries from Debian's packages.
target_sources(kromadot_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pending_library_decoders.cpp)
