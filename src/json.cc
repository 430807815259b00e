/*
 * Reads and writes JSON records through tables of jsonField, whose pointers lead straight to the
 * caller's variables. Reading walks the text twice: checkSyntax finds the first syntax fault
 * without storing anything, then readMembers, assign and skipValue walk it again and store the
 * values. The second walk leans on the first for its bounds and its choices by first byte, so it
 * must not run on unchecked text. Both walks pass a byte offset from step to step, each step
 * giving back the offset just past what it took. Writing runs the same tables the other way,
 * appending to one string.
 */
#include "json.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "ascii.h"
#include "utf8.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives s.size() when nothing but whitespace is left, so a caller on unchecked text must compare
// the result with the size before it reads s[i].
size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) i++;
  return i;
}

// Takes three bytes in UTF-8, so text in which single bad bytes are replaced can grow.
constexpr uint32_t kReplacement = 0xFFFD;

// ---- Syntax check -------------------------------------------------------

std::string quoteByte(char c) {
  // The result is printable ASCII whatever the byte is, which keeps an error text on one line.
  switch (c) {
    case '\'': return "'\\''";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: break;
  }
  // Where char is signed, a byte such as 0xC3 would be negative and print as ffffffc3; as unsigned
  // it prints as c3.
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  // The longest result is six characters, as in '\x01' with its quotes, plus the terminating zero.
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

std::unexpected<errorLine> unexpectedEnd() { return fail("unexpected end of JSON input"); }

// Reads s[i], so i must lie inside the text; at the end of the text callers use unexpectedEnd()
// instead. Offsets count bytes from 0.
std::unexpected<errorLine> invalid(std::string_view s, size_t i, std::string_view context) {
  return fail("invalid character " + quoteByte(s[i]) + " " + std::string(context) + " at offset " +
              std::to_string(i));
}

// Checks the string that starts at the quote s[i]; gives the offset just
// past its closing quote.
Result<size_t> scanString(std::string_view s, size_t i) {
  for (i++; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') return i + 1;
    // Raw control bytes must be escaped in JSON. Bytes from 0x80 up pass without a UTF-8 check,
    // because readString later replaces the bad ones.
    if (static_cast<unsigned char>(c) < 0x20) return invalid(s, i, "in string literal");
    if (c != '\\') continue;
    if (++i == s.size()) return unexpectedEnd();
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        // Only the four digits are checked. Whether a surrogate has its partner is left to
        // readString, so a lone one is no syntax error.
        for (int k = 0; k < 4; k++) {
          if (++i == s.size()) return unexpectedEnd();
          if (hexValue(s[i]) < 0) return invalid(s, i, "in \\u hexadecimal character escape");
        }
        break;
      default: return invalid(s, i, "in string escape code");
    }
  }
  return unexpectedEnd();
}

// Checks the number that starts at s[i] ('-' or a digit); gives the offset
// just past it. What follows a number is judged by the caller.
Result<size_t> scanNumber(std::string_view s, size_t i) {
  // Takes one or more digits and moves the enclosing i past them, so "1." and "1e" fail for want
  // of a digit.
  auto digits = [&]() -> Result<void> {
    if (i == s.size()) return unexpectedEnd();
    if (!isDigitASCII(s[i])) return invalid(s, i, "in numeric literal");
    while (i < s.size() && isDigitASCII(s[i])) i++;
    return {};
  };
  if (s[i] == '-') {
    i++;
    // Also keeps the read of s[i] just below inside the text when "-" is the last byte.
    if (i == s.size()) return unexpectedEnd();
    if (!isDigitASCII(s[i])) return invalid(s, i, "in numeric literal");
  }
  // A leading zero stands alone: for "012" the scan stops at offset 1, and the caller then rejects
  // the '1' as a character that cannot follow a value.
  if (s[i] == '0') {
    i++;
  } else if (auto r = digits(); !r) {
    return std::unexpected(r.error());
  }
  if (i < s.size() && s[i] == '.') {
    i++;
    if (auto r = digits(); !r) return std::unexpected(r.error());
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (auto r = digits(); !r) return std::unexpected(r.error());
  }
  return i;
}

Result<size_t> scanLiteral(std::string_view s, size_t i, std::string_view word) {
  // Starts at 1 because scanScalar chose the word by its first letter. "nulx" fails at offset 3,
  // expecting 'l', while "nul" is an unexpected end.
  for (size_t k = 1; k < word.size(); k++) {
    if (i + k == s.size()) return unexpectedEnd();
    if (s[i + k] != word[k]) {
      return invalid(
          s, i + k,
          "in literal " + std::string(word) + " (expecting '" + std::string(1, word[k]) + "')");
    }
  }
  return i + word.size();
}

// Checks the string, number or literal that starts at s[i]; gives the
// offset just past it.
Result<size_t> scanScalar(std::string_view s, size_t i) {
  // Needs i inside the text. The first byte alone settles the kind of value.
  switch (s[i]) {
    case '"': return scanString(s, i);
    case 't': return scanLiteral(s, i, "true");
    case 'f': return scanLiteral(s, i, "false");
    case 'n': return scanLiteral(s, i, "null");
    default:
      if (s[i] != '-' && !isDigitASCII(s[i]))
        return invalid(s, i, "looking for beginning of value");
      return scanNumber(s, i);
  }
}

// Checks that the text is one JSON value with only whitespace around it.
// Containers are tracked on an explicit stack, so depth costs heap, not
// call stack.
Result<void> checkSyntax(std::string_view s) {
  std::vector<char> open;  // '[' or '{' for each container being read
  size_t i = 0;

  // Reads a member name and its colon; i is at the name's quote.
  auto memberName = [&]() -> Result<void> {
    if (i == s.size()) return unexpectedEnd();
    if (s[i] != '"') return invalid(s, i, "looking for beginning of object key string");
    auto end = scanString(s, i);
    if (!end) return std::unexpected(end.error());
    i = skipSpace(s, *end);
    if (i == s.size()) return unexpectedEnd();
    if (s[i] != ':') return invalid(s, i, "after object key");
    i++;
    return {};
  };

  // Each turn reads the start of one value; the inner loop then deals with what follows a finished
  // one. For {"a":[1]} the name is read and '{' pushed, '[' is pushed, 1 is scanned, then ']' and
  // '}' pop the stack empty and the end of the text is accepted.
  for (;;) {
    // A value starts here.
    i = skipSpace(s, i);
    if (i == s.size()) return unexpectedEnd();
    if (s[i] == '{') {
      i = skipSpace(s, i + 1);
      // An empty object is a finished value and never reaches the stack. If the text ends after
      // the brace, memberName reports it.
      if (i < s.size() && s[i] == '}') {
        i++;
      } else {
        if (auto r = memberName(); !r) return r;
        open.push_back('{');
        continue;
      }
    } else if (s[i] == '[') {
      i = skipSpace(s, i + 1);
      // When the text ends after the bracket, the next turn of the outer loop reports it.
      if (i < s.size() && s[i] == ']') {
        i++;
      } else {
        open.push_back('[');
        continue;
      }
    } else {
      auto end = scanScalar(s, i);
      if (!end) return std::unexpected(end.error());
      i = *end;
    }

    // A value ended here: close containers or move to the next element.
    for (;;) {
      i = skipSpace(s, i);
      // With no container open the one value is complete, and this is the only way to succeed.
      if (open.empty()) {
        if (i != s.size()) return invalid(s, i, "after top-level value");
        return {};
      }
      if (i == s.size()) return unexpectedEnd();
      char close = open.back() == '[' ? ']' : '}';
      if (s[i] == close) {
        open.pop_back();
        i++;
        continue;
      }
      if (s[i] != ',') {
        return invalid(s, i,
                       open.back() == '[' ? "after array element" : "after object key:value pair");
      }
      // A comma commits to another element. In "[1,]" the outer loop rejects the ']' as no
      // beginning of a value, and in {"a":1,} memberName rejects the '}'.
      i = skipSpace(s, i + 1);
      if (open.back() == '{') {
        if (auto r = memberName(); !r) return r;
      }
      break;
    }
  }
}

// ---- Decoding of checked text --------------------------------------------
// Everything below runs only on text that passed checkSyntax.

// Gives the offset just past the string whose quote is at s[i].
size_t skipString(std::string_view s, size_t i) {
  for (i++; s[i] != '"'; i++) {
    if (s[i] == '\\') i++;
  }
  return i + 1;
}

// Covers numbers and the letters of true, false and null, but no separator, bracket or whitespace,
// so a run of these bytes ends where the scalar does.
bool isScalarByte(char c) {
  return isDigitASCII(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

// Gives the offset just past the value that starts at s[i], at any depth.
size_t skipValue(std::string_view s, size_t i) {
  // One counter serves both kinds of bracket because checkSyntax has already matched them. For
  // [1,{"a":2}] it goes 1, 2, 1, 0; a scalar at depth 0 ends the loop after one turn.
  size_t depth = 0;
  do {
    i = skipSpace(s, i);
    char c = s[i];
    if (c == '"') {
      i = skipString(s, i);
    } else if (c == '[' || c == '{') {
      depth++;
      i++;
    } else if (c == ']' || c == '}') {
      depth--;
      i++;
    } else if (c == ',' || c == ':') {
      i++;
    } else {
      while (i < s.size() && isScalarByte(s[i])) i++;
    }
  } while (depth > 0);
  return i;
}

// scanString has accepted the four digits, so hexValue gives no negative result here. "00e9" gives
// 0xE9.
uint32_t hex4(std::string_view s, size_t i) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; k++) v = v * 16 + static_cast<uint32_t>(hexValue(s[i + k]));
  return v;
}

// Decodes the string whose quote is at s[i]; moves i past it.
std::string readString(std::string_view s, size_t& i) {
  std::string out;
  i++;
  while (s[i] != '"') {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4(s, i);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' &&
              s[i + 1] == 'u') {
            uint32_t low = hex4(s, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
          appendUtf8(out, cp);
          break;
        }
        default: out += e; break;  // '"', '\\' or '/'
      }
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      i++;
    } else if (size_t n = utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Moves on by a single byte, so two bad bytes in a row give two replacement characters.
      appendUtf8(out, kReplacement);
      i++;
    }
  }
  i++;
  return out;
}

// The first byte is enough on checked text; what falls to the default is a '-' or a digit.
const char* kindOfValue(char c) {
  switch (c) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Two passes, so that an exact match wins over an earlier field that differs only in letter case:
// with fields "ID" and "id", the member "id" fills the second.
const jsonField* findField(std::span<const jsonField> fields, std::string_view name) {
  for (const jsonField& f : fields) {
    if (f.Name == name) return &f;
  }
  for (const jsonField& f : fields) {
    if (equalFoldASCII(f.Name, name)) return &f;
  }
  return nullptr;
}

std::unexpected<errorLine> typeError(std::string_view what, std::string_view into,
                                     std::string_view type, size_t at) {
  return fail("cannot unmarshal " + std::string(what) + " into " + std::string(into) + " of type " +
              std::string(type) + " at offset " + std::to_string(at));
}

// Declared ahead because assign and readMembers call each other for nested records.
Result<void> readMembers(std::string_view s, size_t& i, std::span<const jsonField> fields);

const char* typeName(jsonField::valueKind kind) {
  switch (kind) {
    case jsonField::int64: return "int64";
    case jsonField::string: return "string";
    case jsonField::object: return "object";
  }
  return "";
}

// Sets the field from the value at s[i]; moves i past the value.
Result<void> assign(std::string_view s, size_t& i, const jsonField& f) {
  size_t at = i;
  std::string into = "field " + std::string(f.Name);
  const char* type = typeName(f.Kind);
  // Only null starts with 'n' in checked text. Testing it before the kind lets every kind of field
  // accept it and keep its value.
  if (s[i] == 'n') {
    i += 4;
    return {};
  }
  // Records nest only as deep as the fields do, so this recursion is
  // bounded by the caller's declarations, not by the text.
  if (f.Kind == jsonField::object) {
    if (s[i] != '{') return typeError(kindOfValue(s[i]), into, type, at);
    return readMembers(s, i, f.Members);
  }
  if (f.Kind == jsonField::string) {
    if (s[i] != '"') return typeError(kindOfValue(s[i]), into, type, at);
    *f.Text = readString(s, i);
    return {};
  }
  if (s[i] != '-' && !isDigitASCII(s[i])) return typeError(kindOfValue(s[i]), into, type, at);
  size_t end = skipValue(s, i);
  std::string_view number = s.substr(i, end - i);
  // Parsed into a local first, so a number that is refused leaves the caller's variable alone.
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars stops at the first character it cannot use, so "1.5" and "1e3" leave a rest and are
  // refused; 9223372036854775808 is refused through ec as out of range.
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    return typeError("number " + std::string(number), into, type, at);
  }
  *f.Integer = value;
  i = end;
  return {};
}

// Fills the fields from the object whose brace is at s[i]; moves i past it.
Result<void> readMembers(std::string_view s, size_t& i, std::span<const jsonField> fields) {
  i = skipSpace(s, i + 1);
  if (s[i] == '}') {
    i++;
    return {};
  }
  for (;;) {
    std::string name = readString(s, i);
    i = skipSpace(s, i);
    i = skipSpace(s, i + 1);  // the colon
    // A repeated member is assigned again over the earlier value, but a later null changes
    // nothing: {"id":5,"id":null} leaves 5.
    if (const jsonField* f = findField(fields, name)) {
      if (auto r = assign(s, i, *f); !r) return r;
    } else {
      i = skipValue(s, i);
    }
    i = skipSpace(s, i);
    if (s[i] == '}') {
      i++;
      return {};
    }
    i = skipSpace(s, i + 1);  // the comma
  }
}

void resetFields(std::span<const jsonField> fields) {
  for (const jsonField& f : fields) {
    if (f.Kind == jsonField::int64) {
      *f.Integer = 0;
    } else if (f.Kind == jsonField::string) {
      f.Text->clear();
    } else {
      resetFields(f.Members);
    }
  }
}

}  // namespace

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes 0xC3 0xA9.
// Surrogates and values above 0x10FFFF are not checked for, so callers must keep them out, as
// readString does.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Result<void> decodeObject(std::string_view text, std::span<const jsonField> fields) {
  if (auto r = checkSyntax(text); !r) return r;
  // Checked text holds a value, so text[i] exists here even though an empty text was passed in by
  // no successful check.
  size_t i = skipSpace(text, 0);
  if (text[i] == 'n') return {};
  if (text[i] != '{') return typeError(kindOfValue(text[i]), "value", "object", i);
  return readMembers(text, i, fields);
}

Result<void> decodeArray(std::string_view text, std::span<const jsonField> fields,
                         const std::function<void()>& element) {
  if (auto r = checkSyntax(text); !r) return r;
  size_t i = skipSpace(text, 0);
  if (text[i] == 'n') return {};
  if (text[i] != '[') return typeError(kindOfValue(text[i]), "value", "array", i);
  i = skipSpace(text, i + 1);
  if (text[i] == ']') return {};
  for (;;) {
    // The same variables take every element, so without this a member missing from one record
    // would keep the value of the record before.
    resetFields(fields);
    if (text[i] == 'n') {
      i += 4;
    } else if (text[i] == '{') {
      if (auto r = readMembers(text, i, fields); !r) return r;
    } else {
      return typeError(kindOfValue(text[i]), "array element", "object", i);
    }
    // The callback must take what it needs before it returns, since the next turn overwrites the
    // fields. Records handed over before a type error in a later element are not taken back.
    element();
    i = skipSpace(text, i);
    if (text[i] == ']') return {};
    i = skipSpace(text, i + 1);  // the comma
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The loop header does not advance i, because a step covers one byte or a whole UTF-8 sequence.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out += "\\ufffd";
        // Finds E2 80 A8 and E2 80 A9, the UTF-8 forms of U+2028 and U+2029. The test of n comes
        // first, so the two bytes after c are known to be there.
        i++;
      } else if (n == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hexDigit(c >> 4);
          out += hexDigit(c);
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    i++;
  }
  out += '"';
}

std::string asValidUtf8(std::string_view text) {
  std::string out;
  // Only a starting size: each replaced byte takes three in the result, so the string may still
  // grow.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
    } else if (size_t n = utf8Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      appendUtf8(out, kReplacement);
      i++;
    }
  }
  return out;
}

// The pointer that matches each field's Kind must be set, as it is followed without a test. Nested
// records recurse only as deep as the field tables do.
void appendJsonObject(std::string& out, std::span<const jsonField> fields) {
  out += '{';
  bool first = true;
  for (const jsonField& f : fields) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, f.Name);
    out += ':';
    if (f.Kind == jsonField::int64) {
      out += std::to_string(*f.Integer);
    } else if (f.Kind == jsonField::string) {
      appendJsonString(out, *f.Text);
    } else {
      appendJsonObject(out, f.Members);
    }
  }
  out += '}';
}

std::string encodeArray(size_t count, std::span<const jsonField> fields,
                        const std::function<void(size_t)>& element) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    // Called for 0 up to count - 1 in order, just before the fields are read. Nothing is reset
    // between records, unlike in decodeArray, so the callback must set each field or the previous
    // record's value is written again.
    element(i);
    appendJsonObject(out, fields);
  }
  out += ']';
  return out;
}
