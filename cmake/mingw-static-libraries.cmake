# Read after CMake's own Windows-GNU rules, which would prefer DLL import
# libraries (libz.dll.a beside libz.a in the MinGW sysroot): only static
# archives may be found.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
