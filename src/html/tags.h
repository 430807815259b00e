// Element names the tree builder treats specially, as small integers, so
// that its checks compare numbers instead of strings. Names it has no rule
// for are Tag::Unknown and are compared by their text.
#pragma once

#include <cstdint>
#include <string_view>

namespace html {

// X(enumerator, lower-case name). HTML names first, then the SVG and MathML
// names the tree builder needs (integration points, breakout rules).
// clang-format off
#define HTML_TAG_LIST(X)                                                                         \
  X(A, "a") X(Abbr, "abbr") X(Address, "address") X(Applet, "applet") X(Area, "area")           \
  X(Article, "article") X(Aside, "aside") X(Audio, "audio") X(B, "b") X(Base, "base")            \
  X(Basefont, "basefont") X(Bdi, "bdi") X(Bdo, "bdo") X(Bgsound, "bgsound") X(Big, "big")        \
  X(Blockquote, "blockquote") X(Body, "body") X(Br, "br") X(Button, "button")                    \
  X(Canvas, "canvas") X(Caption, "caption") X(Center, "center") X(Cite, "cite")                  \
  X(Code, "code") X(Col, "col") X(Colgroup, "colgroup") X(Data, "data")                          \
  X(Datalist, "datalist") X(Dd, "dd") X(Del, "del") X(Details, "details") X(Dfn, "dfn")          \
  X(Dialog, "dialog") X(Dir, "dir") X(Div, "div") X(Dl, "dl") X(Dt, "dt") X(Em, "em")            \
  X(Embed, "embed") X(Fieldset, "fieldset") X(Figcaption, "figcaption") X(Figure, "figure")      \
  X(Font, "font") X(Footer, "footer") X(Form, "form") X(Frame, "frame")                          \
  X(Frameset, "frameset") X(H1, "h1") X(H2, "h2") X(H3, "h3") X(H4, "h4") X(H5, "h5")            \
  X(H6, "h6") X(Head, "head") X(Header, "header") X(Hgroup, "hgroup") X(Hr, "hr")                \
  X(Html, "html") X(I, "i") X(Iframe, "iframe") X(Image, "image") X(Img, "img")                  \
  X(Input, "input") X(Ins, "ins") X(Kbd, "kbd") X(Keygen, "keygen") X(Label, "label")            \
  X(Legend, "legend") X(Li, "li") X(Link, "link") X(Listing, "listing") X(Main, "main")          \
  X(Map, "map") X(Mark, "mark") X(Marquee, "marquee") X(Menu, "menu")                            \
  X(Menuitem, "menuitem") X(Meta, "meta") X(Meter, "meter") X(Nav, "nav") X(Nobr, "nobr")        \
  X(Noembed, "noembed") X(Noframes, "noframes") X(Noscript, "noscript") X(Object, "object")      \
  X(Ol, "ol") X(Optgroup, "optgroup") X(Option, "option") X(Output, "output") X(P, "p")          \
  X(Param, "param") X(Picture, "picture") X(Plaintext, "plaintext") X(Pre, "pre")                \
  X(Progress, "progress") X(Q, "q") X(Rb, "rb") X(Rp, "rp") X(Rt, "rt") X(Rtc, "rtc")            \
  X(Ruby, "ruby") X(S, "s") X(Samp, "samp") X(Script, "script") X(Search, "search")              \
  X(Section, "section") X(Select, "select") X(Selectedcontent, "selectedcontent")                \
  X(Slot, "slot") X(Small, "small") X(Source, "source") X(Span, "span") X(Strike, "strike")      \
  X(Strong, "strong") X(Style, "style") X(Sub, "sub") X(Summary, "summary") X(Sup, "sup")        \
  X(Table, "table") X(Tbody, "tbody") X(Td, "td") X(Template, "template")                        \
  X(Textarea, "textarea") X(Tfoot, "tfoot") X(Th, "th") X(Thead, "thead") X(Time, "time")        \
  X(Title, "title") X(Tr, "tr") X(Track, "track") X(Tt, "tt") X(U, "u") X(Ul, "ul")              \
  X(Var, "var") X(Video, "video") X(Wbr, "wbr") X(Xmp, "xmp")                                    \
  X(Svg, "svg") X(Math, "math") X(ForeignObject, "foreignobject") X(Desc, "desc")                \
  X(Mi, "mi") X(Mo, "mo") X(Mn, "mn") X(Ms, "ms") X(Mtext, "mtext")                              \
  X(AnnotationXml, "annotation-xml") X(Mglyph, "mglyph") X(Malignmark, "malignmark")
// clang-format on

enum class Tag : uint8_t {
  Unknown,
#define HTML_TAG_ENUM(id, name) id,
  HTML_TAG_LIST(HTML_TAG_ENUM)
#undef HTML_TAG_ENUM
      Count
};

constexpr size_t kTagCount = static_cast<size_t>(Tag::Count);
static_assert(kTagCount <= 256, "a node keeps its tag in one byte");

// The tag of an ASCII lower-case name; Tag::Unknown for any other name.
Tag lookupTag(std::string_view name);

// The lower-case name of a known tag; empty for Tag::Unknown.
std::string_view tagName(Tag tag);

}  // namespace html
