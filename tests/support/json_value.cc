#include "support/json_value.h"

#include <cstdint>
#include <cstdlib>

#include "json.h"

namespace testsupport {

const JsonValue* JsonValue::get(std::string_view key) const {
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<JsonValue, std::string> document() {
    JsonValue v;
    if (!value(v, 0)) return std::unexpected(error_);
    space();
    if (at_ != text_.size()) return std::unexpected(fail("text after the value"));
    return v;
  }

 private:
  static constexpr int kMaxDepth = 200;

  std::string fail(const std::string& what) {
    error_ = what + " at offset " + std::to_string(at_);
    return error_;
  }

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("unknown literal"), false;
    at_ += word.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep"), false;
    space();
    if (at_ == text_.size()) return fail("missing value"), false;
    char c = text_[at_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.string);
    }
    if (c == 't') {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v.kind = JsonValue::Kind::Bool;
      return literal("false");
    }
    if (c == 'n') return literal("null");
    return number(v);
  }

  bool number(JsonValue& v) {
    size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
      ++at_;
    if (at_ == start) return fail("unexpected character"), false;
    std::string digits(text_.substr(start, at_ - start));
    char* stop = nullptr;
    v.kind = JsonValue::Kind::Number;
    v.number = std::strtod(digits.c_str(), &stop);
    if (stop != digits.c_str() + digits.size()) return fail("bad number"), false;
    return true;
  }

  bool hex4(uint32_t& out) {
    if (text_.size() - at_ < 4) return fail("short \\u escape"), false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        out |= (c | 0x20) - 'a' + 10;
      } else {
        return fail("bad \\u escape"), false;
      }
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // '"'
    for (;;) {
      if (at_ >= text_.size()) return fail("unterminated string"), false;
      char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return fail("unterminated escape"), false;
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            size_t mark = at_;
            at_ += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = mark;
            }
          }
          appendUtf8(out, cp);
          break;
        }
        default: return fail("unknown escape"), false;
      }
    }
  }

  bool array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Array;
    ++at_;
    space();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      space();
      if (at_ >= text_.size()) return fail("unterminated array"), false;
      char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return fail("expected ',' or ']'"), false;
    }
  }

  bool object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::Object;
    ++at_;
    space();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a member name"), false;
      std::string name;
      if (!string(name)) return false;
      space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':'"), false;
      ++at_;
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      v.members.emplace_back(std::move(name), std::move(member));
      space();
      if (at_ >= text_.size()) return fail("unterminated object"), false;
      char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return fail("expected ',' or '}'"), false;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::expected<JsonValue, std::string> parseJson(std::string_view text) {
  return Reader(text).document();
}

}  // namespace testsupport
