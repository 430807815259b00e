#include "html/tokenizer.h"

#include <cstring>
#include <string>
#include <vector>

#include "html/chars.h"
#include "html/entities.h"

namespace html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A set of bytes that end a scan.
struct Stops {
  bool stop[256] = {};
};

constexpr Stops makeStops(std::string_view chars) {
  Stops s;
  for (char c : chars) s.stop[static_cast<unsigned char>(c)] = true;
  return s;
}

using namespace std::string_view_literals;

constexpr Stops kDataStops = makeStops("<&"sv);
constexpr Stops kRcdataStops = makeStops("<&\0"sv);
constexpr Stops kRawStops = makeStops("<\0"sv);
constexpr Stops kEscapedStops = makeStops("<-\0"sv);
constexpr Stops kDoubleQuotedStops = makeStops("\"&\0"sv);
constexpr Stops kSingleQuotedStops = makeStops("'&\0"sv);
constexpr Stops kUnquotedStops = makeStops("\t\n\f >&\0"sv);
constexpr Stops kTagNameEnd = makeStops("\t\n\f />"sv);
constexpr Stops kAttributeNameEnd = makeStops("\t\n\f />="sv);
constexpr Stops kNeedsLowering = makeStops("ABCDEFGHIJKLMNOPQRSTUVWXYZ\0"sv);

// The first byte in [p, end) that is in `stops`, or end.
inline const char* scan(const char* p, const char* end, const Stops& stops) {
  auto at = [&](const char* q) { return stops.stop[static_cast<unsigned char>(*q)]; };
  while (end - p >= 4) {
    if (at(p)) return p;
    if (at(p + 1)) return p + 1;
    if (at(p + 2)) return p + 2;
    if (at(p + 3)) return p + 3;
    p += 4;
  }
  while (p < end && !at(p)) ++p;
  return p;
}

inline const char* find(const char* p, const char* end, char c) {
  const void* q = std::memchr(p, c, end - p);
  return q ? static_cast<const char*>(q) : end;
}

inline bool isAlpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// Whether [p, end) starts with `word` (lower case), ignoring ASCII case.
inline bool startsWithFolded(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(p[i]) != word[i]) return false;
  return true;
}

inline bool startsWith(const char* p, const char* end, std::string_view word) {
  return static_cast<size_t>(end - p) >= word.size() &&
         std::memcmp(p, word.data(), word.size()) == 0;
}

// What numeric references to 0x80-0x9F stand for (the windows-1252 reading);
// zero where the number is kept.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

size_t encodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

struct Tokenizer::Impl {
  Impl(std::string_view text, Arena& a)
      : p(text.data()),
        end(text.data() + text.size()),
        arena(a),
        hasNul(std::memchr(text.data(), 0, text.size()) != nullptr) {}

  // Where script data stands between "<!--" and "-->" (escaped) and within
  // an escaped "<script>" (double escaped); only there does "-->" matter.
  enum class Script : uint8_t { Normal, Escaped, DoubleEscaped };

  const char* p;
  const char* end;
  Arena& arena;
  // Whether the input holds a NUL anywhere: when not, scans need not stop
  // for one.
  bool hasNul;
  State state = State::Data;
  Script script = Script::Normal;
  bool cdataAllowed = false;
  std::string lastStartTag;
  std::vector<TokenAttribute> attributes;
  // Open-addressed index of attributes by name, kept only while a tag has
  // many attributes, so that dropping repeated names stays linear.
  std::vector<uint64_t> attributeIndex;
  bool indexed = false;
  // An attribute value being decoded.
  std::string scratch;
  // A numeric character reference's UTF-8.
  char reference[4];
  // A token found while ending a run of characters before it.
  Token pending;
  bool hasPending = false;

  Token next();
  bool step(Token& t);
  bool data(Token& t);
  bool rawText(bool rcdata, Token& t);
  bool scriptData(Token& t);
  bool plainText(Token& t);
  bool cdata(Token& t);
  bool markup(Token& t);
  bool tag(TokenType type, Token& t);
  bool tagBody(TokenType type, std::string_view name, Token& t);
  bool readValue(const Stops& stops, char quote, std::string_view& value);
  void addAttribute(std::string_view name, std::string_view value);
  void indexAttributes(size_t capacity);
  bool comment(Token& t);
  bool bogusComment(Token& t);
  bool doctype(Token& t);
  bool bogusDoctype(Token& t);
  bool doctypeId(std::string_view& id, Token& t);
  bool characterReference(const char* amp, bool inAttribute, std::string_view& value,
                          const char*& after);
  bool endTagAt(const char* q) const;
  bool textWithReference(const char* start, Token& t);
  bool replacedNuls(const char* start, Token& t);

  static Token characters(std::string_view text) {
    Token t;
    t.type = TokenType::Characters;
    t.data = text;
    return t;
  }
  static Token characters(const char* a, const char* b) {
    return characters(std::string_view(a, b - a));
  }

  // [a, b) in ASCII lower case with each NUL made U+FFFD: the input itself
  // when nothing changes, else an arena copy.
  std::string_view lowered(const char* a, const char* b, bool change) {
    if (!change) return {a, static_cast<size_t>(b - a)};
    return copied(a, b, true);
  }

  // [a, b) with each NUL made U+FFFD.
  std::string_view nulsReplaced(const char* a, const char* b) {
    if (!hasNul || !std::memchr(a, 0, b - a)) return {a, static_cast<size_t>(b - a)};
    return copied(a, b, false);
  }

  // An arena copy of [a, b) with each NUL made U+FFFD, and in ASCII lower
  // case when `lowerCase` is set.
  std::string_view copied(const char* a, const char* b, bool lowerCase) {
    size_t n = 0;
    for (const char* q = a; q < b; ++q) n += *q ? 1 : kReplacement.size();
    char* out = static_cast<char*>(arena.allocate(n, 1));
    char* o = out;
    for (const char* q = a; q < b; ++q) {
      if (*q) {
        *o++ = lowerCase ? lower(*q) : *q;
      } else {
        std::memcpy(o, kReplacement.data(), kReplacement.size());
        o += kReplacement.size();
      }
    }
    return {out, n};
  }
};

Token Tokenizer::Impl::next() {
  if (hasPending) {
    hasPending = false;
    return pending;
  }
  Token t;
  while (p < end) {
    if (step(t)) return t;
    if (hasPending) {
      hasPending = false;
      return pending;
    }
  }
  return Token{};
}

bool Tokenizer::Impl::step(Token& t) {
  switch (state) {
    case State::Data: return data(t);
    case State::RCDATA: return rawText(true, t);
    case State::RAWTEXT: return rawText(false, t);
    case State::ScriptData: return scriptData(t);
    case State::PLAINTEXT: return plainText(t);
    case State::CDATASection: return cdata(t);
  }
  return false;
}

// At a '&' in text: the text before it (if any) now and the reference's
// characters next, or the reference at once. False when the '&' starts no
// reference (p then stands past what stays plain text).
bool Tokenizer::Impl::textWithReference(const char* start, Token& t) {
  std::string_view value;
  const char* after;
  const char* amp = p;
  if (!characterReference(amp, false, value, after)) {
    p = after;
    return false;
  }
  if (value.data() == reference) value = arena.copy(value);
  p = after;
  if (amp > start) {
    pending = characters(value);
    hasPending = true;
    t = characters(start, amp);
  } else {
    t = characters(value);
  }
  return true;
}

// At a run of NULs in a state that makes them U+FFFD: the text before it
// (if any) now, and the replacement characters next.
bool Tokenizer::Impl::replacedNuls(const char* start, Token& t) {
  const char* q = p;
  while (q < end && *q == 0) ++q;
  size_t n = q - p;
  char* out = static_cast<char*>(arena.allocate(n * kReplacement.size(), 1));
  for (size_t i = 0; i < n; ++i)
    std::memcpy(out + i * kReplacement.size(), kReplacement.data(), kReplacement.size());
  Token replaced = characters(std::string_view(out, n * kReplacement.size()));
  if (p > start) {
    t = characters(start, p);
    pending = replaced;
    hasPending = true;
  } else {
    t = replaced;
  }
  p = q;
  return true;
}

bool Tokenizer::Impl::data(Token& t) {
  const char* start = p;
  for (;;) {
    p = scan(p, end, kDataStops);
    if (p == end) {
      if (p == start) return false;
      t = characters(start, end);
      return true;
    }
    if (*p == '&') {
      if (textWithReference(start, t)) return true;
      continue;
    }
    // '<': markup when a tag, comment, doctype or bogus comment can start
    // here, else a plain character.
    char c = p + 1 < end ? p[1] : ' ';
    if (isAlpha(c) || c == '!' || c == '?' || (c == '/' && p + 2 < end)) {
      if (p > start) {
        t = characters(start, p);
        return true;
      }
      return markup(t);
    }
    ++p;
  }
}

bool Tokenizer::Impl::markup(Token& t) {
  char c = p[1];
  if (isAlpha(c)) {
    p += 1;
    return tag(TokenType::StartTag, t);
  }
  if (c == '/') {
    char d = p[2];
    if (isAlpha(d)) {
      p += 2;
      return tag(TokenType::EndTag, t);
    }
    if (d == '>') {
      p += 3;
      return false;
    }
    p += 2;
    return bogusComment(t);
  }
  if (c == '?') {
    p += 1;
    return bogusComment(t);
  }
  p += 2;  // "<!"
  if (startsWith(p, end, "--")) {
    p += 2;
    return comment(t);
  }
  if (startsWithFolded(p, end, "doctype")) {
    p += 7;
    return doctype(t);
  }
  if (cdataAllowed && startsWith(p, end, "[CDATA[")) {
    p += 7;
    state = State::CDATASection;
    return false;
  }
  return bogusComment(t);
}

bool Tokenizer::Impl::tag(TokenType type, Token& t) {
  const char* s = p;
  bool change = false;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kTagNameEnd.stop[c]) break;
    change |= kNeedsLowering.stop[c];
    ++p;
  }
  if (p == end) return false;
  return tagBody(type, lowered(s, p, change), t);
}

// The rest of a tag after its name: its attributes up to the '>'. False
// when the input ends first (the tag is then dropped).
bool Tokenizer::Impl::tagBody(TokenType type, std::string_view name, Token& t) {
  attributes.clear();
  indexed = false;
  bool selfClosing = false;
  for (;;) {
    while (p < end && isSpace(*p)) ++p;
    if (p == end) return false;
    char c = *p;
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      ++p;
      if (p == end) return false;
      if (*p == '>') {
        ++p;
        selfClosing = true;
        break;
      }
      continue;
    }
    // An attribute name; a '=' here is its first character.
    const char* s = p;
    bool change = kNeedsLowering.stop[static_cast<unsigned char>(c)];
    ++p;
    while (p < end) {
      unsigned char d = static_cast<unsigned char>(*p);
      if (kAttributeNameEnd.stop[d]) break;
      change |= kNeedsLowering.stop[d];
      ++p;
    }
    if (p == end) return false;
    std::string_view attributeName = lowered(s, p, change);
    while (p < end && isSpace(*p)) ++p;
    if (p == end) return false;
    std::string_view value;
    if (*p == '=') {
      ++p;
      while (p < end && isSpace(*p)) ++p;
      if (p == end) return false;
      c = *p;
      if (c == '"') {
        ++p;
        if (!readValue(kDoubleQuotedStops, '"', value)) return false;
      } else if (c == '\'') {
        ++p;
        if (!readValue(kSingleQuotedStops, '\'', value)) return false;
      } else if (c != '>') {
        if (!readValue(kUnquotedStops, 0, value)) return false;
      }
    }
    addAttribute(attributeName, value);
  }
  t.type = type;
  t.name = name;
  t.attributes = std::span<const TokenAttribute>(attributes.data(), attributes.size());
  t.selfClosing = selfClosing;
  if (type == TokenType::StartTag) lastStartTag.assign(name);
  state = State::Data;
  return true;
}

// An attribute value from p: up to the closing quote (consumed) or, unquoted
// (quote 0), up to a space or '>' (not consumed). False at the input's end.
bool Tokenizer::Impl::readValue(const Stops& stops, char quote, std::string_view& value) {
  const char* s = p;
  bool decoded = false;
  for (;;) {
    const char* q = scan(p, end, stops);
    if (decoded) scratch.append(p, q);
    p = q;
    if (p == end) return false;
    char c = *p;
    if (c == '&') {
      std::string_view ref;
      const char* after;
      if (characterReference(p, true, ref, after)) {
        if (!decoded) {
          scratch.assign(s, p);
          decoded = true;
        }
        scratch.append(ref);
      } else if (decoded) {
        scratch.append(p, after);
      }
      p = after;
      continue;
    }
    if (c == 0) {
      if (!decoded) {
        scratch.assign(s, p);
        decoded = true;
      }
      scratch.append(kReplacement);
      ++p;
      continue;
    }
    value = decoded ? arena.copy(scratch) : std::string_view(s, p - s);
    if (decoded && value.empty()) value = std::string_view(s, 0);
    if (quote) ++p;
    return true;
  }
}

namespace {

constexpr size_t kIndexFrom = 16;

inline uint32_t hashName(std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // Names that differ only in their last characters ("a1", "a2" ...) must
  // still spread over the low bits that pick a slot.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

}  // namespace

void Tokenizer::Impl::indexAttributes(size_t capacity) {
  std::vector<uint64_t> old;
  if (indexed) old.swap(attributeIndex);
  attributeIndex.assign(capacity, 0);
  size_t mask = capacity - 1;
  auto insert = [&](uint64_t slot) {
    size_t h = (slot >> 32) & mask;
    while (attributeIndex[h]) h = (h + 1) & mask;
    attributeIndex[h] = slot;
  };
  if (indexed) {
    for (uint64_t slot : old)
      if (slot) insert(slot);
  } else {
    for (size_t i = 0; i < attributes.size(); ++i)
      insert(uint64_t{hashName(attributes[i].name)} << 32 | (i + 1));
  }
  indexed = true;
}

void Tokenizer::Impl::addAttribute(std::string_view name, std::string_view value) {
  if (attributes.size() < kIndexFrom) {
    for (const TokenAttribute& a : attributes)
      if (a.name == name) return;
    attributes.push_back({name, value});
    return;
  }
  if (!indexed) indexAttributes(kIndexFrom * 4);
  uint32_t hash = hashName(name);
  size_t mask = attributeIndex.size() - 1;
  size_t h = hash & mask;
  // A slot holds a name's hash above its attribute's position plus one, so
  // that most mismatches need not look at the name.
  while (uint64_t slot = attributeIndex[h]) {
    if (slot >> 32 == hash && attributes[(slot & 0xFFFFFFFF) - 1].name == name) return;
    h = (h + 1) & mask;
  }
  attributes.push_back({name, value});
  attributeIndex[h] = uint64_t{hash} << 32 | attributes.size();
  if (attributes.size() * 2 > attributeIndex.size()) indexAttributes(attributeIndex.size() * 2);
}

// After "<!--". A comment ends at the first "-->" or "--!>"; at the
// input's end a trailing "-", "--" or "--!" is not part of it.
bool Tokenizer::Impl::comment(Token& t) {
  const char* s = p;
  t.type = TokenType::Comment;
  if (p < end && *p == '>') {
    ++p;
    return true;
  }
  if (startsWith(p, end, "->")) {
    p += 2;
    return true;
  }
  for (const char* q = s;; ++q) {
    q = find(q, end, '-');
    if (q == end) {
      const char* e = end;
      if (e - s >= 3 && std::memcmp(e - 3, "--!", 3) == 0) {
        e -= 3;
      } else if (e - s >= 2 && e[-1] == '-' && e[-2] == '-') {
        e -= 2;
      } else if (e - s >= 1 && e[-1] == '-') {
        e -= 1;
      }
      t.data = nulsReplaced(s, e);
      p = end;
      return true;
    }
    if (startsWith(q, end, "-->")) {
      t.data = nulsReplaced(s, q);
      p = q + 3;
      return true;
    }
    if (startsWith(q, end, "--!>")) {
      t.data = nulsReplaced(s, q);
      p = q + 4;
      return true;
    }
  }
}

bool Tokenizer::Impl::bogusComment(Token& t) {
  const char* q = find(p, end, '>');
  t.type = TokenType::Comment;
  t.data = nulsReplaced(p, q);
  p = q == end ? end : q + 1;
  return true;
}

// After "<!DOCTYPE".
bool Tokenizer::Impl::doctype(Token& t) {
  t.type = TokenType::Doctype;
  auto quirks = [&] {
    t.forceQuirks = true;
    return true;
  };
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return quirks();
  if (*p == '>') {
    ++p;
    return quirks();
  }
  const char* s = p;
  bool change = false;
  while (p < end && !isSpace(*p) && *p != '>') {
    change |= kNeedsLowering.stop[static_cast<unsigned char>(*p)];
    ++p;
  }
  t.name = lowered(s, p, change);
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return quirks();
  if (*p == '>') {
    ++p;
    return true;
  }
  bool isPublic;
  if (startsWithFolded(p, end, "public")) {
    isPublic = true;
  } else if (startsWithFolded(p, end, "system")) {
    isPublic = false;
  } else {
    t.forceQuirks = true;
    return bogusDoctype(t);
  }
  p += 6;
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return quirks();
  if (*p == '>') {
    ++p;
    return quirks();
  }
  if (*p != '"' && *p != '\'') {
    t.forceQuirks = true;
    return bogusDoctype(t);
  }
  if (isPublic) {
    t.hasPublicId = true;
    if (!doctypeId(t.publicId, t)) return true;
    while (p < end && isSpace(*p)) ++p;
    if (p == end) return quirks();
    if (*p == '>') {
      ++p;
      return true;
    }
    if (*p != '"' && *p != '\'') {
      t.forceQuirks = true;
      return bogusDoctype(t);
    }
  }
  t.hasSystemId = true;
  if (!doctypeId(t.systemId, t)) return true;
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return quirks();
  if (*p == '>') {
    ++p;
    return true;
  }
  return bogusDoctype(t);
}

// A quoted identifier from the quote at p. False when it ended the doctype
// (a '>' or the input's end inside the quotes).
bool Tokenizer::Impl::doctypeId(std::string_view& id, Token& t) {
  char quote = *p++;
  const char* s = p;
  while (p < end && *p != quote && *p != '>') ++p;
  id = nulsReplaced(s, p);
  if (p < end && *p == quote) {
    ++p;
    return true;
  }
  if (p < end) ++p;
  t.forceQuirks = true;
  return false;
}

bool Tokenizer::Impl::bogusDoctype(Token&) {
  const char* q = find(p, end, '>');
  p = q == end ? end : q + 1;
  return true;
}

// Whether q starts "</" and an end tag named as the last start tag, which
// a space, '/' or '>' follows.
bool Tokenizer::Impl::endTagAt(const char* q) const {
  size_t n = lastStartTag.size();
  if (n == 0 || static_cast<size_t>(end - q) < n + 3 || q[1] != '/') return false;
  for (size_t i = 0; i < n; ++i) {
    char c = q[2 + i];
    if (!isAlpha(c) || lower(c) != lastStartTag[i]) return false;
  }
  char c = q[2 + n];
  return isSpace(c) || c == '/' || c == '>';
}

bool Tokenizer::Impl::rawText(bool rcdata, Token& t) {
  const char* start = p;
  const Stops& stops = rcdata ? kRcdataStops : kRawStops;
  for (;;) {
    p = scan(p, end, stops);
    if (p == end) {
      if (p == start) return false;
      t = characters(start, end);
      return true;
    }
    char c = *p;
    if (c == 0) return replacedNuls(start, t);
    if (c == '&') {
      if (textWithReference(start, t)) return true;
      continue;
    }
    if (endTagAt(p)) {
      if (p > start) {
        t = characters(start, p);
        return true;
      }
      const char* s = p + 2;
      p = s + lastStartTag.size();
      bool change = false;
      for (const char* q = s; q < p; ++q)
        change |= kNeedsLowering.stop[static_cast<unsigned char>(*q)];
      return tagBody(TokenType::EndTag, lowered(s, p, change), t);
    }
    ++p;
  }
}

namespace {

// Whether q starts "script" in any case and a space, '/' or '>' follows.
inline bool scriptWordAt(const char* q, const char* end) {
  return end - q > 6 && startsWithFolded(q, end, "script") &&
         (isSpace(q[6]) || q[6] == '/' || q[6] == '>');
}

}  // namespace

bool Tokenizer::Impl::scriptData(Token& t) {
  const char* start = p;
  for (;;) {
    if (script == Script::Normal)
      p = hasNul ? scan(p, end, kRawStops) : find(p, end, '<');
    else
      p = scan(p, end, kEscapedStops);
    if (p == end) {
      if (p == start) return false;
      t = characters(start, end);
      return true;
    }
    char c = *p;
    if (c == 0) return replacedNuls(start, t);
    if (c == '-') {
      const char* d = p;
      while (p < end && *p == '-') ++p;
      if (p - d >= 2 && p < end && *p == '>') {
        ++p;
        script = Script::Normal;
      }
      continue;
    }
    // '<'
    if (script != Script::DoubleEscaped) {
      if (endTagAt(p)) {
        if (p > start) {
          t = characters(start, p);
          return true;
        }
        script = Script::Normal;
        const char* s = p + 2;
        p = s + lastStartTag.size();
        bool change = false;
        for (const char* q = s; q < p; ++q)
          change |= kNeedsLowering.stop[static_cast<unsigned char>(*q)];
        return tagBody(TokenType::EndTag, lowered(s, p, change), t);
      }
      if (script == Script::Normal) {
        if (startsWith(p, end, "<!--")) {
          // The dashes also count towards a "-->" that ends the escape.
          p += 2;
          script = Script::Escaped;
          continue;
        }
      } else if (scriptWordAt(p + 1, end)) {
        p += 8;
        script = Script::DoubleEscaped;
        continue;
      }
      ++p;
      continue;
    }
    if (p + 1 < end && p[1] == '/' && scriptWordAt(p + 2, end)) {
      p += 9;
      script = Script::Escaped;
      continue;
    }
    ++p;
  }
}

bool Tokenizer::Impl::plainText(Token& t) {
  const char* start = p;
  p = hasNul ? find(p, end, 0) : end;
  if (p < end) return replacedNuls(start, t);
  t = characters(start, end);
  return true;
}

bool Tokenizer::Impl::cdata(Token& t) {
  const char* start = p;
  const char* q = p;
  for (;; ++q) {
    q = find(q, end, ']');
    if (q == end || startsWith(q, end, "]]>")) break;
  }
  if (q == end) {
    p = end;
    t = characters(start, end);
    return true;
  }
  p = q + 3;
  state = State::Data;
  if (q == start) return false;
  t = characters(start, q);
  return true;
}

// At a '&'. True with the characters it stands for in `value` (the table's
// text or `reference`); false when it stands for nothing and the text up
// to `after` stays as it is.
bool Tokenizer::Impl::characterReference(const char* amp, bool inAttribute, std::string_view& value,
                                         const char*& after) {
  const char* q = amp + 1;
  after = q;
  if (q == end) return false;
  if (*q == '#') {
    const char* r = q + 1;
    bool hex = r < end && (*r == 'x' || *r == 'X');
    if (hex) ++r;
    const char* digits = r;
    uint32_t cp = 0;
    for (; r < end; ++r) {
      char c = *r;
      uint32_t d;
      if (isDigit(c)) {
        d = c - '0';
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
      } else {
        break;
      }
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range however long
    }
    if (r == digits) {
      after = r;
      return false;
    }
    if (r < end && *r == ';') ++r;
    after = r;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
    } else if (cp >= 0x80 && cp <= 0x9F && kC1Replacements[cp - 0x80]) {
      cp = kC1Replacements[cp - 0x80];
    }
    value = std::string_view(reference, encodeUtf8(cp, reference));
    return true;
  }
  // A named reference: the longest name in the table that the text starts
  // with. Only a name followed by ';' in the text can be one that ends in
  // ';'; the others are at most kLongestLegacyReferenceName long.
  const char* r = q;
  while (r < end && isAlnum(*r) && static_cast<size_t>(r - q) < kLongestReferenceName) ++r;
  size_t n = r - q;
  const NamedReference* ref = nullptr;
  if (r < end && *r == ';' && n < kLongestReferenceName)
    ref = findNamedReference(std::string_view(q, n + 1));
  for (size_t k = std::min(n, kLongestLegacyReferenceName); !ref && k > 0; --k)
    ref = findNamedReference(std::string_view(q, k));
  if (!ref) return false;
  const char* next = q + ref->name().size();
  if (inAttribute && ref->name().back() != ';' && next < end && (*next == '=' || isAlnum(*next))) {
    after = next;
    return false;
  }
  after = next;
  value = ref->value();
  return true;
}

Tokenizer::Tokenizer(std::string_view text, Arena& arena) : impl_(new Impl(text, arena)) {}

Tokenizer::~Tokenizer() { delete impl_; }

Token Tokenizer::next() { return impl_->next(); }

void Tokenizer::setState(State state) {
  impl_->state = state;
  if (state == State::ScriptData) impl_->script = Impl::Script::Normal;
}

void Tokenizer::setCdataAllowed(bool allowed) { impl_->cdataAllowed = allowed; }

void Tokenizer::setLastStartTag(std::string_view name) {
  // Kept in lower case, as the end tags it is compared with are folded.
  impl_->lastStartTag.clear();
  for (char c : name) impl_->lastStartTag += lower(c);
}

}  // namespace html
