#include "html/node.h"

namespace html {

std::string_view Attribute::prefix() const {
  switch (ns) {
    case AttrNamespace::XLink: return "xlink";
    case AttrNamespace::XML: return "xml";
    case AttrNamespace::XMLNS: return "xmlns";
    case AttrNamespace::None: break;
  }
  return {};
}

const Attribute* Node::attribute(std::string_view attrName) const {
  for (const Attribute& a : attributes()) {
    if (a.ns == AttrNamespace::None && a.name == attrName) return &a;
  }
  return nullptr;
}

}  // namespace html
