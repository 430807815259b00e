# Cross build for arm-linux-gnueabihf with Debian's cross compiler (crossbuild-essential-*)
# and the target's development packages (tools/install-deps --cross). The
# test binaries run under qemu-arm-static, which ctest and
# gtest_discover_tests use as the emulator. tools/cross-test uses this file:
#
#   cmake -S . -B build-ARCH -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VANDREL_TRIPLET arm-linux-gnueabihf)
set(VANDREL_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
