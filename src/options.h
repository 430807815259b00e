// Our own option parser: no Debian library parses options, words its error
// lines and lays out its listing with exactly these rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// An on/off value as the options read it: 1 t T TRUE true True are on,
// 0 f F FALSE false False off; anything else is none.
std::optional<bool> parseBool(std::string_view s);

// An integer option's value: plain decimal digits within int64_t, no sign,
// no base prefix, no leading zero (other than "0" itself).
std::optional<int64_t> parseInt(std::string_view s);

// Why parsing stopped. `line` is the error line to show before the usage
// text (without a newline); it is empty when help was asked for.
struct parseFailure {
  std::string Line;
};

// A set of named options of four kinds: text, interval, integer and on/off. Each
// option writes to a variable of the caller's, which is set to the default
// when the option is declared and then to the values found by parse().
class optionSet {
 public:
  // hideDefault keeps the default out of the listing (for secrets).
  void addText(std::string name, std::string* value, std::string defaultValue, std::string help,
               bool hideDefault = false);
  void addInterval(std::string name, std::chrono::nanoseconds* value,
                   std::chrono::nanoseconds defaultValue, std::string help);
  // An integer is written in plain decimal digits: no sign, no base prefix,
  // no leading zero, at most the largest int64_t.
  void addInt(std::string name, int64_t* value, int64_t defaultValue, std::string help);
  void addBool(std::string name, bool* value, bool defaultValue, std::string help);

  // Parses the arguments (without the program name) and sets the values of
  // the options given. Returns the arguments left after the options.
  std::expected<std::vector<std::string>, parseFailure> parse(const std::vector<std::string>& args);

  // The options in byte order of their names, two lines each: the name and
  // kind, then the help text and the declared default where one is shown.
  std::string listing() const;

 private:
  struct textOption {
    std::string* Value;
    std::string DefaultValue;
    bool HideDefault;
  };
  struct intervalOption {
    std::chrono::nanoseconds* Value;
    std::chrono::nanoseconds DefaultValue;
  };
  struct intOption {
    int64_t* Value;
    int64_t DefaultValue;
  };
  struct boolOption {
    bool* Value;
    bool DefaultValue;
  };
  struct optionEntry {
    std::variant<textOption, intervalOption, intOption, boolOption> Kind;
    std::string Help;
  };

  std::map<std::string, optionEntry> options_;
};
