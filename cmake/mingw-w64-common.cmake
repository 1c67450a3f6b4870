# What the MinGW-w64 toolchains share: Debian's cross compilers of the POSIX thread model
# (the win32 model has no std::mutex), the target's own root for libraries and headers, and
# Wine to run what is built. The including file sets CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CNS_MINGW_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${CNS_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CNS_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${CNS_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CNS_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
