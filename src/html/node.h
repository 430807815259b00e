// The document tree: compact nodes placed in the document's arena and
// released with it in one go. Texts are views into the page, or into the
// arena where something had to be decoded, merged or adjusted.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "html/tags.h"

namespace html {

enum class NodeType : uint8_t { Document, Element, Text, Comment, Doctype };
enum class Namespace : uint8_t { HTML, SVG, MathML };
// The namespace of an attribute that foreign content adjusts (xlink:href,
// xml:lang, xmlns, xmlns:xlink); None for every other attribute.
enum class AttrNamespace : uint8_t { None, XLink, XML, XMLNS };

struct Attribute {
  std::string_view name;  // the local name: "href" for xlink:href
  std::string_view value;
  AttrNamespace ns;

  // "xlink", "xml", "xmlns", or empty.
  std::string_view prefix() const;
};

// The largest page parsed: a text node's length, even with every byte
// decoded to a three-byte U+FFFD, must fit in Node::size.
inline constexpr size_t kMaxPageBytes = size_t{256} << 20;

struct DoctypeIds {
  std::string_view publicId;
  std::string_view systemId;
};

struct Node {
  NodeType type;
  Namespace ns;            // elements
  Tag tag = Tag::Unknown;  // elements: the tag of the lower-case name
  // Elements: attribute count; text, comment: bytes. Pages are at most
  // kMaxPageBytes, so their texts fit.
  uint32_t size : 30 = 0;
  // Set while the element is on the tree builder's stack of open elements.
  uint32_t open : 1 = 0;
  // A MathML annotation-xml whose encoding makes it hold HTML, or an SVG
  // foreignObject, desc or title: the tree builder parses HTML inside.
  uint32_t htmlIntegrationPoint : 1 = 0;
  Node* parent = nullptr;
  Node* firstChild = nullptr;
  Node* lastChild = nullptr;
  Node* prevSibling = nullptr;
  Node* nextSibling = nullptr;
  // Elements: the local name, with the SVG case adjustments ("clipPath").
  // Doctype: the name.
  std::string_view name;
  // Elements: const Attribute[size]; text, comment: the characters;
  // doctype: const DoctypeIds.
  const void* payload = nullptr;

  bool isElement(Tag t) const { return type == NodeType::Element && tag == t; }
  // An HTML element with tag t (never Tag::Unknown).
  bool is(Tag t) const { return tag == t && ns == Namespace::HTML && type == NodeType::Element; }

  // Text and comment nodes.
  std::string_view text() const { return {static_cast<const char*>(payload), size}; }
  // Elements.
  std::span<const Attribute> attributes() const {
    return {static_cast<const Attribute*>(payload), size};
  }
  // The attribute with this local name and no namespace, or null.
  const Attribute* attribute(std::string_view attrName) const;
  // Doctype.
  std::string_view publicId() const { return static_cast<const DoctypeIds*>(payload)->publicId; }
  std::string_view systemId() const { return static_cast<const DoctypeIds*>(payload)->systemId; }
};

// 72 bytes: a page of a million links makes three million nodes.
static_assert(sizeof(void*) != 8 || sizeof(Node) == 72);

// Document order without recursion: the node after n among root's
// descendants, or null when n was the last one. Start a walk at
// root->firstChild; root itself is never returned.
inline const Node* next(const Node* n, const Node* root) {
  if (n->firstChild) return n->firstChild;
  while (n != root) {
    if (n->nextSibling) return n->nextSibling;
    n = n->parent;
  }
  return nullptr;
}

// Like next, but skips n's descendants.
inline const Node* nextSkippingChildren(const Node* n, const Node* root) {
  while (n != root) {
    if (n->nextSibling) return n->nextSibling;
    n = n->parent;
  }
  return nullptr;
}

}  // namespace html
