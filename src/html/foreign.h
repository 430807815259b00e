// The tables of foreign content: the name adjustments (SVG element and
// attribute names get back their mixed case, MathML's definitionURL too,
// and the xlink, xml and xmlns attributes their namespaces), the start tags
// that break out of foreign content, and the HTML integration points.
#pragma once

#include <span>
#include <string_view>

#include "html/node.h"
#include "html/tags.h"
#include "html/tokenizer.h"

namespace html {

// The SVG element name for a lower-case tag name ("clippath" gives
// "clipPath"); the name itself when it needs no adjustment.
std::string_view adjustSvgTagName(std::string_view lower);

// Adjusts the name of one attribute of an element in namespace ns (SVG or
// MathML) in place: its case, or for xlink:*, xml:* and xmlns* its local
// part. Returns the attribute's namespace.
AttrNamespace adjustForeignAttribute(std::string_view& name, Namespace ns);

// Whether a start tag with this tag and these attributes breaks out of
// foreign content: b, big, blockquote, body, br ... var, and font with a
// color, face or size attribute.
bool isBreakout(Tag tag, std::span<const TokenAttribute> attrs);

// Whether n, an element just made in the SVG or MathML namespace, is an
// HTML integration point (see Node::htmlIntegrationPoint).
bool computeHtmlIntegrationPoint(const Node* n);

// Computed once when the element is made (see Node::htmlIntegrationPoint).
inline bool isHtmlIntegrationPoint(const Node* n) { return n->htmlIntegrationPoint; }

}  // namespace html
