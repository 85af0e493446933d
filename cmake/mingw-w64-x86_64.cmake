# Cross build of the Windows program (64-bit) with MinGW-w64 on Linux.
# Debian/Ubuntu: apt-get install g++-mingw-w64-x86-64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARI_MINGW_TRIPLET x86_64-w64-mingw32)
# ARI_MINGW_THREADS=posix takes the compilers of the POSIX thread model, whose run-time has the
# std::mutex that GoogleTest needs (the Windows contract tests); the program itself is built with
# the system's default compilers.
if(ARI_MINGW_THREADS)
  set(ARI_MINGW_SUFFIX -${ARI_MINGW_THREADS})
endif()
find_program(CMAKE_C_COMPILER NAMES ${ARI_MINGW_TRIPLET}-gcc${ARI_MINGW_SUFFIX} REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ARI_MINGW_TRIPLET}-g++${ARI_MINGW_SUFFIX} REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ARI_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ARI_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program must start on a Windows machine without MinGW's run-time DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debugging information in DWARF 4, which wine's dbghelp reads: the failure report's traceback
# then names the routines when the program runs under wine.
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")

# Lets CMake run Windows programs of the build (try_run, ctest) under wine when it is there.
find_program(ARI_WINE NAMES wine wine64)
if(ARI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARI_WINE})
endif()
