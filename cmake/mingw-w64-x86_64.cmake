# Cross build of the Windows program (64-bit) with MinGW-w64 on Linux.
# Debian/Ubuntu: apt-get install g++-mingw-w64-x86-64
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARI_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ARI_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ARI_MINGW_TRIPLET}-g++ REQUIRED)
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
