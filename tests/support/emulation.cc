#include "support/emulation.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

bool underEmulation() {
  const char* v = std::getenv("VANDREL_EMULATED");
  return v != nullptr && *v != '\0';
}

std::vector<std::string> emulatorEnvironment() {
  std::vector<std::string> out;
  if (!underEmulation()) return out;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QEMU_", 5) == 0) out.emplace_back(*e);
  }
  return out;
}

}  // namespace testsupport
