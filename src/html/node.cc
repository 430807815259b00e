/*
 * Keeps the children of a node as a list whose nextAt links end in 0 while the first child's
 * prevAt leads to the last, so appending and detaching take constant time. Both insert and detach
 * must preserve that rule.
 */
#include "html/node.h"

namespace html {

std::string_view Attribute::prefix() const {
  switch (ns()) {
    case AttrNamespace::XLink: return "xlink";
    case AttrNamespace::XML: return "xml";
    case AttrNamespace::XMLNS: return "xmlns";
    case AttrNamespace::None: break;
  }
  return {};
}

void Node::insert(Node* child, Node* before) {
  uint32_t c = child->self();
  child->parentAt = self();
  if (firstOrSize == 0) {  // the only child: first and last
    firstOrSize = c;
    child->prevAt = c;
    child->nextAt = 0;
    return;
  }
  Node* first = firstChild();
  if (!before) {
    Node* last = lastChild();
    last->nextAt = c;
    // Read before first->prevAt is overwritten below: appending C to A, B gives C the link to B,
    // then A the link to C.
    child->prevAt = first->prevAt;
    child->nextAt = 0;
    first->prevAt = c;
    return;
  }
  child->nextAt = before->self();
  // When before is the first child, this hands the link to the last child on to the new first one.
  child->prevAt = before->prevAt;
  if (before == first) {
    firstOrSize = c;
  } else {
    // Must run before before->prevAt changes, since prevSibling reads it.
    before->prevSibling()->nextAt = c;
  }
  before->prevAt = c;
}

void Node::detach() {
  Node* p = parent();
  if (!p) return;
  Node* first = p->firstChild();
  if (first == this) {
    p->firstOrSize = nextAt;
    if (nextAt) nextSibling()->prevAt = prevAt;
  } else {
    Node* prev = const_cast<Node*>(node(prevAt));
    prev->nextAt = nextAt;
    if (nextAt) {
      nextSibling()->prevAt = prevAt;
    } else {
      first->prevAt = prevAt;
    }
  }
  // Cleared links make a second detach a no-op and leave the node ready for insert.
  parentAt = nextAt = prevAt = 0;
}

std::string_view Node::name() const {
  if (type == NodeType::Doctype)
    return Arena::text(this, Arena::at<const DoctypeData>(this, data)->name);
  const ElementData* d = type == NodeType::Element ? elementData() : nullptr;
  if (d && d->name.size) return Arena::text(this, d->name);
  return tagName(tag);
}

const Attribute* Node::attribute(std::string_view attrName, std::optional<AttrNamespace> ns) const {
  for (const Attribute& a : attributes()) {
    if ((!ns || a.ns() == *ns) && a.name() == attrName) return &a;
  }
  return nullptr;
}

}  // namespace html
