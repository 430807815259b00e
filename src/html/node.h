// The document tree: compact nodes placed in the document's arena and
// released with it in one go. Nodes link to each other, and refer to their
// texts and attributes, by 32-bit offsets in the arena's blocks (see
// arena.h); texts stay where they are in the page wherever they can, else
// lie in the arena where something had to be decoded, merged or adjusted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "html/arena.h"
#include "html/tags.h"

namespace html {

enum class NodeType : uint8_t { Document, Element, Text, Comment, Doctype };
enum class Namespace : uint8_t { HTML, SVG, MathML };
// The namespace of an attribute that foreign content adjusts (xlink:href,
// xml:lang, xmlns, xmlns:xlink); None for every other attribute.
enum class AttrNamespace : uint8_t { None, XLink, XML, XMLNS };
// For Node::attribute: a name in any namespace.
inline constexpr std::optional<AttrNamespace> kAnyNamespace = std::nullopt;

// One attribute of an element, in the arena: 16 bytes.
struct Attribute {
  TextRef nameRef;  // the local name: "href" for xlink:href
  TextRef valueRef;
  // The namespace sits in the top bits of the name's size: page texts are
  // far shorter than a gigabyte.
  static constexpr uint32_t kSizeBits = 30;

  static Attribute make(TextRef name, TextRef value, AttrNamespace ns) {
    name.size |= uint32_t(ns) << kSizeBits;
    return {name, value};
  }
  std::string_view name() const {
    return Arena::text(this, {nameRef.at, nameRef.size & ((1u << kSizeBits) - 1)});
  }
  std::string_view value() const { return Arena::text(this, valueRef); }
  AttrNamespace ns() const { return AttrNamespace(nameRef.size >> kSizeBits); }
  // "xlink", "xml", "xmlns", or empty.
  std::string_view prefix() const;
};

// The name and attributes of an element, in the arena, followed by its
// attributes. Never changed once made, so copies of an element share it;
// elements with the same unknown name and no attributes share one too.
struct ElementData {
  TextRef name;  // empty when the element's name is tagName(tag)
  uint32_t count = 0;

  std::span<const Attribute> attributes() const {
    return {reinterpret_cast<const Attribute*>(this + 1), count};
  }
  Attribute* attributes() { return reinterpret_cast<Attribute*>(this + 1); }
};
static_assert(alignof(ElementData) == alignof(Attribute) && sizeof(ElementData) % 4 == 0);

struct DoctypeData {
  TextRef name;
  TextRef publicId;
  TextRef systemId;
};

// The largest page parsed: a text node's length, even with every byte
// decoded to a three-byte U+FFFD, must fit in an attribute's name size
// (see Attribute::kSizeBits) and in the arena's input offsets.
inline constexpr size_t kMaxPageBytes = size_t{256} << 20;

struct Node {
  NodeType type = NodeType::Document;
  Namespace ns = Namespace::HTML;  // elements
  Tag tag = Tag::Unknown;          // elements: the tag of the lower-case name
  // Set while the element is on the tree builder's stack of open elements.
  uint8_t open : 1 = 0;
  // A MathML annotation-xml whose encoding makes it hold HTML, or an SVG
  // foreignObject, desc or title: the tree builder parses HTML inside.
  uint8_t htmlIntegrationPoint : 1 = 0;

  // Links, as arena offsets (0 for none). The first child's previous
  // sibling link points to the last child, so that appending needs no
  // link of its own.
  uint32_t parentAt = 0;
  uint32_t nextAt = 0;
  uint32_t prevAt = 0;
  // Document and elements: the first child. Text and comments: the size of
  // the text.
  uint32_t firstOrSize = 0;
  // Elements: their ElementData, or 0 for a known name without attributes.
  // Text and comments: where the text starts (TextRef::at). Doctype: its
  // DoctypeData.
  uint32_t data = 0;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool isElement(Tag t) const { return type == NodeType::Element && tag == t; }
  // An HTML element with tag t (never Tag::Unknown).
  bool is(Tag t) const { return tag == t && ns == Namespace::HTML && type == NodeType::Element; }

  const Node* parent() const { return node(parentAt); }
  const Node* nextSibling() const { return node(nextAt); }
  const Node* prevSibling() const {
    const Node* p = parent();
    return p && p->firstOrSize != self() ? node(prevAt) : nullptr;
  }
  const Node* firstChild() const { return hasChildren() ? node(firstOrSize) : nullptr; }
  const Node* lastChild() const {
    const Node* first = firstChild();
    return first ? node(first->prevAt) : nullptr;
  }
  Node* parent() { return const_cast<Node*>(std::as_const(*this).parent()); }
  Node* nextSibling() { return const_cast<Node*>(std::as_const(*this).nextSibling()); }
  Node* prevSibling() { return const_cast<Node*>(std::as_const(*this).prevSibling()); }
  Node* firstChild() { return const_cast<Node*>(std::as_const(*this).firstChild()); }
  Node* lastChild() { return const_cast<Node*>(std::as_const(*this).lastChild()); }

  // Makes `child`, which has no parent, a child of this node: before
  // `before` (a child of this node), or last when that is null.
  void insert(Node* child, Node* before);
  // Takes this node out of its parent's children.
  void detach();

  // Elements: the local name, with the SVG case adjustments ("clipPath").
  // Doctype: the name.
  std::string_view name() const;
  // Text and comment nodes.
  std::string_view text() const { return Arena::text(this, {data, firstOrSize}); }
  void setText(TextRef r) {
    data = r.at;
    firstOrSize = r.size;
  }
  // Elements.
  const ElementData* elementData() const {
    return data ? Arena::at<const ElementData>(this, data) : nullptr;
  }
  std::span<const Attribute> attributes() const {
    const ElementData* d = elementData();
    return d ? d->attributes() : std::span<const Attribute>();
  }
  // The first attribute, in page order, with this local name in namespace
  // ns (by default none), or null. With kAnyNamespace any namespace will do:
  // "href" then finds the xlink:href of a link in SVG too.
  const Attribute* attribute(std::string_view attrName,
                             std::optional<AttrNamespace> ns = AttrNamespace::None) const;
  // Doctype.
  std::string_view publicId() const { return doctypeText(&DoctypeData::publicId); }
  std::string_view systemId() const { return doctypeText(&DoctypeData::systemId); }

 private:
  uint32_t self() const { return Arena::offsetOf(this); }
  const Node* node(uint32_t at) const { return at ? Arena::at<const Node>(this, at) : nullptr; }
  bool hasChildren() const { return type == NodeType::Element || type == NodeType::Document; }
  std::string_view doctypeText(TextRef DoctypeData::*field) const {
    return Arena::text(this, Arena::at<const DoctypeData>(this, data)->*field);
  }
};

// 24 bytes: a page of a million links makes three million nodes.
static_assert(sizeof(Node) == 24);

// Document order without recursion: the node after n among root's
// descendants, or null when n was the last one. Start a walk at
// root->firstChild(); root itself is never returned.
inline const Node* next(const Node* n, const Node* root) {
  if (const Node* c = n->firstChild()) return c;
  while (n != root) {
    if (const Node* s = n->nextSibling()) return s;
    n = n->parent();
  }
  return nullptr;
}

// Like next, but skips n's descendants.
inline const Node* nextSkippingChildren(const Node* n, const Node* root) {
  while (n != root) {
    if (const Node* s = n->nextSibling()) return s;
    n = n->parent();
  }
  return nullptr;
}

}  // namespace html
