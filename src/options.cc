// Our own option parser: no Debian library parses options, words its error
// lines and lays out its listing with exactly these rules.
#include "options.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "interval.h"
#include "quote.h"

namespace {

// Gathers several lambdas into one object whose call operators overload each other, so that
// std::visit runs the one matching the kind an option holds. A kind added to the variant without a
// lambda here fails to compile.
template <class... F>
struct overload : F... {
  using F::operator()...;
};
template <class... F>
overload(F...) -> overload<F...>;

// An empty line is how a request for help is told from an error, so an error has to pass some
// text.
std::unexpected<parseFailure> failure(std::string line) {
  return std::unexpected<parseFailure>(parseFailure{std::move(line)});
}

}  // namespace

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

// Plain decimal digits within int64_t; "0" is the one value that may start
// with a zero, so that nobody takes 010 for an octal eight.
std::optional<int64_t> parseInt(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  // The upper bound keeps the number within int64_t, so the cast below cannot change it.
  std::optional<uint64_t> n = decimalASCII(s, INT64_MAX);
  if (!n) return std::nullopt;
  return static_cast<int64_t>(*n);
}

// The default is copied to the caller's variable before it is moved into the entry; the other
// order would leave the variable with a moved-from string. Declaring a name again replaces its
// earlier entry. The pointer is kept, so the variable must outlive later calls of parse().
void optionSet::addText(std::string name, std::string* value, std::string defaultValue,
                        std::string help, bool hideDefault) {
  *value = defaultValue;
  options_.insert_or_assign(
      std::move(name),
      optionEntry{textOption{value, std::move(defaultValue), hideDefault}, std::move(help)});
}

void optionSet::addInterval(std::string name, std::chrono::nanoseconds* value,
                            std::chrono::nanoseconds defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name),
                            optionEntry{intervalOption{value, defaultValue}, std::move(help)});
}

void optionSet::addInt(std::string name, int64_t* value, int64_t defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name),
                            optionEntry{intOption{value, defaultValue}, std::move(help)});
}

void optionSet::addBool(std::string name, bool* value, bool defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name),
                            optionEntry{boolOption{value, defaultValue}, std::move(help)});
}

// Values are stored as the arguments are read: a failure leaves the options before it already set,
// and of an option given twice the last value stays. With an integer option n, the arguments -n 5
// x set it to 5 and return x alone.
std::expected<std::vector<std::string>, parseFailure> optionSet::parse(
    const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // "-" alone and anything not starting with '-' are the first address.
    if (arg.size() < 2 || arg[0] != '-') break;
    // One dash or two mean the same: -n and --n name one option.
    size_t dashes = arg[1] == '-' ? 2 : 1;
    // Tested before the name is, since the name left after these two dashes is empty and would be
    // refused as bad syntax.
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    ++i;

    std::optional<std::string_view> attached;
    // Only the first '=' splits, so -a=b=c gives a the value b=c. An attached value may be empty,
    // as in -a=, which differs from having none.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto found = options_.find(std::string(name));
    if (found == options_.end()) {
      // Help is looked for only after the lookup failed, so a declared option called h or help
      // takes precedence.
      if (name == "h" || name == "help") return failure("");
      return failure("flag provided but not defined: -" + std::string(name));
    }

    std::string_view value;
    bool isBool = std::holds_alternative<boolOption>(found->second.Kind);
    if (attached) {
      value = *attached;
    } else if (isBool) {
      // An on/off option does not take the next argument: in -v false, v is turned on and false
      // becomes the first argument left over. Turning it off takes -v=false.
      value = "true";
    } else if (i < args.size()) {
      // The next argument is the value whatever it looks like: -n -5 hands -5 to n, which parseInt
      // is then to judge.
      value = args[i++];
    } else {
      return failure("flag needs an argument: -" + std::string(name));
    }

    // Stores what the value parsed to, or gives the error line, which
    // names the option after `flag`.
    auto store = [&](auto* target, const auto& parsed, std::string_view what,
                     std::string_view flag) -> std::optional<std::string> {
      // The target is written only once the value has parsed, so a bad one leaves the variable as
      // it was.
      if (!parsed) {
        return std::string(what) + " " + quote(value) + " for " + std::string(flag) +
               std::string(name) + ": parse error";
      }
      *target = *parsed;
      return std::nullopt;
    };
    // std::visit needs one return type from all the lambdas; the text one spells it out, as a bare
    // nullopt would give it another.
    auto error =
        std::visit(overload{
                       [&](textOption& t) -> std::optional<std::string> {
                         *t.Value = std::string(value);
                         return std::nullopt;
                       },
                       [&](intervalOption& d) {
                         return store(d.Value, parseInterval(value), "invalid value", "flag -");
                       },
                       [&](intOption& n) {
                         return store(n.Value, parseInt(value), "invalid value", "flag -");
                       },
                       [&](boolOption& b) {
                         return store(b.Value, parseBool(value), "invalid boolean value", "-");
                       },
                   },
                   found->second.Kind);
    if (error) return failure(std::move(*error));
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

std::string optionSet::listing() const {
  std::string out;
  for (const auto& [name, option] : options_) {
    out += "  -" + name;
    std::string shownDefault;
    std::visit(overload{
                   [&](const textOption& t) {
                     out += " string";
                     // An empty shownDefault means that none is printed, which is why an empty
                     // text, like a zero or an off below, goes unmentioned.
                     if (!t.HideDefault && !t.DefaultValue.empty())
                       shownDefault = quote(t.DefaultValue);
                   },
                   [&](const intervalOption& d) {
                     out += " duration";
                     if (d.DefaultValue != std::chrono::nanoseconds::zero()) {
                       shownDefault = formatInterval(d.DefaultValue);
                     }
                   },
                   [&](const intOption& n) {
                     out += " int";
                     if (n.DefaultValue != 0) shownDefault = std::to_string(n.DefaultValue);
                   },
                   [&](const boolOption& b) {
                     // No kind word is added, as the option stands without a value. A number n
                     // with default 5 reads "-n int", then its help and "(default 5)".
                     if (b.DefaultValue) shownDefault = "true";
                   },
               },
               option.Kind);
    out += "\n    \t" + option.Help;
    if (!shownDefault.empty()) out += " (default " + shownDefault + ")";
    out += '\n';
  }
  return out;
}
