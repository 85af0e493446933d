# Cross build of ari-fit for 64-bit ARM Linux (aarch64), linked statically so that it runs under
# user-mode emulation (qemu-aarch64) on an x86-64 machine without ARM libraries.
# Debian/Ubuntu: apt-get install g++-aarch64-linux-gnu qemu-user
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ARI_AARCH64_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${ARI_AARCH64_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ARI_AARCH64_TRIPLET}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ARI_AARCH64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No shared libraries at run time: the emulator then needs no ARM system folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CMake run the build's programs (try_run, ctest) under the emulator when it is there.
find_program(ARI_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(ARI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARI_QEMU_AARCH64})
endif()
