// Running the tests of a cross build under a user-mode emulator
// (tools/cross-test sets VANDREL_EMULATED=qemu). The emulator runs the
// target's instructions on the build machine's kernel: it needs address
// space of its own, and every instruction costs several of the host's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// Whether the tests run under an emulator: VANDREL_EMULATED is set and not
// empty.
bool underEmulation();

// The emulator's settings in this process's environment (QEMU_*), which a
// child started with an environment of its own must get too, or the
// target's binary it runs would be emulated differently. Empty when not
// emulated.
std::vector<std::string> emulatorEnvironment();

}  // namespace testsupport

// Skips the current test under an emulator, with the reason in the output.
#define VANDREL_SKIP_UNDER_EMULATION(reason)                                              \
  do {                                                                                    \
    if (::testsupport::underEmulation()) GTEST_SKIP() << "under emulation: " << (reason); \
  } while (0)
