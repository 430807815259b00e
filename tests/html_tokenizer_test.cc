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
#include "support/json_value.h"
#include "support/process.h"

namespace {

using testsupport::JsonValue;

// Cases expected to fail, by description, with the reason. Empty: every
// case passes.
struct KnownDifference {
  std::string_view description;
  std::string_view reason;
};
constexpr std::array<KnownDifference, 0> kKnownDifferences{};

const KnownDifference* knownDifference(std::string_view description) {
  for (const KnownDifference& k : kKnownDifferences)
    if (k.description == description) return &k;
  return nullptr;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string nullOr(const std::optional<std::string>& s) { return s ? quoted(*s) : "null"; }

// One token in a form both sides render to.
struct Rendered {
  std::string kind;
  std::string text;  // Character data, to merge runs before rendering
  std::string rest;
};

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

void push(std::vector<Rendered>& tokens, Rendered token) {
  if (token.kind == "Character" && !tokens.empty() && tokens.back().kind == "Character") {
    tokens.back().text += token.text;
    return;
  }
  tokens.push_back(std::move(token));
}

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
  auto hex4 = [&](size_t at, uint32_t& v) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      char c = s[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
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
      out += s[i++];
      continue;
    }
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (!hex4(i, low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    testsupport::appendCodePoint(out, cp);
  }
  return out;
}

// The expected tokens of a case; nullopt with `why` when the case is malformed.
std::optional<std::vector<Rendered>> expectedTokens(const JsonValue& output, bool doubleEscaped,
                                                    std::string& why) {
  auto text = [&](const JsonValue& v) -> std::optional<std::string> {
    if (v.kind != JsonValue::Kind::String) return std::nullopt;
    if (!doubleEscaped) return v.string;
    return unescape(v.string);
  };
  auto textOrNull = [&](const JsonValue& v) -> std::optional<std::optional<std::string>> {
    if (v.isNull()) return std::optional<std::string>();
    auto t = text(v);
    if (!t) return std::nullopt;
    return std::optional<std::string>(*t);
  };
  std::vector<Rendered> tokens;
  for (const JsonValue& item : output.items) {
    if (item.kind != JsonValue::Kind::Array || item.items.empty()) return why = "bad token", std::nullopt;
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
      auto name = text(f[1]);
      if (!name || f[2].kind != JsonValue::Kind::Object) return why = "bad start tag", std::nullopt;
      std::vector<std::pair<std::string, std::string>> attributes;
      for (const auto& [key, value] : f[2].members) {
        auto k = doubleEscaped ? unescape(key) : std::optional<std::string>(key);
        auto v = text(value);
        if (!k || !v) return why = "bad attribute", std::nullopt;
        attributes.emplace_back(*k, *v);
      }
      bool selfClosing = f.size() == 4 && f[3].boolean;
      r.rest = ", " + quoted(*name) + ", " + attributesText(std::move(attributes)) +
               (selfClosing ? ", true" : "");
    } else if (kind == "DOCTYPE" && f.size() == 5) {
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

std::vector<Rendered> actualTokens(std::string_view input, html::Tokenizer::State state,
                                   const std::optional<std::string>& lastStartTag) {
  // The case's input is a string of characters; its UTF-8 form with a
  // byte-order mark in front reads back as exactly those characters (a
  // leading U+FEFF of the case included).
  std::string bytes = "\xEF\xBB\xBF" + std::string(input);
  html::Arena arena;
  std::string_view text = html::decodeInput(bytes, arena);
  html::Tokenizer tokenizer(text, arena);
  tokenizer.setState(state);
  if (lastStartTag) tokenizer.setLastStartTag(*lastStartTag);
  std::vector<Rendered> tokens;
  for (;;) {
    html::Token t = tokenizer.next();
    Rendered r;
    switch (t.type) {
      case html::TokenType::EndOfFile:
        return tokens;
      case html::TokenType::Characters:
        r = {"Character", std::string(t.data), t.data.empty() ? ", \"EMPTY RUN\"" : ""};
        break;
      case html::TokenType::Comment:
        r = {"Comment", "", ", " + quoted(t.data)};
        break;
      case html::TokenType::EndTag:
        r = {"EndTag", "", ", " + quoted(t.name)};
        break;
      case html::TokenType::StartTag: {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const html::TokenAttribute& a : t.attributes) attributes.emplace_back(a.name, a.value);
        r = {"StartTag", "",
             ", " + quoted(t.name) + ", " + attributesText(std::move(attributes)) +
                 (t.selfClosing ? ", true" : "")};
        break;
      }
      case html::TokenType::Doctype: {
        auto optional = [](bool has, std::string_view s) {
          return has ? std::optional<std::string>(std::string(s)) : std::nullopt;
        };
        r = {"DOCTYPE", "",
             ", " + nullOr(optional(!t.name.empty(), t.name)) + ", " +
                 nullOr(optional(t.hasPublicId, t.publicId)) + ", " +
                 nullOr(optional(t.hasSystemId, t.systemId)) + ", " +
                 (t.forceQuirks ? "false" : "true")};
        break;
      }
    }
    push(tokens, std::move(r));
  }
}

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
  int passed = 0, failed = 0, skipped = 0, unexpected = 0;
};

void runFile(const std::string& path, const std::string& file, Counts& total) {
  Counts counts;
  auto fail = [&](const std::string& what) {
    std::printf("FAIL %s: %s\n", file.c_str(), what.c_str());
    ++counts.failed;
    ++counts.unexpected;
  };
  auto parsed = testsupport::parseJson(testsupport::readFile(path));
  const JsonValue* tests = parsed ? parsed->get("tests") : nullptr;
  if (!parsed) {
    fail("unreadable: " + parsed.error());
  } else if (!tests) {
    // xmlViolation.test holds "xmlViolationTests": the tokens a tokenizer
    // that coerces its output to XML gives, which ours is not.
    std::printf("%s: no \"tests\" list (cases for an XML-coercing tokenizer), nothing run\n",
                file.c_str());
  } else {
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
      auto expected = expectedTokens(*output, doubleEscaped, why);
      for (const std::string& stateName : states) {
        if (!text) {
          std::printf("SKIP %s: %s [%s]: the input holds a lone surrogate, which no UTF-8 "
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

int main(int argc, char** argv) {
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
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".test") != 0) continue;
    runFile(dir + "/" + file, file, total);
    ++ran;
  }
  if (ran == 0) {
    std::printf("no .test files in %s\n", dir.c_str());
    return 1;
  }
  if (total.skipped)
    std::printf("%d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped);
  else
    std::printf("%d passed, %d failed\n", total.passed, total.failed);
  return total.unexpected == 0 ? 0 : 1;
}
