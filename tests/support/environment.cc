#include "support/environment.h"

#include <stdlib.h>

namespace testsupport {

ClearedVariables::ClearedVariables(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    names_.emplace_back(name);
    if (const char* v = std::getenv(name)) saved_[name] = v;
    unsetenv(name);
  }
}

ClearedVariables::~ClearedVariables() {
  for (const std::string& name : names_) {
    unsetenv(name.c_str());
    if (auto it = saved_.find(name); it != saved_.end())
      setenv(name.c_str(), it->second.c_str(), 1);
  }
}

void ClearedVariables::set(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

}  // namespace testsupport
