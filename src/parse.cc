#include "parse.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include "ascii.h"
#include "quote.h"

namespace {

const GumboVector* children(const GumboNode* n) {
  switch (n->type) {
    case GUMBO_NODE_DOCUMENT: return &n->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &n->v.element.children;
    default: return nullptr;
  }
}

const GumboNode* child(const GumboVector* list, size_t i) {
  return static_cast<const GumboNode*>(list->data[i]);
}

// Gumbo frees its tree recursively, which a deeply nested page turns into a
// stack overflow. So the tree is first made flat: every node becomes a
// child of the document and no other node keeps children; Gumbo then frees
// one level.
void destroy(const GumboOptions& options, GumboOutput* output) {
  std::vector<GumboNode*> nodes;
  std::vector<GumboNode*> stack{output->document};
  while (!stack.empty()) {
    GumboNode* n = stack.back();
    stack.pop_back();
    if (n != output->document) nodes.push_back(n);
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE ||
        n->type == GUMBO_NODE_DOCUMENT) {
      GumboVector& list =
          n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
      for (size_t i = 0; i < list.length; ++i)
        stack.push_back(static_cast<GumboNode*>(list.data[i]));
      list.length = 0;  // its array is still freed with the node
    }
  }
  GumboVector& top = output->document->v.document.children;
  void** all =
      static_cast<void**>(options.allocator(options.userdata, sizeof(void*) * (nodes.size() + 1)));
  std::copy(nodes.begin(), nodes.end(), all);
  options.deallocator(options.userdata, top.data);
  top.data = all;
  top.length = static_cast<unsigned>(nodes.size());
  top.capacity = static_cast<unsigned>(nodes.size() + 1);
  gumbo_destroy_output(&options, output);
}

bool textLike(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}

bool htmlElement(const GumboNode* n, GumboTag tag) {
  return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag &&
         n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

size_t startOf(const GumboNode* n) {
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
    return n->v.element.start_pos.offset;
  }
  return n->v.text.start_pos.offset;
}

bool htmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Where the raw text of an element `name` (lower case) whose content starts
// at `from` ends: at the first "</" + name in any case followed by white
// space, "/" or ">", or at the end of the page.
size_t rawEnd(std::string_view page, size_t from, std::string_view name = "noscript") {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    size_t after = at + 2 + name.size();
    if (after >= page.size()) break;
    if (!equalFoldASCII(page.substr(at + 2, name.size()), name)) continue;
    char c = page[after];
    if (htmlSpace(c) || c == '/' || c == '>') return at;
  }
  return page.size();
}

// Where a start or end tag that begins at `at` ends (just past its ">"), by
// the tokenizer's rules for tag names and attributes; npos when the page
// ends inside it.
size_t tagEnd(std::string_view page, size_t at) {
  const size_t n = page.size();
  size_t i = at + 1;
  if (i < n && page[i] == '/') ++i;
  while (i < n && !htmlSpace(page[i]) && page[i] != '/' && page[i] != '>') ++i;
  for (;;) {
    while (i < n && (htmlSpace(page[i]) || page[i] == '/')) ++i;
    if (i >= n) return std::string_view::npos;
    if (page[i] == '>') return i + 1;
    ++i;  // an attribute name's first character may be anything, even "="
    while (i < n && !htmlSpace(page[i]) && page[i] != '/' && page[i] != '>' && page[i] != '=') ++i;
    while (i < n && htmlSpace(page[i])) ++i;
    if (i >= n || page[i] != '=') continue;
    ++i;
    while (i < n && htmlSpace(page[i])) ++i;
    if (i < n && (page[i] == '"' || page[i] == '\'')) {
      size_t close = page.find(page[i], i + 1);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    } else {
      while (i < n && !htmlSpace(page[i]) && page[i] != '>') ++i;
    }
  }
}

bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lowerTagName(std::string_view page, size_t from) {
  std::string name;
  for (size_t i = from; i < page.size() && !htmlSpace(page[i]) && page[i] != '/' && page[i] != '>';
       ++i) {
    name += lowerASCII(page[i]);
  }
  return name;
}

// The noscripts of the page's head, as offsets of start tag and content.
// Gumbo, parsing with scripting off, pushes the content of a head noscript
// that is not a head element (the usual tracking pixel) into the body, so
// these would always need a second parse; they are found beforehand
// instead. The scan reads only what keeps the parser in the head (white
// space, comments, doctype, head elements and their raw texts) and stops at
// anything else, so every noscript it finds starts a raw text for certain.
std::vector<std::pair<size_t, size_t>> headNoscripts(std::string_view page) {
  std::vector<std::pair<size_t, size_t>> found;
  const size_t n = page.size();
  size_t i = 0;
  for (;;) {
    while (i < n && htmlSpace(page[i])) ++i;
    if (i + 1 >= n || page[i] != '<') return found;
    std::string_view rest = page.substr(i);
    if (rest.starts_with("<!--")) {
      if (rest.starts_with("<!-->") || rest.starts_with("<!--->")) return found;
      size_t end = rest.find("-->", 4);
      size_t bang = rest.find("--!>", 4);
      if (end == std::string_view::npos || bang < end) return found;
      i += end + 3;
      continue;
    }
    if (rest[1] == '!' || rest[1] == '?') {  // doctype or bogus comment
      size_t end = rest.find('>');
      if (end == std::string_view::npos) return found;
      i += end + 1;
      continue;
    }
    if (rest[1] == '/') {
      std::string name = lowerTagName(page, i + 2);
      if (name.empty() || name == "head" || name == "body" || name == "html" || name == "br") {
        return found;
      }
      size_t end = tagEnd(page, i);
      if (end == std::string_view::npos) return found;
      i = end;  // ignored in the head
      continue;
    }
    if (!asciiAlpha(rest[1])) return found;
    std::string name = lowerTagName(page, i + 1);
    size_t end = tagEnd(page, i);
    if (end == std::string_view::npos) return found;
    if (name == "meta" || name == "link" || name == "base" || name == "basefont" ||
        name == "bgsound" || name == "html" || name == "head") {
      i = end;
      continue;
    }
    if (name == "title" || name == "style" || name == "noframes" || name == "noscript" ||
        name == "script") {
      size_t close = rawEnd(page, end, name);
      // Script data has escape states that "<!--" opens: leave those alone.
      if (name == "script" &&
          page.substr(end, close - end).find("<!--") != std::string_view::npos) {
        return found;
      }
      if (name == "noscript") found.emplace_back(i, end);
      if (close == n) return found;
      size_t after = tagEnd(page, close);
      if (after == std::string_view::npos) return found;
      i = after;
      continue;
    }
    return found;
  }
}

// Where the content of an element starts: right after its start tag.
size_t contentStart(const GumboNode* n) {
  return n->v.element.start_pos.offset + n->v.element.original_tag.length;
}

void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// The text that a raw-text element holds for the source bytes raw: invalid
// UTF-8 and NUL become U+FFFD, CR LF and lone CR become LF, as an HTML5
// parser's input stream and tokenizer make them (and as Gumbo does for every
// other text).
std::string rawText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80) {
      if (b == '\r') {
        out += '\n';
        i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      } else if (b == 0) {
        appendReplacement(out);
        ++i;
      } else {
        out += static_cast<char>(b);
        ++i;
      }
      continue;
    }
    // Longest valid prefix of a multi-byte sequence; a broken one gives
    // one replacement character for that prefix.
    size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      appendReplacement(out);
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t seen = 0;
    while (seen < need && j < raw.size()) {
      auto c = static_cast<unsigned char>(raw[j]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need) {
      out.append(raw.substr(i, j - i));
    } else {
      appendReplacement(out);
    }
    i = j;
  }
  return out;
}

// One noscript of a Gumbo tree whose content is to be raw text.
struct noscriptAt {
  const GumboNode* node;
  size_t start;  // offset of its start tag
  bool checked;  // Gumbo parsed its content as markup: needs a look
};

bool rewrittenNoscript(std::string_view page, const GumboNode* n) {
  if (!htmlElement(n, GUMBO_TAG_NOFRAMES)) return false;
  size_t at = n->v.element.start_pos.offset;
  return n->v.element.original_tag.length > 9 && equalFoldASCII(page.substr(at + 1, 8), "noscript");
}

// Whether a node below a noscript was moved or cloned by the adoption agency
// algorithm, which may have touched elements outside the noscript.
bool adoptionInside(const GumboNode* n) {
  constexpr unsigned moved =
      GUMBO_INSERTION_ADOPTION_AGENCY_CLONED | GUMBO_INSERTION_ADOPTION_AGENCY_MOVED;
  std::vector<const GumboNode*> stack{n};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->parse_flags & moved) return true;
    if (const GumboVector* list = children(at)) {
      for (size_t i = 0; i < list->length; ++i) stack.push_back(child(list, i));
    }
  }
  return false;
}

}  // namespace

struct tree::state {
  std::string_view page;  // the page as given
  std::string rewritten;  // the page as parsed last, when it was changed
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  int parses = 0;

  state() {
    // Recording errors copies the stack of open elements for each one, which
    // is quadratic on deeply nested pages.
    options.max_errors = 0;
  }
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() { release(); }

  void release() {
    if (output != nullptr) destroy(options, output);
    output = nullptr;
  }

  bool parse(std::string_view buffer) {
    release();
    output = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
    ++parses;
    return output != nullptr;
  }

  // The noscripts that must become raw-text elements before this tree
  // matches the scripting-on one, as offsets of start tag and content; empty
  // when it matches.
  std::vector<std::pair<size_t, size_t>> mismatch(std::string_view buffer) const;
};

std::vector<std::pair<size_t, size_t>> tree::state::mismatch(std::string_view buffer) const {
  // Walk everything outside noscripts, noting where each node came from.
  std::vector<noscriptAt> noscripts;
  std::vector<size_t> positions;
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_DOCUMENT) positions.push_back(startOf(n));
    if (htmlElement(n, GUMBO_TAG_NOSCRIPT)) {
      noscripts.push_back({n, n->v.element.start_pos.offset, true});
      continue;
    }
    if (rewrittenNoscript(page, n)) {
      noscripts.push_back({n, n->v.element.start_pos.offset, false});
      continue;
    }
    if (const GumboVector* list = children(n)) {
      for (size_t i = list->length; i-- > 0;) stack.push_back(child(list, i));
    }
  }
  if (std::none_of(noscripts.begin(), noscripts.end(),
                   [](const noscriptAt& s) { return s.checked; })) {
    return {};
  }
  std::sort(positions.begin(), positions.end());
  std::sort(noscripts.begin(), noscripts.end(),
            [](const noscriptAt& a, const noscriptAt& b) { return a.start < b.start; });

  // Content that, with scripting off, clears the frameset-ok flag leaves no
  // trace in the tree, yet decides whether a later <frameset> replaces the
  // body. Pages with a frameset get no benefit of the doubt.
  bool frameset = false;
  for (size_t at = buffer.find('<'); at != std::string_view::npos; at = buffer.find('<', at + 1)) {
    if (equalFoldASCII(buffer.substr(at + 1, 8), "frameset")) {
      frameset = true;
      break;
    }
  }

  std::vector<std::pair<size_t, size_t>> rewrite;
  for (const noscriptAt& s : noscripts) {
    if (!s.checked) continue;
    const GumboNode* n = s.node;
    const GumboElement& e = n->v.element;
    size_t from = contentStart(n);
    rewrite.emplace_back(s.start, from);
    size_t to = rawEnd(page, from);

    bool same = true;
    // The raw text must end where Gumbo saw the element's own end tag. (A
    // raw text that runs to the end of the page needs no such test: what
    // Gumbo put outside the element from it shows in the positions below.)
    if (to < page.size()) {
      same = e.original_end_tag.data == buffer.data() + to &&
             !(n->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG);
    }
    // Nothing outside the element may come from its raw text: markup that
    // left the element early, or clones of formatting elements opened in it.
    auto inside = std::lower_bound(positions.begin(), positions.end(), from);
    if (inside != positions.end() && *inside < to) same = false;
    // With scripting on, the start tag does not reconstruct the open
    // formatting elements; with it off the noscript lands in their clones.
    const GumboNode* parent = n->parent;
    if (parent != nullptr && n->index_within_parent == 0 &&
        (parent->parse_flags & GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT)) {
      same = false;
    }
    if (adoptionInside(n)) same = false;
    if (frameset) {
      std::string_view raw = page.substr(from, to - from);
      if (raw.find_first_not_of(" \t\n\f\r") != std::string_view::npos) same = false;
    }
    if (!same) return rewrite;
  }
  return {};
}

Result<tree> tree::build(std::string_view page) {
  auto s = std::make_unique<state>();
  s->page = page;
  std::string_view buffer = page;
  std::vector<std::pair<size_t, size_t>> noscripts = headNoscripts(page);
  // Each round turns at least one more noscript into a raw-text element;
  // the common page needs one round.
  for (;;) {
    if (!noscripts.empty()) {
      if (s->rewritten.empty()) s->rewritten.assign(page);
      std::string& b = s->rewritten;
      for (auto [start, from] : noscripts) {
        // "<noscript" and "<noframes" have the same length, so every offset
        // stays where it was; the content is blanked so that no "</noframes"
        // in it ends the element early (its text is read from the page).
        b.replace(start + 1, 8, "noframes");
        size_t to = rawEnd(page, from);
        std::fill(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to),
                  ' ');
        if (to < page.size()) b.replace(to + 2, 8, "noframes");
      }
      buffer = b;
    }
    if (!s->parse(buffer)) return fail("Couldn't parse page");
    noscripts = s->mismatch(buffer);
    if (noscripts.empty()) break;
  }
  return tree(std::move(s));
}

tree::tree(std::unique_ptr<state> s) : s_(std::move(s)) {}
tree::tree(tree&&) noexcept = default;
tree& tree::operator=(tree&&) noexcept = default;
tree::~tree() = default;

const GumboNode* tree::document() const { return s_->output->document; }

bool tree::rawNoscript(const GumboNode* element) const {
  return htmlElement(element, GUMBO_TAG_NOSCRIPT) || rewrittenNoscript(s_->page, element);
}

std::string tree::noscriptText(const GumboNode* element) const {
  size_t from = contentStart(element);
  size_t to = rawEnd(s_->page, from);
  return rawText(s_->page.substr(from, to - from));
}

int tree::parses() const { return s_->parses; }

std::vector<const GumboNode*> findNodes(const GumboNode* document) {
  std::vector<const GumboNode*> found;
  std::vector<const GumboNode*> stack;
  auto pushChildren = [&](const GumboNode* n) {
    if (const GumboVector* list = children(n)) {
      for (size_t i = list->length; i-- > 0;) stack.push_back(child(list, i));
    }
  };
  pushChildren(document);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // A noscript's content is text: nothing in it is an anchor.
    if (!htmlElement(n, GUMBO_TAG_NOSCRIPT)) pushChildren(n);
    if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag != GUMBO_TAG_A) continue;
    const GumboAttribute* testID = matchAttr(n, "data-testid");
    if (testID != nullptr && std::string_view(testID->value) == "property-price") {
      found.push_back(n);
      continue;
    }
    const GumboAttribute* test = matchAttr(n, "data-test");
    if (test == nullptr || std::string_view(test->value) != "property-header") continue;
    const GumboAttribute* href = matchAttr(n, "href");
    if (href == nullptr || href->value[0] == '\0') continue;
    found.push_back(n);
  }
  return found;
}

const GumboAttribute* matchAttr(const GumboNode* element, std::string_view name) {
  const GumboVector& attributes = element->v.element.attributes;
  for (size_t i = 0; i < attributes.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (std::string_view(a->name) == name) return a;
  }
  return nullptr;
}

namespace {

// Whether text ends in one of the characters of Unicode's White_Space
// property, and if so how many bytes that character takes.
size_t trailingSpace(std::string_view text) {
  static constexpr std::string_view spaces[] = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (std::string_view s : spaces) {
    if (text.ends_with(s)) return s.size();
  }
  return 0;
}

// The price that one node's data text shows, if any.
std::optional<std::string> priceIn(std::string_view text) {
  if (text.ends_with(" pcm")) {
    text.remove_suffix(4);
    return std::string(text);
  }
  if (text.starts_with("\xC2\xA3")) {
    // Starting with the pound sign, the text has no leading white space.
    while (size_t n = trailingSpace(text)) text.remove_suffix(n);
    return std::string(text);
  }
  return std::nullopt;
}

// The first price among the data texts of the descendants of anchor, in
// document order. Element nodes take part by their tag names, which can
// never pass (no space, no leading pound sign), so only character data and
// comments are looked at. Adjacent character data forms one text, as it
// does in an HTML5 tree.
std::optional<std::string> findPrice(const tree& t, const GumboNode* anchor) {
  struct frame {
    const GumboVector* list;
    size_t next;
  };
  std::vector<frame> stack{{children(anchor), 0}};
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next == f.list->length) {
      stack.pop_back();
      continue;
    }
    const GumboNode* n = child(f.list, f.next);
    if (textLike(n)) {
      size_t end = f.next + 1;
      while (end < f.list->length && textLike(child(f.list, end))) ++end;
      std::optional<std::string> price;
      if (end == f.next + 1) {
        price = priceIn(n->v.text.text);
      } else {
        std::string joined;
        for (size_t i = f.next; i < end; ++i) joined += child(f.list, i)->v.text.text;
        price = priceIn(joined);
      }
      f.next = end;
      if (price) return price;
      continue;
    }
    ++f.next;
    if (n->type == GUMBO_NODE_COMMENT) {
      if (auto price = priceIn(n->v.text.text)) return price;
    } else if (t.rawNoscript(n)) {
      std::string text = t.noscriptText(n);
      if (!text.empty()) {
        if (auto price = priceIn(text)) return price;
      }
    } else if (const GumboVector* list = children(n)) {
      stack.push_back({list, 0});  // f is not used past this point
    }
  }
  return std::nullopt;
}

// A decimal int64: an optional sign, then one or more ASCII digits only.
std::optional<int64_t> decimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes a leading minus but no plus.
  std::string_view text = s[0] == '+' ? digits : s;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<flat> parseNode(const tree& t, const GumboNode* anchor) {
  const GumboAttribute* href = matchAttr(anchor, "href");
  if (href == nullptr) return fail("Couldn't find URL");
  Result<int64_t> id = parseID(href->value);
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> price = findPrice(t, anchor);
  if (!price) return fail("Couldn't find price");
  return flat{*id, std::move(*price)};
}

Result<int64_t> parseID(std::string_view link) {
  std::string_view path = link;
  if (path.starts_with("/properties/")) path.remove_prefix(12);
  for (std::string_view channel : {"LET", "BUY"}) {
    std::string suffix = "#/?channel=RES_" + std::string(channel);
    std::string_view number = path;
    if (number.ends_with(suffix)) number.remove_suffix(suffix.size());
    if (std::optional<int64_t> id = decimal(number)) return *id;
  }
  return fail("Couldn't extract ID from " + quote(link));
}

Result<std::vector<flat>> parse(std::string_view page) {
  Result<tree> t = tree::build(page);
  if (!t) return std::unexpected(t.error());
  std::vector<flat> flats;
  for (const GumboNode* anchor : findNodes(t->document())) {
    // An anchor that is no listing is left out without a trace.
    if (Result<flat> f = parseNode(*t, anchor)) flats.push_back(std::move(*f));
  }
  std::sort(flats.begin(), flats.end(),
            [](const flat& a, const flat& b) { return compareID(a, b) < 0; });
  auto last = std::unique(flats.begin(), flats.end(),
                          [](const flat& a, const flat& b) { return compareID(a, b) == 0; });
  flats.erase(last, flats.end());
  return flats;
}
