/*
 * Looks names up in constant tables and classifies tags with plain switches, keeping no state
 * between calls. Attribute names pass through two steps, first the case table of the element's
 * namespace, then the table of namespaced names. Adjusted names are views of string literals and
 * others are the caller's own view, so nothing is allocated here. The integration point test reads
 * a finished node, so its attributes must be in place by then.
 */
#include "html/foreign.h"

#include <utility>

#include "html/chars.h"
#include "html/tag_sets.h"

namespace html {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Keys are compared byte for byte, so each must be entirely in lower case. The search is linear,
// so the order of entries carries no meaning.
constexpr Pair kSvgTags[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

// Kept apart from the element names because the same word can need different treatment: "textpath"
// becomes "textPath" as an element but stays as it is as an attribute, while "glyphref" is in both
// tables.
constexpr Pair kSvgAttributes[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// Links the name as written in the page, in lower case, to the local name to store and its
// namespace. The prefix is not kept, as Attribute::prefix derives it from the namespace.
struct ForeignAttribute {
  std::string_view qualified;
  std::string_view local;
  AttrNamespace ns;
};

// Only these exact names get a namespace: "xml:base" is not listed, so it keeps its whole name,
// colon included, and AttrNamespace::None. Every key starts with 'x' and has at least five
// characters, which the early return in adjustForeignAttribute relies on; a new entry must fit
// that or the test must change with it.
constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", "actuate", AttrNamespace::XLink},
    {"xlink:arcrole", "arcrole", AttrNamespace::XLink},
    {"xlink:href", "href", AttrNamespace::XLink},
    {"xlink:role", "role", AttrNamespace::XLink},
    {"xlink:show", "show", AttrNamespace::XLink},
    {"xlink:title", "title", AttrNamespace::XLink},
    {"xlink:type", "type", AttrNamespace::XLink},
    {"xml:lang", "lang", AttrNamespace::XML},
    {"xml:space", "space", AttrNamespace::XML},
    {"xmlns", "xmlns", AttrNamespace::XMLNS},
    {"xmlns:xlink", "xlink", AttrNamespace::XMLNS},
};

// Gives the second name of the first pair whose key equals name. A miss is no error: the very view
// passed in comes back, so its lifetime remains that of the caller's text.
template <size_t N>
std::string_view find(const Pair (&table)[N], std::string_view name) {
  for (const Pair& p : table) {
    if (p.first == name) return p.second;
  }
  return name;
}

}  // namespace

std::string_view adjustSvgTagName(std::string_view lower) { return find(kSvgTags, lower); }

AttrNamespace adjustForeignAttribute(std::string_view& name, Namespace ns) {
  // The case step never touches a name that the namespace step looks for, as no key of
  // kSvgAttributes is also a key of kForeignAttributes. "xchannelselector" becomes
  // "xChannelSelector" here, passes the quick test below, matches nothing there and ends with no
  // namespace.
  if (ns == Namespace::SVG) {
    name = find(kSvgAttributes, name);
  } else if (ns == Namespace::MathML && name == "definitionurl") {
    name = "definitionURL";
  }
  // Spares nearly every attribute the table scan. The size is tested first, so name[0] is not read
  // on an empty name. "viewBox" leaves here by its first letter; "xlink:href" goes on and comes
  // out as "href" in XLink.
  if (name.size() < 5 || (name[0] != 'x')) return AttrNamespace::None;
  for (const ForeignAttribute& f : kForeignAttributes) {
    if (f.qualified == name) {
      name = f.local;
      return f.ns;
    }
  }
  return AttrNamespace::None;
}

// HTML standard: The rules for parsing tokens in foreign content,
// the start tags that break out of foreign content.
bool isBreakout(Tag tag, std::span<const TokenAttribute> attrs) {
  using enum Tag;
  // The tag alone decides for every case but font, so attrs is not looked at for the others.
  switch (tag) {
    case B:
    case Big:
    case Blockquote:
    case Body:
    case Br:
    case Center:
    case Code:
    case Dd:
    case Div:
    case Dl:
    case Dt:
    case Em:
    case Embed:
    case H1:
    case H2:
    case H3:
    case H4:
    case H5:
    case H6:
    case Head:
    case Hr:
    case I:
    case Img:
    case Li:
    case Listing:
    case Menu:
    case Meta:
    case Nobr:
    case Ol:
    case P:
    case Pre:
    case Ruby:
    case S:
    case Small:
    case Span:
    case Strong:
    case Strike:
    case Sub:
    case Sup:
    case Table:
    case Tt:
    case U:
    case Ul:
    case Var: return true;
    case Font:
      // The presence of one of the three names is enough, whatever its value. A font with only a
      // class attribute, or with none, does not break out.
      for (const TokenAttribute& a : attrs) {
        if (a.name == "color" || a.name == "face" || a.name == "size") return true;
      }
      return false;
    default: return false;
  }
}

// HTML standard: Tree construction, the HTML integration points: SVG
// foreignObject, desc and title, and a MathML annotation-xml whose encoding
// is text/html or application/xhtml+xml.
bool computeHtmlIntegrationPoint(const Node* n) {
  using enum Tag;
  // An HTML title has the same Tag, so the namespace has to be tested before the tag. The tag
  // stands for the lower-case name, so the adjusted spelling "foreignObject" plays no part.
  if (n->ns == Namespace::SVG) return oneOf(n->tag, {ForeignObject, Desc, Title});
  if (n->ns == Namespace::MathML && n->tag == AnnotationXml) {
    for (const Attribute& a : n->attributes()) {
      // The first encoding attribute settles the answer, even when its value matches neither type.
      // An annotation-xml without one falls through to false.
      if (a.ns() == AttrNamespace::None && a.name() == "encoding") {
        return equalsIgnoreCase(a.value(), "text/html") ||
               equalsIgnoreCase(a.value(), "application/xhtml+xml");
      }
    }
  }
  return false;
}

}  // namespace html
