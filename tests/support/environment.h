// Tests that set environment variables read by the code under test (the
// proxy and certificate variables): the variables are cleared for the
// test and get their outer values back afterwards.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class ClearedVariables {
 public:
  explicit ClearedVariables(std::initializer_list<const char*> names);
  ~ClearedVariables();
  ClearedVariables(const ClearedVariables&) = delete;
  ClearedVariables& operator=(const ClearedVariables&) = delete;

  // Sets one variable for the rest of the test.
  static void set(const char* name, const std::string& value);

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::string> saved_;
};

}  // namespace testsupport
