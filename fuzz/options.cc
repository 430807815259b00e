// Arbitrary command lines (the input split on NUL bytes) against the
// program's options, and the interval text form on every argument.
#include <chrono>
#include <cstring>

#include "config.h"
#include "interval.h"
#include "options.h"
#include "support.h"

namespace {

// The program's own option set, with a token taken from the environment
// as its default: the listing must never show it.
struct ProgramOptions {
  settings config;
  optionSet set;

  ProgramOptions() {
    environmentDefaults environment;
    environment.Token = "secret-token";
    (void)declareOptions(set, config, environment);
  }
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void checkInterval(std::chrono::nanoseconds d) {
  std::string text = formatInterval(d);
  Result<std::chrono::nanoseconds> back = parseInterval(text);
  std::string ns = std::to_string(d.count());
  FUZZ_CHECK(back.has_value(), ns + " -> " + visible(text));
  FUZZ_CHECK(*back == d, ns + " -> " + visible(text) + " -> " + std::to_string(back->count()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = bytesOf(data, size);
  std::vector<std::string> args = size == 0 ? std::vector<std::string>{} : splitNul(input);

  ProgramOptions o;
  const std::string listing = o.set.listing();
  auto rest = o.set.parse(args);
  // The listing shows declared defaults, never parsed values.
  FUZZ_CHECK(o.set.listing() == listing);
  FUZZ_CHECK(listing.find("secret-token") == std::string::npos);

  if (rest) {
    // What is left is the tail of the arguments, unchanged.
    FUZZ_CHECK(rest->size() <= args.size());
    size_t start = args.size() - rest->size();
    for (size_t i = 0; i < rest->size(); i++)
      FUZZ_CHECK((*rest)[i] == args[start + i], visible(input));
    // Parsing stops only at a non-option, at "-" alone, or after "--".
    if (!rest->empty()) {
      const std::string& first = rest->front();
      bool option = first.size() >= 2 && first[0] == '-';
      FUZZ_CHECK(!option || (start > 0 && args[start - 1] == "--"), visible(input));
    }
  } else {
    const std::string& line = rest.error().Line;
    bool known =
        line.empty() || startsWith(line, "flag provided but not defined: -") ||
        startsWith(line, "flag needs an argument: -") || startsWith(line, "invalid value \"") ||
        startsWith(line, "invalid boolean value \"") || startsWith(line, "bad flag syntax: ");
    FUZZ_CHECK(known, visible(line));
  }

  for (const std::string& arg : args) {
    Result<std::chrono::nanoseconds> ns = parseInterval(arg);
    if (ns) checkInterval(*ns);
  }
  // Any count of nanoseconds survives its text form.
  if (size >= sizeof(int64_t)) {
    int64_t ns;
    std::memcpy(&ns, data, sizeof ns);
    checkInterval(std::chrono::nanoseconds(ns));
  }
  return 0;
}
