// The sets of elements the tree builder's rules name: the special
// category, the elements that bound each kind of "in scope" search, the
// elements whose end tags are implied, and the MathML text integration
// points. They are asked for every element on the stack in many steps, so
// they are switches and short lists, inline here.
#pragma once

#include <initializer_list>

#include "html/node.h"
#include "html/tags.h"

namespace html {

// Which elements end a "has an element in scope" search.
enum class Scope : uint8_t { Default, ListItem, Button, Table };

inline bool oneOf(Tag t, std::initializer_list<Tag> tags) {
  for (Tag x : tags) {
    if (t == x) return true;
  }
  return false;
}

inline bool isHeading(Tag t) { return t >= Tag::H1 && t <= Tag::H6; }

// The elements of the "special" category (HTML standard, the stack of open
// elements).
inline bool isSpecial(const Node* n) {
  using enum Tag;
  switch (n->ns) {
    case Namespace::HTML:
      switch (n->tag) {
        case Address:
        case Applet:
        case Area:
        case Article:
        case Aside:
        case Base:
        case Basefont:
        case Bgsound:
        case Blockquote:
        case Body:
        case Br:
        case Button:
        case Caption:
        case Center:
        case Col:
        case Colgroup:
        case Dd:
        case Details:
        case Dir:
        case Div:
        case Dl:
        case Dt:
        case Embed:
        case Fieldset:
        case Figcaption:
        case Figure:
        case Footer:
        case Form:
        case Frame:
        case Frameset:
        case H1:
        case H2:
        case H3:
        case H4:
        case H5:
        case H6:
        case Head:
        case Header:
        case Hgroup:
        case Hr:
        case Html:
        case Iframe:
        case Img:
        case Input:
        case Keygen:
        case Li:
        case Link:
        case Listing:
        case Main:
        case Marquee:
        case Menu:
        case Meta:
        case Nav:
        case Noembed:
        case Noframes:
        case Noscript:
        case Object:
        case Ol:
        case P:
        case Param:
        case Plaintext:
        case Pre:
        case Script:
        case Search:
        case Section:
        case Select:
        case Source:
        case Style:
        case Summary:
        case Table:
        case Tbody:
        case Td:
        case Template:
        case Textarea:
        case Tfoot:
        case Th:
        case Thead:
        case Title:
        case Tr:
        case Track:
        case Ul:
        case Wbr:
        case Xmp: return true;
        default: return false;
      }
    case Namespace::MathML: return oneOf(n->tag, {Mi, Mo, Mn, Ms, Mtext, AnnotationXml});
    case Namespace::SVG: return oneOf(n->tag, {ForeignObject, Desc, Title});
  }
  return false;
}

// Whether n ends a search for an element in the given kind of scope.
inline bool isScopeBoundary(const Node* n, Scope scope) {
  using enum Tag;
  if (n->ns == Namespace::HTML) {
    switch (n->tag) {
      case Html:
      case Table:
      case Template: return true;
      case Applet:
      case Caption:
      case Td:
      case Th:
      case Marquee:
      case Object:
      case Select: return scope != Scope::Table;
      case Ol:
      case Ul: return scope == Scope::ListItem;
      case Button: return scope == Scope::Button;
      default: return false;
    }
  }
  if (scope == Scope::Table) return false;
  return isSpecial(n);  // the MathML and SVG special elements are exactly the boundaries
}

// The MathML text integration points: mi, mo, mn, ms and mtext.
inline bool isMathTextIntegrationPoint(const Node* n) {
  return n->ns == Namespace::MathML &&
         oneOf(n->tag, {Tag::Mi, Tag::Mo, Tag::Mn, Tag::Ms, Tag::Mtext});
}

// The elements that "generate implied end tags" closes.
inline bool isImpliedEnd(Tag t) {
  using enum Tag;
  return oneOf(t, {Dd, Dt, Li, Optgroup, Option, P, Rb, Rp, Rt, Rtc});
}

// The elements that "generate all implied end tags thoroughly" closes.
inline bool isImpliedEndThorough(Tag t) {
  using enum Tag;
  return isImpliedEnd(t) || oneOf(t, {Caption, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr});
}

}  // namespace html
