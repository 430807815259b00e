// Runs the html5lib tokenizer cases: html_tokenizer_test [DIR] reads every
// *.test file in DIR (sorted by name) and runs each case in each of its
// initial states, comparing our tokens with the expected ones after merging
// adjacent character tokens on both sides. Parse errors are not compared.
// Prints "FILE: N passed, N failed" per file and "N passed, N failed" in
// total; exits 0 only when every case outside kKnownDifferences passed.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/input.h"
#include "html/tokenizer.h"
#include "json.h"
#include "support/json_value.h"
#include "support/process.h"

namespace {

using testsupport::JsonValue;
using namespace std::string_view_literals;

// Cases expected to fail, by description, with the reason. Empty: every
// case passes.
struct KnownDifference {
  // Matched by exact equality against a case's description alone, with no regard to the file or
  // the initial state, so one entry covers all runs of all cases that share the text.
  std::string_view description;
  std::string_view reason;
};
constexpr std::array<KnownDifference, 0> kKnownDifferences{};

// Returns a pointer into the constant table, valid for the whole run, or nullptr when the
// description is not listed. A listed case that fails still counts as failed; runFile just leaves
// it out of the unexpected count that sets the exit status.
const KnownDifference* knownDifference(std::string_view description) {
  for (const KnownDifference& k : kKnownDifferences)
    if (k.description == description) return &k;
  return nullptr;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative, pass the
    // test for control bytes and break multi-byte characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      // The escape takes six characters and a terminating NUL, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Keeps a missing value apart from an empty one: nullopt gives a bare null, an empty string gives
// a pair of quotes, and the text "null" comes out quoted.
std::string nullOr(const std::optional<std::string>& s) { return s ? quoted(*s) : "null"; }

// One token in a form both sides render to.
struct Rendered {
  // The token name as the test data spells it; push and render test it against "Character" to find
  // text that can be merged.
  std::string kind;
  std::string text;  // Character data, to merge runs before rendering
  // The remaining fields, already rendered: either empty or starting with a comma and a space,
  // because render appends it directly after the kind or the text.
  std::string rest;
};

// Writes the list in a JSON-like form, for example [["StartTag", "a", {}], ["Character", "x"]].
// Cases are decided by comparing these strings, so a change of spacing here must be matched in the
// expected strings of kTokenCases.
std::string render(const std::vector<Rendered>& tokens) {
  std::string out = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ", ";
    out += "[\"" + tokens[i].kind + "\"";
    if (tokens[i].kind == "Character") out += ", " + quoted(tokens[i].text);
    out += tokens[i].rest + "]";
  }
  return out + "]";
}

// Appends a token, or joins its text to the last one when both are character data. Expected and
// actual lists are both built through this function, so where the tokenizer splits its text makes
// no difference: "a" then "b" equals "ab".
void push(std::vector<Rendered>& tokens, Rendered token) {
  if (token.kind == "Character" && !tokens.empty() && tokens.back().kind == "Character") {
    tokens.back().text += token.text;
    return;
  }
  tokens.push_back(std::move(token));
}

// Takes its list by value because it sorts it; the caller's order is left alone.
std::string attributesText(std::vector<std::pair<std::string, std::string>> attributes) {
  // The expected attributes are a JSON object, whose order carries no
  // meaning: compare them sorted.
  std::sort(attributes.begin(), attributes.end());
  std::string out = "{";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i) out += ", ";
    out += quoted(attributes[i].first) + ": " + quoted(attributes[i].second);
  }
  return out + "}";
}

// Replaces the \uXXXX escapes of a doubly escaped string; nullopt when one
// is a lone surrogate, which UTF-8 cannot hold.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  // Reads one six-byte escape starting at `at`. On false, v may be unset or half built, so callers
  // use it only after true.
  auto hex4 = [&](size_t at, uint32_t& v) {
    // The length test comes first so that the reads of s[at] and s[at + 1] stay inside the string.
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      char c = s[i];
      // Each digit shifts the earlier ones up four bits: 00E9 goes through 0, 0, 0xE and ends as
      // 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        // Setting bit 0x20 folds A-F onto a-f, so 'B' and 'b' both give 11.
        v |= (c | 0x20) - 'a' + 10;
      } else {
        return false;
      }
    }
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    if (!hex4(i, cp)) {
      // Whatever does not form a complete escape is copied one byte at a time, which keeps raw
      // UTF-8 and stray backslashes as they are.
      out += s[i++];
      continue;
    }
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      // A high surrogate must be followed at once by the escape of a low one; the two together
      // make one character.
      if (!hex4(i, low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The expected tokens of a case; nullopt with `why` when the case is malformed.
std::optional<std::vector<Rendered>> expectedTokens(const JsonValue& output, bool doubleEscaped,
                                                    std::string& why) {
  // Gives the string of a JSON value, unescaped if the case asks for it; nullopt means either that
  // the value is not a string or that it holds a lone surrogate.
  auto text = [&](const JsonValue& v) -> std::optional<std::string> {
    if (v.kind != JsonValue::Kind::String) return std::nullopt;
    if (!doubleEscaped) return v.string;
    return unescape(v.string);
  };
  // The outer optional tells whether the value is well formed, the inner one whether it is
  // present: JSON null gives an engaged outer optional around an empty inner one, and a bad value
  // gives an empty outer one.
  auto textOrNull = [&](const JsonValue& v) -> std::optional<std::optional<std::string>> {
    if (v.isNull()) return std::optional<std::string>();
    auto t = text(v);
    if (!t) return std::nullopt;
    return std::optional<std::string>(*t);
  };
  std::vector<Rendered> tokens;
  for (const JsonValue& item : output.items) {
    // The returns below use the comma operator: they store the reason in `why`, then yield
    // nullopt. One bad token rejects the whole case.
    if (item.kind != JsonValue::Kind::Array || item.items.empty())
      return why = "bad token", std::nullopt;
    const std::vector<JsonValue>& f = item.items;
    std::string kind = f[0].string;
    Rendered r{kind, "", ""};
    if (kind == "Character" && f.size() == 2) {
      auto t = text(f[1]);
      if (!t) return why = "bad character data", std::nullopt;
      r.text = *t;
    } else if (kind == "Comment" && f.size() == 2) {
      auto t = text(f[1]);
      if (!t) return why = "bad comment", std::nullopt;
      r.rest = ", " + quoted(*t);
    } else if (kind == "EndTag" && f.size() == 2) {
      auto t = text(f[1]);
      if (!t) return why = "bad end tag", std::nullopt;
      r.rest = ", " + quoted(*t);
    } else if (kind == "StartTag" && (f.size() == 3 || f.size() == 4)) {
      // The fourth element is optional and marks a self-closing tag; with three elements the flag
      // counts as false.
      auto name = text(f[1]);
      if (!name || f[2].kind != JsonValue::Kind::Object) return why = "bad start tag", std::nullopt;
      std::vector<std::pair<std::string, std::string>> attributes;
      for (const auto& [key, value] : f[2].members) {
        // Attribute names are doubly escaped along with the values, so both need decoding before
        // they are compared.
        auto k = doubleEscaped ? unescape(key) : std::optional<std::string>(key);
        auto v = text(value);
        if (!k || !v) return why = "bad attribute", std::nullopt;
        attributes.emplace_back(*k, *v);
      }
      bool selfClosing = f.size() == 4 && f[3].boolean;
      r.rest = ", " + quoted(*name) + ", " + attributesText(std::move(attributes)) +
               (selfClosing ? ", true" : "");
    } else if (kind == "DOCTYPE" && f.size() == 5) {
      // Each of the three may be JSON null, which must stay distinct from an empty string.
      auto name = textOrNull(f[1]), publicId = textOrNull(f[2]), systemId = textOrNull(f[3]);
      if (!name || !publicId || !systemId) return why = "bad doctype", std::nullopt;
      r.rest = ", " + nullOr(*name) + ", " + nullOr(*publicId) + ", " + nullOr(*systemId) + ", " +
               (f[4].boolean ? "true" : "false");
    } else {
      return why = "unknown token " + kind, std::nullopt;
    }
    push(tokens, std::move(r));
  }
  return tokens;
}

// Builds for one of our tokens the same form expectedTokens builds from JSON, so the separators
// and field order of the two must change together. It copies all text out of the token, so the
// result does not depend on the memory the token's views refer to.
Rendered renderToken(const html::Token& t) {
  switch (t.type) {
    case html::TokenType::Characters:
      // An empty run gets a `rest` that no expected character token has, so when it enters the
      // list as a token of its own the comparison fails.
      return {"Character", std::string(t.data), t.data.empty() ? ", \"EMPTY RUN\"" : ""};
    case html::TokenType::Comment: return {"Comment", "", ", " + quoted(t.data)};
    case html::TokenType::EndTag: return {"EndTag", "", ", " + quoted(t.name)};
    case html::TokenType::StartTag: {
      std::vector<std::pair<std::string, std::string>> attributes;
      for (const html::TokenAttribute& a : t.attributes) attributes.emplace_back(a.name, a.value);
      return {"StartTag", "",
              ", " + quoted(t.name) + ", " + attributesText(std::move(attributes)) +
                  (t.selfClosing ? ", true" : "")};
    }
    case html::TokenType::Doctype: {
      // Turns a flag and a view into the form nullOr takes. An identifier that is present but
      // empty therefore shows as "" and an absent one as null; the name has no such flag, so an
      // empty name counts as absent.
      auto optional = [](bool has, std::string_view s) {
        return has ? std::optional<std::string>(std::string(s)) : std::nullopt;
      };
      return {"DOCTYPE", "",
              ", " + nullOr(optional(!t.name.empty(), t.name)) + ", " +
                  nullOr(optional(t.hasPublicId, t.publicId)) + ", " +
                  nullOr(optional(t.hasSystemId, t.systemId)) + ", " +
                  (t.forceQuirks ? "false" : "true")};
    }
    // Callers stop at the end of input before rendering, so this kind does not reach the compared
    // lists.
    case html::TokenType::EndOfFile: break;
  }
  return {"EOF", "", ""};
}

std::vector<Rendered> actualTokens(std::string_view input, html::Tokenizer::State state,
                                   const std::optional<std::string>& lastStartTag) {
  // The case's input is a string of characters; its UTF-8 form with a
  // byte-order mark in front reads back as exactly those characters (a
  // leading U+FEFF of the case included).
  std::string bytes = "\xEF\xBB\xBF" + std::string(input);
  // The decoded text may be a view of `bytes` or lie outside it, so `bytes` and the arena are both
  // declared ahead of the tokenizer and outlive it.
  html::Arena arena;
  std::string_view text = html::decodeInput(bytes, arena);
  html::Tokenizer tokenizer(text, arena);
  // State and last start tag must be set before the first next(). In RCDATA, RAWTEXT and script
  // data, HTML ends the text only at an end tag whose name matches the last start tag, and a case
  // that starts in such a state has not tokenized that tag itself.
  tokenizer.setState(state);
  if (lastStartTag) tokenizer.setLastStartTag(*lastStartTag);
  std::vector<Rendered> tokens;
  for (html::Token t = tokenizer.next(); t.type != html::TokenType::EndOfFile; t = tokenizer.next())
    push(tokens, renderToken(t));
  return tokens;
}

// Maps the state names of the test data to ours. An unlisted name gives nullopt, which runFile
// reports as a failure, so a new name in the data cannot pass unnoticed.
std::optional<html::Tokenizer::State> stateNamed(std::string_view name) {
  using S = html::Tokenizer::State;
  if (name == "Data state") return S::Data;
  if (name == "PLAINTEXT state") return S::PLAINTEXT;
  if (name == "RCDATA state") return S::RCDATA;
  if (name == "RAWTEXT state") return S::RAWTEXT;
  if (name == "Script data state") return S::ScriptData;
  if (name == "CDATA section state") return S::CDATASection;
  return std::nullopt;
}

struct Counts {
  // `failed` includes known differences; `unexpected` is the part of it that makes the program
  // exit with 1. Skipped runs are in neither.
  int passed = 0, failed = 0, skipped = 0, unexpected = 0;
};

void runFile(const std::string& path, const std::string& file, Counts& total) {
  Counts counts;
  // For cases that cannot be compared at all. These count as unexpected without a look at
  // kKnownDifferences.
  auto fail = [&](const std::string& what) {
    std::printf("FAIL %s: %s\n", file.c_str(), what.c_str());
    ++counts.failed;
    ++counts.unexpected;
  };
  auto parsed = testsupport::parseJson(testsupport::readFile(path));
  // Null both when parsing failed and when the list is absent; the order of the tests below tells
  // the two apart.
  const JsonValue* tests = parsed ? parsed->get("tests") : nullptr;
  if (!parsed) {
    fail("unreadable: " + parsed.error());
  } else if (!tests) {
    // xmlViolation.test holds "xmlViolationTests": the tokens a tokenizer
    // that coerces its output to XML gives, which ours is not.
    std::printf("%s: no \"tests\" list (cases for an XML-coercing tokenizer), nothing run\n",
                file.c_str());
  } else {
    // The counts are per case and initial state: a case listing three states adds three results.
    for (const JsonValue& test : tests->items) {
      const JsonValue* description = test.get("description");
      const JsonValue* input = test.get("input");
      const JsonValue* output = test.get("output");
      std::string name = description ? description->string : "(no description)";
      if (!input || !output || input->kind != JsonValue::Kind::String) {
        fail(name + ": no input or output");
        continue;
      }
      const JsonValue* escapedFlag = test.get("doubleEscaped");
      bool doubleEscaped = escapedFlag && escapedFlag->boolean;
      std::optional<std::string> lastStartTag;
      // A JSON null is treated like an absent member, so no last start tag is set.
      if (const JsonValue* tag = test.get("lastStartTag"); tag && !tag->isNull())
        lastStartTag = tag->string;
      std::vector<std::string> states;
      if (const JsonValue* initial = test.get("initialStates")) {
        for (const JsonValue& s : initial->items) states.push_back(s.string);
      } else {
        states.push_back("Data state");
      }
      std::optional<std::string> text = doubleEscaped ? unescape(input->string) : input->string;
      std::string why;
      // Neither the input nor the expected tokens depend on the state, so both are prepared once;
      // a malformed case is then reported once for each of its states.
      auto expected = expectedTokens(*output, doubleEscaped, why);
      for (const std::string& stateName : states) {
        // Tested ahead of the expected tokens, so a case whose input cannot be represented is
        // skipped even if its output is malformed for the same reason.
        if (!text) {
          std::printf(
              "SKIP %s: %s [%s]: the input holds a lone surrogate, which no UTF-8 "
              "bytes can carry\n",
              file.c_str(), name.c_str(), stateName.c_str());
          ++counts.skipped;
          continue;
        }
        auto state = stateNamed(stateName);
        if (!state || !expected) {
          fail(name + " [" + stateName + "]: " + (state ? why : "unknown state"));
          continue;
        }
        std::string want = render(*expected);
        std::string got = render(actualTokens(*text, *state, lastStartTag));
        if (want == got) {
          ++counts.passed;
          continue;
        }
        // A listed difference is still counted and printed, with its reason, but does not raise
        // `unexpected`.
        ++counts.failed;
        const KnownDifference* known = knownDifference(name);
        if (!known) ++counts.unexpected;
        std::printf("FAIL %s: %s [%s]%s%s\n  input:    %s\n  expected: %s\n  got:      %s\n",
                    file.c_str(), name.c_str(), stateName.c_str(), known ? " known: " : "",
                    known ? std::string(known->reason).c_str() : "", quoted(*text).c_str(),
                    want.c_str(), got.c_str());
      }
    }
  }
  std::printf("%s: %d passed, %d failed\n", file.c_str(), counts.passed, counts.failed);
  total.passed += counts.passed;
  total.failed += counts.failed;
  total.skipped += counts.skipped;
  total.unexpected += counts.unexpected;
}

}  // namespace

// Cases the html5lib data does not reach: the byte-level input decoding,
// CDATA sections where the tree builder allows them, the states a tree
// builder switches to after the tokenizer's own start tags, tags with many
// attributes, and text handed out in long runs that are views of the input.
struct DecodeCase {
  std::string_view description;
  std::string_view bytes;
  // The text after decoding: a leading byte-order mark gone, CR LF and lone CR turned into LF,
  // invalid bytes replaced by U+FFFD (EF BF BD).
  std::string_view expected;
  bool unchanged;  // the result is a view of the input
};

// Invalid input gives one U+FFFD per maximal subpart: E2 82 is a proper start of a three-byte
// character and gives one, while E0 80 80 gives three because 80 cannot follow E0. Some literals
// are split because a hex escape takes in all hex digits after it: "\xA3" followed directly by 9
// would read as a single escape.
constexpr DecodeCase kDecodeCases[] = {
    {"maximal invalid subparts",
     "\xC2\xA3"
     "9\xFF\xE2\x82x",
     "\xC2\xA3"
     "9\xEF\xBF\xBD\xEF\xBF\xBDx",
     false},
    {"overlong two-byte form", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    {"overlong three-byte form", "\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
    {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
    {"above U+10FFFF",
     "\xF4\x90\x80\x80"
     "a",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "a",
     false},
    {"sequence cut by the end", "ab\xF0\x9F\x98", "ab\xEF\xBF\xBD", false},
    {"sequence cut by ASCII", "\xE2\x82<", "\xEF\xBF\xBD<", false},
    {"CR LF and lone CR", "a\r\nb\rc\r\r\nd\r", "a\nb\nc\n\nd\n", false},
    {"CR then invalid byte", "\r\x80", "\n\xEF\xBF\xBD", false},
    {"only a leading byte-order mark goes", "\xEF\xBB\xBFx\xEF\xBB\xBF", "x\xEF\xBB\xBF", true},
    {"controls and noncharacters stay",
     "\x01\x1B\x7F\x0B\xC2\x85\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xEF\xB7\x90",
     "\x01\x1B\x7F\x0B\xC2\x85\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xEF\xB7\x90", true},
    {"valid text longer than a word", "0123456789 \xC2\xA3 \xE2\x82\xAC \xF0\x9F\x98\x80 abcdefgh",
     "0123456789 \xC2\xA3 \xE2\x82\xAC \xF0\x9F\x98\x80 abcdefgh", true},
    {"empty", "", "", true},
};

struct TokenCase {
  std::string_view description;
  std::string_view input;
  bool cdataAllowed;
  // Must match render's output byte for byte, spacing included.
  std::string_view expected;
};

// The sv suffix keeps inputs with an embedded NUL whole; a view made from a plain literal would
// end at the NUL. The expected strings leave the raw literal around EF BF BD because escapes have
// no effect inside one.
constexpr TokenCase kTokenCases[] = {
    {"CDATA sections where allowed", "<![CDATA[a<b&amp;]]>c<![CDATA[]]>d", true,
     R"([["Character", "a<b&amp;cd"]])"},
    {"CDATA section up to the end", "<![CDATA[x]]", true, R"([["Character", "x]]"]])"},
    {"title text after the tokenizer's own start tag", "<title>a&amp;<b></TITLE >x", false,
     R"([["StartTag", "title", {}], ["Character", "a&<b>"], ["EndTag", "title"], ["Character", "x"]])"},
    {"script ends only at its own end tag",
     "<script>if (a</b) s='</scr'+'ipt>';<!--<script></script>--></Script x=1>", false,
     R"([["StartTag", "script", {}], ["Character", "if (a</b) s='</scr'+'ipt>';<!--<script></script>-->"], ["EndTag", "script"]])"},
    {"style text", "<style>a&amp;\0</style>"sv, false,
     R"([["StartTag", "style", {}], ["Character", "a&amp;)"
     "\xEF\xBF\xBD"
     R"("], ["EndTag", "style"]])"},
    {"plaintext never ends", "<plaintext></plaintext>\0"sv, false,
     R"([["StartTag", "plaintext", {}], ["Character", "</plaintext>)"
     "\xEF\xBF\xBD"
     R"("]])"},
};

// Tokenizes `text` switching states after start tags as a tree builder in
// HTML content would.
template <class Each>
void tokenizeLikeTreeBuilder(std::string_view text, html::Arena& arena, bool cdataAllowed,
                             Each each) {
  html::Tokenizer tokenizer(text, arena);
  for (;;) {
    // Set again ahead of each next(), so the permission holds for whichever token comes next.
    tokenizer.setCdataAllowed(cdataAllowed);
    html::Token t = tokenizer.next();
    if (t.type == html::TokenType::EndOfFile) return;
    each(t);
    // The state has to change between the start tag and the next call to next(), which would
    // otherwise read the element's content as ordinary markup. The last start tag is not set here:
    // the tokenizer is expected to remember the one it has just produced.
    if (t.type != html::TokenType::StartTag) continue;
    using S = html::Tokenizer::State;
    if (t.name == "title" || t.name == "textarea") tokenizer.setState(S::RCDATA);
    if (t.name == "style" || t.name == "xmp" || t.name == "noscript")
      tokenizer.setState(S::RAWTEXT);
    if (t.name == "script") tokenizer.setState(S::ScriptData);
    if (t.name == "plaintext") tokenizer.setState(S::PLAINTEXT);
  }
}

void runExtras(Counts& total) {
  Counts counts;
  // Counts one result and prints the detail on failure. Failures here are all unexpected;
  // kKnownDifferences is not consulted.
  auto check = [&](bool ok, const std::string& what, const std::string& detail) {
    if (ok) {
      ++counts.passed;
      return;
    }
    ++counts.failed;
    ++counts.unexpected;
    std::printf("FAIL beyond the data: %s\n%s", what.c_str(), detail.c_str());
  };

  for (const DecodeCase& c : kDecodeCases) {
    html::Arena arena;
    // A local copy gives the input an address range of its own, which the view test below compares
    // against.
    std::string bytes(c.bytes);
    std::string_view got = html::decodeInput(bytes, arena);
    bool inside =
        got.data() >= bytes.data() && got.data() + got.size() <= bytes.data() + bytes.size();
    // Checks where the result lives as well as its content. Unchanged text must lie within
    // `bytes`, though an empty result may point anywhere; changed text must lie outside it.
    check(got == c.expected && (c.unchanged ? inside || got.empty() : !inside),
          std::string("input decoding: ") + std::string(c.description),
          "  input:    " + quoted(c.bytes) + "\n  expected: " + quoted(c.expected) +
              (c.unchanged ? " (a view of the input)" : " (a copy)") + "\n  got:      " +
              quoted(got) + (inside ? " (a view of the input)" : " (a copy)") + "\n");
  }

  {
    // Plain text is skipped in blocks; a byte that needs a change (or a
    // valid multi-byte character that does not) is found wherever it falls
    // in or across a block.
    struct Mark {
      const char* bytes;
      const char* decoded;
      bool unchanged;
    };
    // The last two are invalid: FF can start no character, and E2 82 lacks its third byte, whether
    // 'b' or the end of the input follows.
    const Mark marks[] = {
        {"\r", "\n", false},
        {"\r\n", "\n", false},
        {"\xC2\xA3", "\xC2\xA3", true},
        {"\xFF", "\xEF\xBF\xBD", false},
        {"\xE2\x82", "\xEF\xBF\xBD", false},
    };
    for (const Mark& m : marks) {
      // Shifts each mark through 71 offsets, with 0, 1 or 40 bytes after it: 5 * 71 * 3 = 1065
      // checks. With nothing after it, the mark is also tested at the very end of the input.
      for (size_t at = 0; at <= 70; ++at) {
        for (size_t after : {size_t{0}, size_t{1}, size_t{40}}) {
          std::string bytes = std::string(at, 'a') + m.bytes + std::string(after, 'b');
          std::string expected = std::string(at, 'a') + m.decoded + std::string(after, 'b');
          html::Arena arena;
          std::string_view got = html::decodeInput(bytes, arena);
          // No result here is empty, so the position alone must agree with `unchanged`.
          bool inside =
              got.data() >= bytes.data() && got.data() + got.size() <= bytes.data() + bytes.size();
          check(got == expected && inside == m.unchanged,
                "input decoding: " + quoted(m.bytes) + " after " + std::to_string(at) +
                    " ASCII bytes, " + std::to_string(after) + " after it",
                "  expected: " + quoted(expected) + "\n  got:      " + quoted(got) +
                    (inside ? " (a view of the input)" : " (a copy)") + "\n");
        }
      }
    }
  }

  for (const TokenCase& c : kTokenCases) {
    html::Arena arena;
    std::vector<Rendered> tokens;
    tokenizeLikeTreeBuilder(c.input, arena, c.cdataAllowed,
                            [&](const html::Token& t) { push(tokens, renderToken(t)); });
    std::string got = render(tokens);
    check(got == c.expected, std::string(c.description),
          "  input:    " + quoted(c.input) + "\n  expected: " + std::string(c.expected) +
              "\n  got:      " + got + "\n");
  }

  {
    // Past a few attributes the repeated names are found through an index;
    // the first of each name still wins, whatever its case.
    std::string input = "<a";
    std::vector<std::pair<std::string, std::string>> want;
    for (int i = 0; i < 100; ++i) {
      input += " a" + std::to_string(i) + "=" + std::to_string(i);
      want.emplace_back("a" + std::to_string(i), std::to_string(i));
    }
    // Repeats all hundred names in upper case and in reverse order. None of the "again" values may
    // appear, which holds only if names are matched without regard to case and the first value is
    // kept.
    for (int i = 99; i >= 0; --i) input += " A" + std::to_string(i) + "=again";
    input += " z>";
    // A name without a value gets an empty one. Coming after the repeats, it shows that a new name
    // is still added once many have been dropped.
    want.emplace_back("z", "");
    html::Arena arena;
    std::vector<Rendered> tokens;
    tokenizeLikeTreeBuilder(input, arena, false,
                            [&](const html::Token& t) { push(tokens, renderToken(t)); });
    // attributesText sorts both sides, so a10 landing before a2 does no harm.
    std::string expected = render({{"StartTag", "", ", \"a\", " + attributesText(want)}});
    std::string got = render(tokens);
    check(got == expected, "repeated names among many attributes",
          "  expected: " + expected + "\n  got:      " + got + "\n");
  }

  {
    // Text, attribute values and names that need no decoding are views of
    // the input, and a long text is one run, not a token per character.
    std::string input = "<p class=\"c d\" id=x>" + std::string(100000, 'y') + "</p>";
    html::Arena arena;
    // Both ends of the view must lie within the input's own buffer, which tells a view from a copy
    // with equal text.
    auto inInput = [&](std::string_view v) {
      return v.data() >= input.data() && v.data() + v.size() <= input.data() + input.size();
    };
    // Collects a line for each violation, so a single check can report them all; empty means
    // success.
    std::string problems;
    int runs = 0;
    tokenizeLikeTreeBuilder(input, arena, false, [&](const html::Token& t) {
      if (t.type == html::TokenType::Characters) {
        ++runs;
        if (!inInput(t.data)) problems += "  a text run is a copy\n";
      }
      if (!t.name.empty() && !inInput(t.name)) problems += "  a tag name is a copy\n";
      for (const html::TokenAttribute& a : t.attributes)
        if (!inInput(a.name) || !inInput(a.value)) problems += "  an attribute is a copy\n";
    });
    // Counts the tokenizer's own tokens without push, which would have merged several runs and
    // hidden the split.
    if (runs != 1) problems += "  the text came in " + std::to_string(runs) + " runs\n";
    check(problems.empty(), "views of the input in long runs", problems);
  }

  std::printf("(beyond the data): %d passed, %d failed\n", counts.passed, counts.failed);
  // Nothing here is skipped, so that count is not carried over.
  total.passed += counts.passed;
  total.failed += counts.failed;
  total.unexpected += counts.unexpected;
}

int main(int argc, char** argv) {
  // The default is relative to the working directory, so without DIR the program must be started
  // from the directory that holds tests/.
  std::string dir = argc > 1 ? argv[1] : "tests/data/html5lib-tests/tokenizer";
  Counts total;
  std::vector<std::string> files;
  try {
    files = testsupport::entries(dir);
  } catch (const std::exception& e) {
    std::printf("cannot list %s: %s\n", dir.c_str(), e.what());
    return 1;
  }
  int ran = 0;
  for (const std::string& file : files) {
    // The length test must come first: for a shorter name, size() - 5 would wrap around and
    // compare would throw.
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".test") != 0) continue;
    runFile(dir + "/" + file, file, total);
    ++ran;
  }
  runExtras(total);
  // A directory without test files is a failure even when the extra checks pass, so a wrong path
  // cannot look like success.
  if (ran == 0) {
    std::printf("no .test files in %s\n", dir.c_str());
    return 1;
  }
  if (total.skipped)
    std::printf("%d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped);
  else
    std::printf("%d passed, %d failed\n", total.passed, total.failed);
  // Rests on `unexpected`, not `failed`, so that listed differences do not fail the run.
  return total.unexpected == 0 ? 0 : 1;
}
