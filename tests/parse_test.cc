/*
 * Checks how a listing page in HTML becomes flats sorted by ID, first step by step and then as a
 * whole. Some tests build a tree with html::parse, let findNodes pick the anchors and hand one to
 * parseNode; others give a page to parse, mostly through flatsOf, and compare the complete list.
 * The cases sit largely in tables, so one loop can run them and show the failing case in its
 * message. Later tests cover pages that are costly, deeply nested or generated. The tests share
 * constants and helpers but no changing state, so their order does not matter.
 */
#include "parse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "html/document.h"
#include "support/listing_page.h"

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of flat;
// inside the unnamed namespace below it would not be found. The price goes through PrintToString,
// which quotes it and escapes unprintable bytes, so a stray space or control character shows in a
// failure message.
void PrintTo(const flat& f, std::ostream* os) {
  *os << "{" << f.ID << ", " << testing::PrintToString(f.Price) << "}";
}

namespace {

// The pound sign, U+00A3, in UTF-8. A hex escape swallows the hex digits that follow it, so "\xA3"
// written directly before "1,500" would not compile to the byte meant. Joining this constant at
// run time avoids that, and the tables split their literals after a bare \xA3 for the same reason.
const std::string kPound = "\xC2\xA3";

// inner goes in unescaped, so a case can pass markup, comments or raw bytes as well as plain text.
// The ID may be negative: -3 gives the address "/properties/-3".
std::string priceLink(int64_t id, const std::string& inner) {
  return "<a data-testid=\"property-price\" href=\"/properties/" + std::to_string(id) + "\">" +
         inner + "</a>";
}

// A failed parse marks the test as failed and then counts as an empty list. The check has to be an
// EXPECT, because the ASSERT macros return without a value and so do not work in a function that
// returns one. Tests that expect parse to fail must call it directly.
std::vector<flat> flatsOf(std::string_view page) {
  Result<std::vector<flat>> r = parse(page);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text);
  return r ? *r : std::vector<flat>{};
}

// Keeps order and repeats, so one comparison with the result checks both the sorting and the
// merging of IDs.
std::vector<int64_t> idsOf(const std::vector<flat>& flats) {
  std::vector<int64_t> ids;
  for (const flat& f : flats) ids.push_back(f.ID);
  return ids;
}

}  // namespace

// The rule the cases pin down: an "a" element counts if its data-testid is exactly property-price,
// even without an href, or if its data-test is exactly property-header and its href is not empty.
// Attribute names match in either case, since the HTML parser lowers them, but values must match
// to the letter, spaces included. Of repeated attributes the first decides, so href="" before a
// good href rules a header link out. A noscript holds text and no anchors, while the contents of a
// template are searched.
TEST(FindNodes, SelectsPriceAndHeaderLinksByExactAttributes) {
  struct Case {
    std::string markup;  // holds id="s" where it is selected
    bool selected;
  } cases[] = {
      {R"(<a id="s" data-testid="property-price">x</a>)", true},
      {R"(<A ID="s" DATA-TESTID="property-price" HREF="/properties/1">x</A>)", true},
      {R"(<a id="s" data-testid="Property-Price" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-testid=" property-price" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-testid="property-price " href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-testid="other" data-testid="property-price">x</a>)", false},
      {R"(<a id="s" data-testid="property-price" data-testid="other">x</a>)", true},
      {R"(<a id="s" data-test="property-header" href="/properties/1">x</a>)", true},
      {R"(<a id="s" data-test="property-header" href="">x</a>)", false},
      {R"(<a id="s" data-test="property-header">x</a>)", false},
      {R"(<a id="s" data-test="property-header" href="" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-test="Property-Header" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-test="property-price" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-testid="property-header" href="/properties/1">x</a>)", false},
      {R"(<a id="s" data-testid="Property-Price" data-test="property-header" href="/1">x</a>)",
       true},
      {R"(<a id="s" data-testid="property-price" data-test="property-header" href="/1">x</a>)",
       true},
      {R"(<div id="s" data-testid="property-price" href="/properties/1">x</div>)", false},
      {R"(<span id="s" data-test="property-header" href="/properties/1">x</span>)", false},
      {R"(<noscript><a id="s" data-testid="property-price" href="/properties/1">x</a></noscript>)",
       false},
      {R"(<template><a id="s" data-testid="property-price" href="/properties/1">x</a></template>)",
       true},
      {R"(<template><template><a id="s" data-testid="property-price">x</a></template></template>)",
       true},
      {R"(<svg><a id="s" data-testid="property-price" href="/properties/1">x</a></svg>)", true},
  };
  for (const Case& c : cases) {
    // The anchor sits between two plain price links, which keeps document order visible.
    std::string page = "<body>" + priceLink(1, "a") + c.markup + priceLink(2, "b") + "</body>";
    auto document = html::parse(page);
    ASSERT_TRUE(document.has_value());
    std::vector<std::string> hrefs;
    // Gives each node found a label to compare. The anchor under test is the one with an id, so it
    // shows as "s:s" even where it has no href; the plain links around it have no id and show
    // their href.
    for (const html::Node* n : findNodes(document->root())) {
      const html::Attribute* id = n->attribute("id", html::kAnyNamespace);
      const html::Attribute* href = n->attribute("href", html::kAnyNamespace);
      hrefs.push_back(id     ? "s:" + std::string(id->value())
                      : href ? std::string(href->value())
                             : "?");
    }
    // The two outer links are expected in either case, so markup that swallowed its neighbour
    // would fail too. A selected anchor gives "/properties/1", "s:s", "/properties/2".
    std::vector<std::string> want = {"/properties/1"};
    if (c.selected) want.push_back("s:s");
    want.push_back("/properties/2");
    EXPECT_EQ(hrefs, want) << c.markup;
  }
}

TEST(FindNodes, TakesTheLinkOfAnAnchorInSvgOrMathMLFromXlinkHref) {
  // In SVG and MathML, xlink:href is the attribute href in the XLink
  // namespace: an anchor there finds its link in it. In HTML it is an
  // attribute named "xlink:href", which is no href.
  const std::string p = kPound;
  // With both attributes present the one written first wins, which is why the same pair gives 7 in
  // one case and 8 in the other. The two HTML cases end in an empty list by different routes: the
  // price link is selected but has no URL, while the header link, lacking an href, is not selected
  // at all.
  struct Case {
    std::string name;
    std::string page;
    std::vector<flat> want;
  } cases[] = {
      {"svg header link",
       R"(<svg><a data-test="property-header" xlink:href="/properties/5">)" + p + "5 pcm</a></svg>",
       {{5, p + "5"}}},
      {"mathml price link",
       R"(<math><a data-testid="property-price" xlink:href="/properties/6">)" + p +
           "6 pcm</a></math>",
       {{6, p + "6"}}},
      {"xlink:href first",
       R"(<svg><a data-testid="property-price" xlink:href="/properties/7" href="/properties/8">)" +
           p + "7 pcm</a></svg>",
       {{7, p + "7"}}},
      {"href first",
       R"(<svg><a data-testid="property-price" href="/properties/8" xlink:href="/properties/7">)" +
           p + "8 pcm</a></svg>",
       {{8, p + "8"}}},
      {"html anchor",
       R"(<a data-testid="property-price" xlink:href="/properties/9">)" + p + "9 pcm</a>",
       {}},
      {"html header link",
       R"(<a data-test="property-header" xlink:href="/properties/9">)" + p + "9 pcm</a>",
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatsOf(c.page), c.want) << c.name;
  }
}

// The data-testid is there only so that findNodes returns this anchor. DATA-X="two" is read as a
// second data-x and loses to the first, as does the later "three".
TEST(NodeAttribute, TakesTheFirstOccurrenceByExactName) {
  std::string page =
      R"(<a data-x="one" DATA-X="two" data-testid="property-price" data-y="" data-x="three">)";
  auto document = html::parse(page);
  ASSERT_TRUE(document.has_value());
  std::vector<const html::Node*> anchors = findNodes(document->root());
  ASSERT_EQ(anchors.size(), 1u);
  const html::Attribute* x = anchors[0]->attribute("data-x", html::kAnyNamespace);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value(), "one");
  // An attribute with an empty value is still an attribute; a null pointer means that there is
  // none.
  const html::Attribute* y = anchors[0]->attribute("data-y", html::kAnyNamespace);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->value(), "");
  // The name asked for is compared as it stands: a prefix does not match, a trailing space is not
  // trimmed and capitals are not lowered. Callers must therefore ask in lower case, even for an
  // attribute the page writes in capitals.
  EXPECT_EQ(anchors[0]->attribute("data", html::kAnyNamespace), nullptr);
  EXPECT_EQ(anchors[0]->attribute("data-x ", html::kAnyNamespace), nullptr);
  EXPECT_EQ(anchors[0]->attribute("DATA-X", html::kAnyNamespace), nullptr);
}

// The URL is checked first, then the ID, then the price. The third case has neither a usable ID
// nor a price and reports the ID. In the last two no text passes: "1,500 PCM" has no pound sign in
// front and no lower-case " pcm" at its end, and an alt value is an attribute, not text.
TEST(ParseNode, FailsWithTheReasonInOrder) {
  struct Case {
    std::string anchor;
    std::string error;
  } cases[] = {
      {R"(<a data-testid="property-price">)" + kPound + "1 pcm</a>", "Couldn't find URL"},
      {R"(<a data-testid="property-price" href="/properties/x">)" + kPound + "1 pcm</a>",
       "Couldn't extract ID from \"/properties/x\""},
      {R"(<a data-testid="property-price" href="/properties/x">no price</a>)",
       "Couldn't extract ID from \"/properties/x\""},
      {R"(<a data-testid="property-price" href="/properties/1">1,500 PCM<!-- none --></a>)",
       "Couldn't find price"},
      {R"(<a data-test="property-header" href="/properties/1"><img alt="£5 pcm"></a>)",
       "Couldn't find price"},
  };
  for (const Case& c : cases) {
    auto document = html::parse(c.anchor);
    ASSERT_TRUE(document.has_value());
    std::vector<const html::Node*> anchors = findNodes(document->root());
    // An anchor that will fail must still be selected, or the error below would not come from
    // parseNode.
    ASSERT_EQ(anchors.size(), 1u) << c.anchor;
    Result<flat> f = parseNode(anchors[0]);
    ASSERT_FALSE(f.has_value()) << c.anchor;
    EXPECT_EQ(f.error().Text, c.error);
    // The same anchor on a page is dropped without failing the page.
    EXPECT_EQ(flatsOf(c.anchor + priceLink(9, "9 pcm")), (std::vector<flat>{{9, "9"}}));
  }
}

// The texts inside the anchor are tried in document order, comments included. One that ends in "
// pcm" gives what stands before it, untrimmed: "  £1,500 pcm" gives "  £1,500". Failing that, one
// that starts with a pound sign gives itself without white space at its end: "£1,500 pcm\n" does
// not end in " pcm", so it gives "£1,500 pcm", suffix and all. A line feed before the pound sign
// defeats the second test.
TEST(ParseNode, TakesThePriceFromTheFirstPassingText) {
  // In the table case the parser moves both stray texts in front of the table, where they join
  // into "1,500 pcm" and give "1,500". The string holding a NUL is built with an explicit length,
  // since a plain literal would end at that byte.
  struct Case {
    std::string inner;  // markup inside the anchor
    std::string want;   // "-" for no price
  } cases[] = {
      {kPound + "1,500 pcm", kPound + "1,500"},
      {"1,500 pcm", "1,500"},
      {"  " + kPound + "1,500 pcm", "  " + kPound + "1,500"},
      {kPound + "1,500 pcm\n", kPound + "1,500 pcm"},
      {"\n" + kPound + "1,500\n", "-"},
      {kPound + "346 pw", kPound + "346 pw"},
      {kPound + "1,500\xC2\xA0pcm", kPound + "1,500\xC2\xA0pcm"},
      {kPound + "1,500&nbsp;pcm", kPound + "1,500\xC2\xA0pcm"},
      {" pcm", ""},
      {kPound, kPound},
      {kPound + "1,500 PCM", kPound + "1,500 PCM"},
      {"1,500 PCM", "-"},
      {"&pound;1,500 pcm", kPound + "1,500"},
      {"&#163;1,500 pcm", kPound + "1,500"},
      {"&#xA3;346 pw ", kPound + "346 pw"},
      {"\xA3"
       "1,500 pw",
       "-"},
      {"<span>" + kPound + "1,500</span><span> pcm</span>", kPound + "1,500"},
      {"<span>" + kPound + "1,500 pcm</span><span>" + kPound + "346 pw</span>", kPound + "1,500"},
      {"<div><p>1,200 pcm</p></div>" + kPound + "9", "1,200"},
      {"<!--" + kPound + "9 pw--><span>" + kPound + "1,500 pcm</span>", kPound + "9 pw"},
      {"<!-- 9 pcm-->", " 9"},
      {"<span>no price</span><b></b>", "-"},
      {"\n  <span>\n    " + kPound + "1 pcm\n  </span>\n", "-"},
      {"\n  <span>" + kPound + "1 pcm</span>\n", kPound + "1"},
      // Line breaks become line feeds before the tests.
      {kPound + "1,500\r\n pcm", kPound + "1,500\n"},
      {kPound + "1\r pcm", kPound + "1\n"},
      {kPound + "1,500 pcm\r\n", kPound + "1,500 pcm"},
      // Adjacent character data is one text.
      {"<svg>1,500<![CDATA[ pcm]]></svg>", "1,500"},
      {"<table>1,500<tr> pcm</table>", "1,500"},
      {"<template>" + kPound + "8 pcm</template>", kPound + "8"},
      // A noscript holds one raw text: no markup, no character references.
      {"<noscript>" + kPound + "5 pcm</noscript>", kPound + "5"},
      {"<noscript><span>" + kPound + "5 pcm</span></noscript>", "-"},
      {"<noscript>&pound;5 pcm</noscript>", "&pound;5"},
      {"<noscript>" + kPound + "5\r\n</noscript>", kPound + "5"},
      {"<noscript>" + kPound + "5\r\n pcm</noscript>", kPound + "5\n"},
      {"<noscript>1\r pcm</noscript>", "1\n"},
      {"<noscript>5 pcm</NOSCRIPT >", "5"},
      {"<noscript>" + kPound + "5 pcm</noscriptx></noscript>", kPound + "5 pcm</noscriptx>"},
      {"<noscript></noscript>" + kPound + "7 pcm", kPound + "7"},
      {"<noscript>" + kPound + "5" + std::string("\0", 1) + " pw</noscript>",
       kPound + "5\xEF\xBF\xBD pw"},
      {"<noscript>" + kPound + "5\xFF pw</noscript>", kPound + "5\xEF\xBF\xBD pw"},
      {"<noscript>" + kPound + "5\xE2\x80 pw</noscript>", kPound + "5\xEF\xBF\xBD pw"},
      {"<noscript>" + kPound + "5\xED\xA0\x80\xF0\x9F\x8F\xA0 pw</noscript>",
       kPound + "5\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x8F\xA0 pw"},
  };
  for (const Case& c : cases) {
    std::vector<flat> flats = flatsOf(priceLink(1, c.inner));
    // No price needs a mark of its own because an empty price is a valid result: the text " pcm"
    // gives "". The flats[0] in the message is evaluated only when the expectation fails, that is,
    // when the list has an element.
    if (c.want == "-") {
      EXPECT_TRUE(flats.empty()) << c.inner << " gave " << flats[0].Price;
    } else {
      EXPECT_EQ(flats, (std::vector<flat>{{1, c.want}})) << c.inner;
    }
  }
}

TEST(ParseNode, TrimsEveryUnicodeWhiteSpaceAfterAPoundPrice) {
  // The range U+2000 to U+200A is sampled at both ends and at U+2005. A carriage return is left
  // out because it reaches the text as a line feed.
  const char* const spaces[] = {
      "\v",           "\xC2\x85",     "\t",
      "\n",           "\f",           " ",
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const char* s : spaces) {
    // Two of a kind and a mixed tail all go; the inner space stays.
    std::string text = kPound + "5 pw" + s + s + " \xC2\xA0" + s;
    EXPECT_EQ(flatsOf(priceLink(1, text)), (std::vector<flat>{{1, kPound + "5 pw"}}))
        << testing::PrintToString(s);
  }
  // Not White_Space: zero width space, Mongolian vowel separator, word
  // joiner; control characters and noncharacters, which a page's text keeps
  // as they are.
  const char* const kept[] = {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xE2\x81\xA0", "\x01\x1B\x7F",
                              "\xC2\x86",     "\xC2\x9F",     "\xEF\xB7\x90", "\xEF\xBF\xBF"};
  // The line feed added after the character must go and the character must stay, which shows that
  // trimming runs and stops there. Several of these sit close to a real space: U+200B follows
  // U+200A, and U+0086 follows U+0085 and shares its first UTF-8 byte, so trimming has to work on
  // whole characters.
  for (const char* s : kept) {
    std::string text = kPound + "5" + s;
    EXPECT_EQ(flatsOf(priceLink(1, text + "\n")), (std::vector<flat>{{1, text}}))
        << testing::PrintToString(s);
  }
}

TEST(ParseNode, ReadsInvalidUtf8AsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // FF stands alone and E2 82 is a sequence cut short by the x, so they give one mark each. ED
  // cannot be followed by A0, so ED A0 80 gives three, whereas F0 9F 8F is a valid beginning and
  // gives one. A bare A3 is no pound sign; that text has a price only because it ends in " pcm".
  struct Case {
    std::string inner;
    std::string want;
  } cases[] = {
      // One U+FFFD for each maximal invalid subpart.
      {kPound + "9\xFF\xE2\x82x", kPound + "9" + r + r + "x"},
      {kPound + "9\xED\xA0\x80", kPound + "9" + r + r + r},
      {kPound + "9\xF0\x9F\x8F", kPound + "9" + r},
      {kPound + "9\xC0\xAF pw", kPound + "9" + r + r + " pw"},
      {"\xA3"
       "9 pcm",
       r + "9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatsOf(priceLink(1, c.inner)), (std::vector<flat>{{1, c.want}}))
        << testing::PrintToString(c.inner);
  }
}

// Anchors written inside an HTML noscript are plain characters and give no flats, and the first
// end tag closes it, whatever markup seems to be open at that point. In SVG the element has no
// such meaning, so its anchor counts.
TEST(Parse, ReadsNoscriptAsRawTextWhereverItStands) {
  const std::string a1 = priceLink(1, kPound + "1 pcm");
  const std::string a2 = priceLink(2, kPound + "2 pcm");
  // In the reconstruction case the start tag of the noscript does not reopen the anchor left open
  // by the paragraph, so the price falls outside it. In the frameset cases text in a noscript does
  // not keep the frameset from replacing the body, and the anchor is lost with it. "</noscript"
  // ends the raw text only with a space, slash or ">" after the name: cut off at the end of the
  // page it stays in the price, but with a space after it the price is "£1".
  struct Case {
    std::string name;
    std::string page;
    std::vector<flat> want;
  } cases[] = {
      {"body", "<body><noscript>" + a1 + "</noscript>" + a2, {{2, kPound + "2"}}},
      {"head", "<head><noscript>" + a1 + "</noscript></head><body>" + a2, {{2, kPound + "2"}}},
      {"head, found by parsing",
       "<head><template></template><noscript>" + a1 + "</noscript></head><body>" + a2,
       {{2, kPound + "2"}}},
      {"head, no head tags",
       "<title>t</title><noscript><img src=p>" + a1 + "</noscript>" + a2,
       {{2, kPound + "2"}}},
      {"table",
       "<table><tr><td>x</td></tr><noscript>" + a1 + "</noscript></table>" + a2,
       {{2, kPound + "2"}}},
      {"table row",
       "<table><tr><noscript>" + a1 + "</noscript><td>" + a2 + "</td></tr></table>",
       {{2, kPound + "2"}}},
      {"template",
       "<template><noscript>" + a1 + "</noscript>" + a2 + "</template>",
       {{2, kPound + "2"}}},
      {"nested: the first end tag ends it",
       "<body><noscript><noscript></noscript>" + a1 + "</noscript>",
       {{1, kPound + "1"}}},
      {"unclosed", a2 + "<noscript><p>" + a1, {{2, kPound + "2"}}},
      {"unclosed in head", "<head><noscript>" + a1, {}},
      {"end tag eaten by a tag-opening element",
       "<body><noscript><p></noscript>" + a1,
       {{1, kPound + "1"}}},
      {"end tag inside a textarea",
       "<body><noscript><textarea></noscript>" + a1 + "</textarea>",
       {{1, kPound + "1"}}},
      {"end tag inside a comment",
       "<body><noscript><!--</noscript>" + a1 + "-->",
       {{1, kPound + "1"}}},
      {"anchor left open inside",
       "<body><noscript><a data-testid=\"property-price\" href=\"/properties/1\"></noscript>" +
           kPound + "1 pcm",
       {}},
      {"reconstruction at the start tag",
       "<p>" + std::string(R"(<a data-testid="property-price" href="/properties/1">)") +
           "none</p><noscript>" + kPound + "1 pcm</noscript>",
       {}},
      {"end tag of the anchor inside",
       R"(<a data-testid="property-price" href="/properties/1">x<noscript>)" + kPound +
           "9</a></noscript>" + kPound + "1 pcm</a>",
       {{1, kPound + "9</a>"}}},
      {"anchor inside inside anchor",
       R"(<a data-testid="property-price" href="/properties/1"><noscript>)" + a2 + "</noscript>" +
           kPound + "1 pcm</a>",
       {{1, kPound + "1"}}},
      {"frameset after text in a noscript", "<div></div><noscript>x</noscript><frameset>" + a1, {}},
      {"frameset without noscript text", "<div></div><noscript> </noscript><frameset>" + a1, {}},
      {"no delimiter after the end tag's name",
       priceLink(1, "<noscript>" + kPound + "1 pcm</noscript"),
       {{1, kPound + "1 pcm</noscript</a>"}}},
      {"page ends inside the end tag",
       R"(<a data-testid="property-price" href="/properties/1"><noscript>)" + kPound +
           "1 pcm</noscript",
       {{1, kPound + "1 pcm</noscript"}}},
      {"page ends after the end tag's name",
       R"(<a data-testid="property-price" href="/properties/1"><noscript>)" + kPound +
           "1 pcm</noscript ",
       {{1, kPound + "1"}}},
      {"svg noscript is no raw text",
       "<svg><noscript>" + a1 + "</noscript></svg>",
       {{1, kPound + "1"}}},
      {"many, one of them divergent",
       "<noscript>a</noscript>" + a1 + "<noscript><p></noscript><noscript>x</noscript>" + a2 +
           "<noscript><b></noscript>y",
       {{1, kPound + "1"}, {2, kPound + "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatsOf(c.page), c.want) << c.name;
  }
}

TEST(Parse, ManyNoscriptsWhoseRawTextEndsInsideAComment) {
  // Read as markup, each noscript would open a comment hiding the anchor
  // after it; read as raw text it ends at the first end tag.
  std::string page;
  std::vector<flat> want;
  for (int i = 1; i <= 1000; ++i) {
    // The closing "-->" and second end tag complete the comment in the markup reading. In the raw
    // reading the first is text outside the anchor and the second has nothing to close.
    page += "<noscript><!--</noscript>" + priceLink(i, kPound + std::to_string(i) + " pcm") +
            "--></noscript>";
    want.push_back({i, kPound + std::to_string(i)});
  }
  EXPECT_EQ(flatsOf(page), want);
}

TEST(Parse, RefusesAPageWhoseTreeWouldGrowFasterThanItsSize) {
  // Every paragraph reopens all the formatting elements left open before it:
  // 800 of each make 640,000 elements out of 20 KB.
  std::string page;
  // Each b needs its own id: the HTML standard keeps at most three identical elements on the list
  // of those to reopen, so plain b tags would not pile up.
  for (int i = 0; i < 800; ++i) page += "<p><b id=" + std::to_string(i) + "></p>";
  // The text is needed, since an empty paragraph reopens nothing.
  for (int i = 0; i < 800; ++i) page += "<p>x</p>";
  // A good link at the end shows that the page is refused as a whole, not returned in part.
  page += priceLink(1, kPound + "1 pcm");
  Result<std::vector<flat>> r = parse(page);
  ASSERT_FALSE(r.has_value());
  // Only the wording and the byte count are fixed here; the limit itself may change without
  // breaking the test.
  EXPECT_TRUE(r.error().Text.starts_with("Page too complex: more than ")) << r.error().Text;
  EXPECT_TRUE(r.error().Text.ends_with(" from " + std::to_string(page.size()) + " bytes"))
      << r.error().Text;
}

// An empty page is a success with no flats. For one listing the header link shows no price and is
// dropped, so the flat comes from the price link, and the part of the address from "#" on does not
// disturb the ID.
TEST(Parse, SortsAndMergesWholePage) {
  const std::string p = kPound;
  struct Case {
    std::string name;
    std::string page;
    std::vector<flat> want;
  } cases[] = {
      {"empty", "", {}},
      {"no anchors", "<html><body><p>No results</p><a href=/properties/1>" + p + "1 pcm</a>", {}},
      {"sorted by ID",
       priceLink(30, p + "30 pcm") + priceLink(10, p + "10 pcm") + priceLink(20, p + "20 pcm"),
       {{10, p + "10"}, {20, p + "20"}, {30, p + "30"}}},
      {"negative and huge IDs",
       priceLink(INT64_MAX, p + "1 pcm") + priceLink(-3, p + "2 pcm") + priceLink(0, p + "3 pcm"),
       {{-3, p + "2"}, {0, p + "3"}, {INT64_MAX, p + "1"}}},
      {"header and price link of one listing",
       R"(<a data-test="property-header" href="/properties/5#/?channel=RES_LET">2 bed flat</a>)" +
           std::string(
               R"(<a data-testid="property-price" href="/properties/5#/?channel=RES_LET">)") +
           p + "900 pcm</a>",
       {{5, p + "900"}}},
      {"same ID and price twice",
       priceLink(7, p + "7 pcm") + priceLink(7, p + "7 pcm"),
       {{7, p + "7"}}},
      {"failures dropped between good anchors",
       priceLink(3, p + "3 pcm") + R"(<a data-testid="property-price" href="/properties/x">)" + p +
           "4 pcm</a>" + R"(<a data-testid="property-price">)" + p + "5 pcm</a>" +
           priceLink(6, "none") + priceLink(2, p + "2 pcm"),
       {{2, p + "2"}, {3, p + "3"}}},
      {"upper-case markup and CRLF",
       "<HTML>\r\n<BODY>\r\n<A DATA-TESTID=\"property-price\" HREF=\"/properties/8\">\r\n<SPAN>" +
           p + "8\r\n</SPAN></A>",
       {{8, p + "8"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flatsOf(c.page), c.want) << c.name;
  }
}

TEST(Parse, MergesEqualIDsWithDifferentPricesIntoOne) {
  std::vector<flat> flats =
      flatsOf(priceLink(4, kPound + "1 pcm") + priceLink(2, kPound + "9 pcm") +
              priceLink(4, kPound + "2 pcm") + priceLink(4, kPound + "3 pcm"));
  // Has to be an ASSERT, because flats[1] is read next.
  ASSERT_EQ(idsOf(flats), (std::vector<int64_t>{2, 4}));
  // Which of the three prices survives is left open, so callers must not rely on the first or the
  // last one winning.
  EXPECT_TRUE(flats[1].Price == kPound + "1" || flats[1].Price == kPound + "2" ||
              flats[1].Price == kPound + "3")
      << flats[1].Price;
}

namespace {

struct threadRun {
  std::string page;
  // Starts as a failure, so a run whose thread never stored a result cannot pass for an empty
  // page.
  Result<std::vector<flat>> result = fail("not run");
};

// Has the signature pthread_create asks for. The threadRun belongs to the caller, which must keep
// it alive and read result only after joining the thread.
void* runParse(void* arg) {
  auto* run = static_cast<threadRun*>(arg);
  run->result = parse(run->page);
  return nullptr;
}

}  // namespace

TEST(Parse, DeepNestingNeedsLittleStack) {
  // 20,000 levels: half above the anchor, half between the anchor and its price.
  constexpr int half = 10000;
  threadRun run;
  // The tags are never closed; the parser closes what is open at the end of the page.
  for (int i = 0; i < half; ++i) run.page += "<span>";
  run.page += R"(<a data-testid="property-price" href="/properties/42">)";
  for (int i = 0; i < half; ++i) run.page += "<div>";
  run.page += kPound + "42 pcm";

  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread has no way to set a stack size, so the thread is made with pthreads. 256 KB over
  // 20,000 levels is about 13 bytes a level, too little for a function that calls itself once per
  // level; such a walk would overflow the stack and crash the test program.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, runParse, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().Text;
  EXPECT_EQ(*run.result, (std::vector<flat>{{42, kPound + "42"}}));
}

// The IDs are given out of order and come back sorted. Listing 20 is missing from the result,
// while 40 shows that a price link is enough without a header link.
TEST(ListingPage, ExtractsWhatTheCardsShow) {
  using testsupport::Listing;
  std::vector<Listing> listings(4);
  listings[0].id = 30;
  listings[0].price = kPound + "1,250 pcm";
  listings[1].id = 10;
  listings[1].price = kPound + "900 pcm";
  listings[1].channel = "BUY";
  listings[2].id = 20;
  listings[2].price = kPound + "2,000 pcm";
  listings[2].priceLink = false;  // only a header link, which shows no price
  listings[3].id = 40;
  listings[3].price = kPound + "1,100 pcm";
  listings[3].headerLink = false;
  std::string page = testsupport::makeListingPage(listings, 7);
  EXPECT_EQ(
      flatsOf(page),
      (std::vector<flat>{{10, kPound + "900"}, {30, kPound + "1,250"}, {40, kPound + "1,100"}}));
}

TEST(ListingPage, FullPageGivesAllCardsInOneParse) {
  for (unsigned seed : {1u, 2u}) {
    std::vector<testsupport::Listing> listings = testsupport::makeListings(seed);
    ASSERT_EQ(listings.size(), 25u);
    std::string page = testsupport::makeListingPage(listings, seed);
    // The bounds keep the generated page large, between 600 and 800 KB, so a change to the
    // generator cannot quietly shrink what this test covers.
    EXPECT_GT(page.size(), 600u * 1024) << "seed " << seed;
    EXPECT_LT(page.size(), 800u * 1024) << "seed " << seed;

    auto document = html::parse(page);
    ASSERT_TRUE(document.has_value());
    // Two links for each of the 25 cards, header and price; parse brings them back to one flat per
    // card.
    EXPECT_EQ(findNodes(document->root()).size(), 50u);

    std::vector<flat> flats = flatsOf(page);
    ASSERT_EQ(flats.size(), 25u);
    EXPECT_TRUE(std::is_sorted(flats.begin(), flats.end(),
                               [](const flat& a, const flat& b) { return a.ID < b.ID; }));
    for (const testsupport::Listing& l : listings) {
      auto it =
          std::find_if(flats.begin(), flats.end(), [&](const flat& f) { return f.ID == l.id; });
      ASSERT_NE(it, flats.end()) << l.id;
      // Guards the line below, which cuts four bytes without looking: "£1,250 pcm" becomes
      // "£1,250".
      ASSERT_TRUE(l.price.ends_with(" pcm"));
      EXPECT_EQ(it->Price, l.price.substr(0, l.price.size() - 4));
    }
  }
}
