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

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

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
  std::optional<uint64_t> n = decimalASCII(s, INT64_MAX);
  if (!n) return std::nullopt;
  return static_cast<int64_t>(*n);
}

std::unexpected<ParseFailure> failure(std::string line) {
  return std::unexpected<ParseFailure>(ParseFailure{std::move(line)});
}

}  // namespace

void OptionSet::addText(std::string name, std::string* value, std::string defaultValue,
                        std::string help, bool hideDefault) {
  *value = defaultValue;
  options_.insert_or_assign(
      std::move(name), Option{Text{value, std::move(defaultValue), hideDefault}, std::move(help)});
}

void OptionSet::addInterval(std::string name, std::chrono::nanoseconds* value,
                            std::chrono::nanoseconds defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name),
                            Option{Interval{value, defaultValue}, std::move(help)});
}

void OptionSet::addInt(std::string name, int64_t* value, int64_t defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name), Option{Int{value, defaultValue}, std::move(help)});
}

void OptionSet::addBool(std::string name, bool* value, bool defaultValue, std::string help) {
  *value = defaultValue;
  options_.insert_or_assign(std::move(name), Option{Bool{value, defaultValue}, std::move(help)});
}

std::expected<std::vector<std::string>, ParseFailure> OptionSet::parse(
    const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // "-" alone and anything not starting with '-' are the first address.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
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
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto found = options_.find(std::string(name));
    if (found == options_.end()) {
      if (name == "h" || name == "help") return failure("");
      return failure("flag provided but not defined: -" + std::string(name));
    }

    std::string_view value;
    bool isBool = std::holds_alternative<Bool>(found->second.kind);
    if (attached) {
      value = *attached;
    } else if (isBool) {
      value = "true";
    } else if (i < args.size()) {
      value = args[i++];
    } else {
      return failure("flag needs an argument: -" + std::string(name));
    }

    // Stores what the value parsed to, or gives the error line, which
    // names the option after `flag`.
    auto store = [&](auto* target, const auto& parsed, std::string_view what,
                     std::string_view flag) -> std::optional<std::string> {
      if (!parsed) {
        return std::string(what) + " " + quote(value) + " for " + std::string(flag) +
               std::string(name) + ": parse error";
      }
      *target = *parsed;
      return std::nullopt;
    };
    auto error = std::visit(
        Overload{
            [&](Text& t) -> std::optional<std::string> {
              *t.value = std::string(value);
              return std::nullopt;
            },
            [&](Interval& d) {
              return store(d.value, parseInterval(value), "invalid value", "flag -");
            },
            [&](Int& n) { return store(n.value, parseInt(value), "invalid value", "flag -"); },
            [&](Bool& b) { return store(b.value, parseBool(value), "invalid boolean value", "-"); },
        },
        found->second.kind);
    if (error) return failure(std::move(*error));
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

std::string OptionSet::listing() const {
  std::string out;
  for (const auto& [name, option] : options_) {
    out += "  -" + name;
    std::string shownDefault;
    std::visit(Overload{
                   [&](const Text& t) {
                     out += " string";
                     if (!t.hideDefault && !t.defaultValue.empty())
                       shownDefault = quote(t.defaultValue);
                   },
                   [&](const Interval& d) {
                     out += " duration";
                     if (d.defaultValue != std::chrono::nanoseconds::zero()) {
                       shownDefault = formatInterval(d.defaultValue);
                     }
                   },
                   [&](const Int& n) {
                     out += " int";
                     if (n.defaultValue != 0) shownDefault = std::to_string(n.defaultValue);
                   },
                   [&](const Bool& b) {
                     if (b.defaultValue) shownDefault = "true";
                   },
               },
               option.kind);
    out += "\n    \t" + option.help;
    if (!shownDefault.empty()) out += " (default " + shownDefault + ")";
    out += '\n';
  }
  return out;
}
