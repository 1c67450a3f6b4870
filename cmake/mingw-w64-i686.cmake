# Cross-building the 32-bit Windows DLLs with MinGW-w64 on Linux; tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
