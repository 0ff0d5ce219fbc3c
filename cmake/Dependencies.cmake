# Third-party libraries. On Linux they come from Debian's -dev packages; the
# Windows cross build finds static copies in its prefix (CMAKE_FIND_ROOT_PATH).
find_package(PkgConfig REQUIRED)

# toml++ is used header-only, so the Windows build needs nothing but its headers.
find_path(TOMLPP_INCLUDE_DIR NAMES toml++/toml.h REQUIRED)
add_library(dep_tomlpp INTERFACE)
target_include_directories(dep_tomlpp SYSTEM INTERFACE ${TOMLPP_INCLUDE_DIR})
target_compile_definitions(dep_tomlpp INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0 TOML_ENABLE_FORMATTERS=0)
