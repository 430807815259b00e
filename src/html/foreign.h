// The name adjustments of foreign content: SVG element and attribute names
// get back their mixed case, MathML's definitionURL too, and the xlink, xml
// and xmlns attributes their namespaces.
#pragma once

#include <string_view>

#include "html/node.h"

namespace html {

// The SVG element name for a lower-case tag name ("clippath" gives
// "clipPath"); the name itself when it needs no adjustment.
std::string_view adjustSvgTagName(std::string_view lower);

// Adjusts the name of one attribute of an element in namespace ns (SVG or
// MathML) in place: its case, or for xlink:*, xml:* and xmlns* its local
// part. Returns the attribute's namespace.
AttrNamespace adjustForeignAttribute(std::string_view& name, Namespace ns);

}  // namespace html
