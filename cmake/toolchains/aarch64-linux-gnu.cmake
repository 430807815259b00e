# Cross build for aarch64-linux-gnu with Debian's cross compiler (crossbuild-essential-*)
# and the target's development packages (tools/install-deps --cross). The
# test binaries run under qemu-aarch64-static, which ctest and
# gtest_discover_tests use as the emulator. tools/cross-test uses this file:
#
#   cmake -S . -B build-ARCH -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VANDREL_TRIPLET aarch64-linux-gnu)
set(VANDREL_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
