// A generic JSON reader for test data files (the watcher's own json.h only
// decodes its fixed records).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  // UTF-8. An escaped lone surrogate is kept as its three-byte form (as
  // WTF-8 does), so that callers can find it.
  std::string string;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in file order

  bool isNull() const { return kind == Kind::Null; }
  // The member named `key`, or null.
  const JsonValue* get(std::string_view key) const;
};

// The value that `text` holds, or a message with the offset where it went wrong.
std::expected<JsonValue, std::string> parseJson(std::string_view text);

}  // namespace testsupport
