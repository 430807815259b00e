# What the cross toolchain files share: Debian's cross compiler for
# VANDREL_TRIPLET, the target's libraries, and qemu-VANDREL_QEMU-static to
# run the target's binaries. Included by the file of each architecture,
# which sets those two and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VANDREL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VANDREL_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VANDREL_TRIPLET})

# Headers, libraries and CMake packages from the target's root and the
# multiarch directories; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VANDREL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest, and gtest_discover_tests when it lists the tests, run the target's
# binaries through the emulator. -L / makes them use the target's loader and
# libraries of the multiarch directories (libc6:ARCH, libstdc++6:ARCH), which
# match each other: the cross compiler's copies in /usr/${VANDREL_TRIPLET}
# are an older build of the C library, and a program that loads the loader
# of one with the libc.so.6 of the other hangs at its first fork or thread.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${VANDREL_QEMU}-static;-L;/)
