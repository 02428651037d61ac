# Cross build for the unit's own platform: 32-bit ARM Linux, hard-float
# (Debian's arm-linux-gnueabihf toolchain).  Test programs run under qemu-arm
# user emulation: ctest and gtest_discover_tests start them through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
#
# The armhf -dev packages are Debian multiarch packages: their libraries are
# in /usr/lib/arm-linux-gnueabihf, their headers (and arch-independent
# headers such as SimpleIni's) in /usr/include.  The emulator finds the
# armhf loader and libc in the same multiarch folders, so it needs no -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QXSM_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QXSM_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QXSM_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QXSM_CROSS_TRIPLE})
# The Debian architecture of the packages made from this build (cmake/Package.cmake).
set(QXSM_DEB_ARCH armhf)

# 64-bit file offsets and inode numbers in the 32-bit C library calls
# (stat, readdir, lseek): without them a call fails with EOVERFLOW as soon as
# the file system hands out a number wider than 32 bits -- a large inode
# number on a network or btrfs volume, or any directory offset of a 64-bit
# kernel, which is what the code meets under emulation.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
# -Wno-psabi: GCC notes on every std::vector<T>::iterator passed by value
# that its ARM calling convention changed in GCC 7.1; everything here is
# built by one compiler, so the note says nothing about this code.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")

# find_library and find_package look in <prefix>/lib/arm-linux-gnueabihf,
# never in the build machine's own multiarch folder; find_path finds the
# headers in /usr/include; programs (pkg-config, the emulator) are the build
# machine's.
find_program(QXSM_QEMU_ARM qemu-arm)
if(NOT QXSM_QEMU_ARM)
  message(FATAL_ERROR "armhf.cmake: qemu-arm not found (scripts/setup-armhf.sh installs qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QXSM_QEMU_ARM})
