// The HTML tokenizer: turns decoded page text into tokens by the states of
// the WHATWG HTML standard ("Tokenization").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "arena.h"

namespace html {

enum class TokenType : uint8_t { Doctype, StartTag, EndTag, Comment, Characters, EndOfFile };

struct TokenAttribute {
  std::string_view name;  // ASCII lower case
  std::string_view value;
};

// Every text in a token is a view into the input or into the arena, and so
// stays valid as long as both do. `attributes` is valid until the next call
// of Tokenizer::next.
struct Token {
  TokenType type = TokenType::EndOfFile;
  // StartTag, EndTag: the tag name in ASCII lower case. Doctype: the name
  // (empty when missing).
  std::string_view name;
  // Characters: a run of characters, which may hold NUL characters in the
  // data state (the tree builder decides what becomes of them) and is never
  // empty. Comment: the comment's text.
  std::string_view data;
  // StartTag (and EndTag, where the standard ignores them): attributes in
  // page order, a repeated name dropped after its first occurrence.
  std::span<const TokenAttribute> attributes;
  bool selfClosing = false;
  // Doctype.
  std::string_view publicId;
  std::string_view systemId;
  bool hasPublicId = false;
  bool hasSystemId = false;
  bool forceQuirks = false;
};

class Tokenizer {
 public:
  enum class State : uint8_t { Data, RCDATA, RAWTEXT, ScriptData, PLAINTEXT, CDATASection };

  // `text` is the decoded input (see decodeInput): valid UTF-8 with line
  // breaks already made line feeds. Both `text` and `arena` must outlive
  // the tokenizer and every token it gives.
  Tokenizer(std::string_view text, Arena& arena);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next token; EndOfFile once the input is used up (and again on
  // every later call).
  Token next();

  // Set by the tree builder, between tokens.
  void setState(State state);
  // Whether the adjusted current node is an element outside the HTML
  // namespace, which lets "<![CDATA[" open a CDATA section.
  void setCdataAllowed(bool allowed);
  // The name of the last start tag, for the "appropriate end tag" test. The
  // tokenizer keeps it itself as it emits start tags; the tokenizer tests
  // set it to start in another state.
  void setLastStartTag(std::string_view name);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace html
