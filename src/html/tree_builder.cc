/*
 * Turns page text into a tree of nodes, one token at a time: the loop in run reads a token, and
 * dispatch hands it to the rules of the current insertion mode or of foreign content until a
 * handler no longer asks for another pass. The handlers share the stack of open elements, the list
 * of active formatting elements and the mode. Control also flows back to the tokenizer, whose
 * state has to be set before the next token is read. Walks and new nodes are counted against a
 * budget, and passing a bound ends the run with an error text in place of a document.
 */
#include "html/tree_builder.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "html/chars.h"
#include "html/doctype.h"
#include "html/foreign.h"
#include "html/tag_sets.h"
#include "html/tokenizer.h"

namespace html {
namespace {

using enum Tag;

// Text and InTableText are interludes: the mode to go back to waits in original_ while they last.
// InTemplate works with templateModes_, whose last entry is the mode that resetInsertionMode picks
// for the innermost template.
enum class Mode : uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  AfterHead,
  InBody,
  Text,
  InTable,
  InTableText,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// A token as the tree builder sees it: the tokenizer's, with the tag looked
// up once, and a character run that the insertion modes may cut.
struct Tok {
  TokenType type;
  // Unknown covers many different names, so two Unknown tags are equal only if their names are
  // too.
  Tag tag = Unknown;
  std::string_view name;
  // Handlers cut consumed characters off the front, so a token that is processed again carries
  // just what is left of its run.
  std::string_view data;
  // A view that the tokenizer's next call ends, so what an element keeps of it is stored in the
  // arena when the element is made.
  std::span<const TokenAttribute> attrs;
  bool selfClosing = false;
  // Points at the local token of the current round in run; the doctype's identifiers are read
  // through it.
  const Token* raw = nullptr;
};

// Where a node goes: into parent, before `before` (at the end when null).
struct Place {
  Node* parent;
  Node* before;
};

// Holds the state of one document's construction. Three records of what is open have to agree
// after every change: an element is on stack_ exactly when its open flag is set, and openCount_
// tallies the HTML elements on the stack by tag. Code that edits stack_ without push or pop
// therefore updates the flag and the count by hand. In the same way formattingCount_ follows
// formatting_, markers left out.
class Builder {
 public:
  Builder(std::string_view text, const WorkBudget& budget, Arena& arena)
      : arena_(arena), tokenizer_(text, arena), budget_(budget) {}

  // Runs the whole document; false when the budget ran out.
  bool run();
  Node* document() const { return doc_; }
  // Copies of formatting elements count against bounds of their own.
  bool nodesExceeded() const { return nodes_ - copies_ > budget_.maxNodes; }
  bool copiesExceeded() const { return copies_ > budget_.maxCopies; }
  bool reopenedExceeded() const { return reopened_ > budget_.maxReopened; }
  WorkUsed used() const { return {nodes_, steps_, copies_, reopened_}; }

 private:
  // Dispatch.
  void dispatch(Tok& t);
  bool useHtmlRules(const Tok& t) const;
  bool process(Mode mode, Tok& t);
  bool foreignContent(Tok& t);

  // Insertion modes. Each returns true when the token is to be processed
  // again (in the insertion mode as it now is).
  bool initial(Tok& t);
  bool beforeHtml(Tok& t);
  bool beforeHead(Tok& t);
  bool inHead(Tok& t);
  bool afterHead(Tok& t);
  bool inBody(Tok& t);
  bool bodyStartTag(Tok& t);
  bool bodyEndTag(Tok& t);
  void anyOtherEndTag(const Tok& t);
  bool text(Tok& t);
  bool inTable(Tok& t);
  bool inTableText(Tok& t);
  bool inCaption(Tok& t);
  bool inColumnGroup(Tok& t);
  bool inTableBody(Tok& t);
  bool inRow(Tok& t);
  bool inCell(Tok& t);
  bool inTemplate(Tok& t);
  bool afterBody(Tok& t);
  bool inFrameset(Tok& t);
  bool afterFrameset(Tok& t);
  bool afterAfterBody(Tok& t);
  bool afterAfterFrameset(Tok& t);

  // Nodes.
  Node* newNode(NodeType type);
  Node* createElement(const Tok& t, Namespace ns);
  Node* createElement(Tag tag);
  ElementData* newElementData(std::string_view ownName, size_t count);
  uint32_t sharedElementData(std::string_view ownName);
  Node* cloneElement(const Node* e);
  Node* cloneNode(const Node* n);
  void insertAt(Place p, Node* n);
  void detach(Node* n);
  void appendChild(Node* parent, Node* n) { insertAt({parent, nullptr}, n); }
  Place appropriatePlace(Node* target = nullptr);
  Node* insertElement(const Tok& t, Namespace ns = Namespace::HTML);
  Node* insertElement(Tag tag);
  // Inserts the leading white space of a character token as text; true
  // when other characters remain in it.
  bool insertLeadingSpace(Tok& t) {
    // For "\n  ab" k is 3: three characters go into the tree and the caller continues with "ab".
    // With no leading space the inserted piece is empty, which insertText ignores.
    size_t k = spacePrefix(t.data);
    insertText(t.data.substr(0, k));
    t.data.remove_prefix(k);
    return !t.data.empty();
  }
  void insertText(std::string_view s);
  void appendText(Node* textNode, std::string_view s);
  void insertComment(std::string_view data, Place p);
  void insertComment(std::string_view data) { insertComment(data, appropriatePlace()); }
  void bodyText(std::string_view s);
  void insertSpaceOnly(std::string_view s);
  void addMissingAttributes(Node* e, const Tok& t);
  void rawText(const Tok& t, Tokenizer::State state);

  // Stack of open elements.
  Node* current() const { return stack_.back(); }
  void push(Node* n);
  void pop();
  void popUntil(Tag tag);
  template <class Match>
  void popUntilMatch(Match match);
  void removeFromStack(Node* n);
  bool inScope(Tag tag, Scope scope = Scope::Default);
  bool inScopeAny(std::initializer_list<Tag> tags, Scope scope);
  bool nodeInScope(const Node* n);
  void generateImpliedEndTags(Tag except = Unknown);
  void generateImpliedEndTagsThoroughly();
  void closePIfInButtonScope();
  void closeP();
  void clearStackBackTo(std::initializer_list<Tag> tags);
  void resetInsertionMode();
  void stopParsing();

  // Active formatting elements; null entries are markers.
  void pushFormatting(Node* e);
  void eraseFormatting(size_t i);
  void insertFormatting(size_t i, Node* e);
  ptrdiff_t formattingIndex(const Node* e);
  void clearFormattingToMarker();
  void reconstructFormatting();
  bool sameAttributes(const Node* a, const Node* b);
  bool adoptionAgency(const Tok& t);

  // selectedcontent mirrors the selected option of its select.
  void optionPopped(Node* option);

  void flushTableText();
  // A count equal to its bound still passes. The test is made between pieces of work and not at
  // each step, so the counts may end somewhat above the bounds.
  bool over() const {
    return steps_ > budget_.maxSteps || nodesExceeded() || copiesExceeded() || reopenedExceeded();
  }

  Arena& arena_;
  Tokenizer tokenizer_;
  WorkBudget budget_;
  // Counts every node made by newNode, copies included. nodesExceeded subtracts copies_, which
  // cannot wrap below zero, since cloneElement raises both counts.
  size_t nodes_ = 0;
  size_t copies_ = 0;    // see WorkBudget
  size_t reopened_ = 0;  // see WorkBudget
  // Raised by loops whose length depends on the page, so that a deeply nested page runs into the
  // bound instead of taking quadratic time.
  size_t steps_ = 0;

  Node* doc_ = nullptr;
  Mode mode_ = Mode::Initial;
  // One slot serves both text modes because they never overlap: inTableText puts the mode back
  // before any token other than characters is handled.
  Mode original_ = Mode::Initial;
  Quirks quirks_ = Quirks::No;
  // The bottom entry is the html element, pushed by beforeHtml. Code that uses stack_[0] or the
  // entry below a table relies on this.
  std::vector<Node*> stack_;
  // Lets a scope test for a tag that is not open end at once, without a walk down the stack.
  // Elements of SVG and MathML are left out, so an SVG title does not count as an HTML one.
  std::array<uint32_t, kTagCount> openCount_{};
  std::vector<Node*> formatting_;
  // Entries of formatting_ by tag, counted across markers. It is thus an upper bound for the
  // entries since the last marker, which is enough for pushFormatting to skip its walk.
  std::array<uint32_t, kTagCount> formattingCount_{};
  // An entry is added with a template's start tag and removed with its end tag or at the end of
  // the input. resetInsertionMode reads the last one whenever it meets a template on the stack.
  std::vector<Mode> templateModes_;
  // Kept after the head has left the stack, because afterHead puts it back for a late style or
  // script.
  Node* head_ = nullptr;
  // While this is set, another form start tag outside a template is ignored. It is cleared by the
  // form's end tag and not when the element leaves the stack: a form opened directly in a table is
  // popped at once but stays recorded here.
  Node* form_ = nullptr;
  // Whether a frameset start tag may still replace the body. It goes to false with the first
  // content that counts and never back.
  bool framesetOk_ = true;
  // True only while inTable or flushTableText borrows the body rules; appropriatePlace then moves
  // nodes out in front of the table.
  bool fosterParenting_ = false;
  bool skipNewline_ = false;
  bool stopped_ = false;
  // Lets optionPopped return at once on pages without such an element, so their options cost no
  // walk through the select.
  bool sawSelectedcontent_ = false;
  // Views of character runs, held over several calls of the tokenizer. That works because token
  // text lies in the input or the arena and not in the tokenizer.
  std::vector<std::string_view> tableText_;
  bool tableTextHasNonSpace_ = false;
  // The text node whose characters sit in an arena buffer with room to
  // grow, so that merging many runs into one node stays linear.
  Node* growing_ = nullptr;
  // Bytes in the buffer of growing_, used and unused together.
  size_t growCapacity_ = 0;
  // The ElementData of each unknown name seen on an element without
  // attributes, shared by all such elements: open addressing over arena
  // offsets, 0 for a free slot.
  std::vector<uint32_t> names_;
  // Filled slots of names_, kept to at most half of them, so that a probe for a missing name comes
  // to a free slot.
  size_t nameCount_ = 0;
};

// ---------------------------------------------------------------------------
// Nodes

Node* Builder::newNode(NodeType type) {
  ++nodes_;
  Node* n = arena_.make<Node>();
  n->type = type;
  n->ns = Namespace::HTML;
  return n;
}

// An element's own name (empty when it is the name of its tag) and room
// for `count` attributes.
ElementData* Builder::newElementData(std::string_view ownName, size_t count) {
  // One block holds the header and the room for the attributes. Only the header is constructed
  // here; the caller fills in each of the count attributes.
  void* p = arena_.allocate(sizeof(ElementData) + count * sizeof(Attribute), alignof(ElementData));
  return new (p) ElementData{arena_.ref(ownName), static_cast<uint32_t>(count)};
}

// Returns the arena offset of the element data for a name, making it on first use. A page with
// thousands of equal custom elements thus stores the name and header once, and equal offsets let
// sameAttributes answer without comparing.
uint32_t Builder::sharedElementData(std::string_view ownName) {
  auto hash = [](std::string_view s) {
    uint32_t h = 2166136261u;
    // The unsigned product wraps at 32 bits, which is well defined, and the bytes are read as
    // unsigned so that names outside ASCII hash alike on every platform.
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
  };
  auto slotOf = [&](std::string_view s) {
    // The size is a power of two, first 64 and then doubled, so the mask does the work of a
    // remainder. A table without slots must not get here, since its mask would be all ones.
    size_t mask = names_.size() - 1;
    size_t i = hash(s) & mask;
    while (names_[i] && Arena::text(doc_, Arena::at<ElementData>(doc_, names_[i])->name) != s) {
      ++steps_;
      i = (i + 1) & mask;
    }
    return i;
  };
  // Growing comes before the lookup and also makes the first table, as 2 * 1 > 0. With 64 slots
  // and 32 names, 2 * 33 = 66 > 64, and the table becomes 128 slots even if the name turns out to
  // be there already.
  if (2 * (nameCount_ + 1) > names_.size()) {
    std::vector<uint32_t> old(std::max<size_t>(64, 2 * names_.size()));
    // After the swap names_ is the larger table, all free, and old holds the entries. Each is
    // placed again because its slot depends on the mask.
    old.swap(names_);
    for (uint32_t at : old) {
      if (at) names_[slotOf(Arena::text(doc_, Arena::at<ElementData>(doc_, at)->name))] = at;
    }
  }
  size_t i = slotOf(ownName);
  if (!names_[i]) {
    names_[i] = Arena::offsetOf(newElementData(ownName, 0));
    ++nameCount_;
  }
  return names_[i];
}

// HTML standard: Creating and inserting nodes, "create an element
// for a token".
Node* Builder::createElement(const Tok& t, Namespace ns) {
  Node* e = newNode(NodeType::Element);
  e->ns = ns;
  e->tag = t.tag;
  std::string_view name = t.tag != Unknown ? tagName(t.tag) : t.name;
  if (ns == Namespace::SVG) name = adjustSvgTagName(name);
  // The name is stored only where the tag does not give it: for an unknown element, or an SVG name
  // whose letter case was adjusted. A plain div without attributes therefore needs no element data
  // at all.
  std::string_view ownName = name != tagName(t.tag) ? name : std::string_view();
  size_t n = t.attrs.size();
  if (n) {
    ElementData* d = newElementData(ownName, n);
    Attribute* a = d->attributes();
    for (size_t i = 0; i < n; ++i) {
      std::string_view attrName = t.attrs[i].name;
      AttrNamespace attrNs =
          ns != Namespace::HTML ? adjustForeignAttribute(attrName, ns) : AttrNamespace::None;
      new (&a[i])
          Attribute(Attribute::make(arena_.ref(attrName), arena_.ref(t.attrs[i].value), attrNs));
    }
    e->data = Arena::offsetOf(d);
  } else if (!ownName.empty()) {
    e->data = sharedElementData(ownName);
  }
  // Comes last because the test looks at the finished element: by the standard, a MathML
  // annotation-xml is an integration point depending on its encoding attribute.
  if (ns != Namespace::HTML) e->htmlIntegrationPoint = computeHtmlIntegrationPoint(e);
  return e;
}

// For elements the page implies without writing them, such as a missing tbody: in the HTML
// namespace, with no attributes and no element data.
Node* Builder::createElement(Tag tag) {
  Node* e = newNode(NodeType::Element);
  e->tag = tag;
  return e;
}

// Element data is never changed once made, so a copy shares it.
Node* Builder::cloneElement(const Node* e) {
  // Raises copies_ along with nodes_, so the copy is charged to the bound for copies. Nodes
  // mirrored by optionPopped go through cloneNode directly and count as ordinary nodes.
  ++copies_;
  return cloneNode(e);
}

// Copies the node alone, without children or place in the tree. The copy starts closed and is put
// in by the caller.
Node* Builder::cloneNode(const Node* n) {
  Node* c = newNode(n->type);
  c->ns = n->ns;
  c->tag = n->tag;
  c->data = n->data;
  if (n->type != NodeType::Element && n->type != NodeType::Document) {
    c->firstOrSize = n->firstOrSize;  // the size of a text
  }
  c->htmlIntegrationPoint = n->htmlIntegrationPoint;
  return c;
}

void Builder::insertAt(Place p, Node* n) { p.parent->insert(n, p.before); }

void Builder::detach(Node* n) { n->detach(); }

// HTML standard: Creating and inserting nodes, "the appropriate
// place for inserting a node", with foster parenting.
Place Builder::appropriatePlace(Node* target) {
  if (!target) target = current();
  // Applies only when the target is itself part of a table's structure. With foster parenting on,
  // a b directly in a table goes before the table, while text inside that b finds b as the target
  // and is placed normally.
  if (fosterParenting_ && target->ns == Namespace::HTML &&
      oneOf(target->tag, {Table, Tbody, Tfoot, Thead, Tr})) {
    ptrdiff_t lastTemplate = -1;
    ptrdiff_t lastTable = -1;
    // From the top down, so the first hit of each kind is the innermost.
    for (size_t i = stack_.size(); i-- > 0;) {
      ++steps_;
      Node* n = stack_[i];
      if (lastTemplate < 0 && n->is(Template)) lastTemplate = ptrdiff_t(i);
      if (lastTable < 0 && n->is(Table)) {
        lastTable = ptrdiff_t(i);
        // With the table found, the walk goes on only if an open template is still to be located,
        // since its position relative to the table decides.
        if (lastTemplate >= 0 || openCount_[size_t(Template)] == 0) break;
      }
    }
    // A template opened inside the table takes the node itself, as its contents are apart from
    // that table.
    if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
      return {stack_[lastTemplate], nullptr};
    }
    // No table is open, so the node goes to the end of the html element.
    if (lastTable < 0) return {stack_[0], nullptr};
    Node* table = stack_[lastTable];
    // The usual case puts the node in front of the table. A table that is not in the tree has no
    // such place, so the element below it on the stack takes the node; the index is at least 0
    // because html lies below any table.
    if (table->parent()) return {table->parent(), table};
    return {stack_[lastTable - 1], nullptr};
  }
  return {target, nullptr};
}

// HTML standard: Creating and inserting nodes, "insert a foreign
// element" (an HTML element when ns is HTML).
Node* Builder::insertElement(const Tok& t, Namespace ns) {
  // The place has to be found before the push, after which the new element would be the current
  // node and so its own parent.
  Place p = appropriatePlace();
  Node* e = createElement(t, ns);
  insertAt(p, e);
  push(e);
  return e;
}

Node* Builder::insertElement(Tag tag) {
  Place p = appropriatePlace();
  Node* e = createElement(tag);
  insertAt(p, e);
  push(e);
  return e;
}

// HTML standard: Creating and inserting nodes, "insert a
// character", a run at a time, merged into the text node before the place.
void Builder::insertText(std::string_view s) {
  if (s.empty()) return;
  Place p = appropriatePlace();
  // A document cannot hold text, so characters meant for it are dropped.
  if (p.parent->type == NodeType::Document) return;
  // The neighbour is the node just before the place, which matters with foster parenting: for
  // "a<table>b" in the body, the place is before the table, its previous sibling is the text "a",
  // and the result is one node "ab".
  Node* prev = p.before ? p.before->prevSibling() : p.parent->lastChild();
  if (prev && prev->type == NodeType::Text) {
    appendText(prev, s);
    return;
  }
  Node* n = newNode(NodeType::Text);
  n->setText(arena_.ref(s));
  insertAt(p, n);
}

// Tries three ways in order of cost: lengthen the view, write into the spare room of the growing
// buffer, or move the text to a new buffer.
void Builder::appendText(Node* n, std::string_view s) {
  const char* d = n->text().data();
  size_t len = n->text().size();
  // Pieces split at a NUL fail this test: for "ab", NUL, "cd" the node ends at offset 2 while the
  // next piece starts at offset 3, so the bytes have to be joined elsewhere.
  if (d + len == s.data()) {  // the next run of the same stretch of input
    n->firstOrSize = static_cast<uint32_t>(len + s.size());
    return;
  }
  if (n == growing_ && len + s.size() <= growCapacity_) {
    // The bytes belong to a buffer made below for this very node, which is why writing through the
    // const view is allowed. Only bytes past len change, so a copy of the node that shares the
    // buffer keeps its text.
    std::memcpy(const_cast<char*>(d) + len, s.data(), s.size());
    n->firstOrSize = static_cast<uint32_t>(len + s.size());
    return;
  }
  // Room for twice the new length, so the copying adds up to a multiple of the final length. Text
  // of 40 bytes joined by 10 gets 100 bytes; short texts get 64.
  size_t capacity = std::max<size_t>(2 * (len + s.size()), 64);
  char* buffer = static_cast<char*>(arena_.allocate(capacity, 1));
  std::memcpy(buffer, d, len);
  std::memcpy(buffer + len, s.data(), s.size());
  // Copying the old text is charged at one step for 64 bytes, so nodes that take turns growing
  // still run into the budget.
  steps_ += len / 64;
  n->setText({Arena::offsetOf(buffer), static_cast<uint32_t>(len + s.size())});
  // Only one node can grow at a time. The previous one keeps its text, but its spare room is given
  // up, and its next append may copy again.
  growing_ = n;
  growCapacity_ = capacity;
}

// HTML standard: Creating and inserting nodes, "insert a comment".
void Builder::insertComment(std::string_view data, Place p) {
  Node* n = newNode(NodeType::Comment);
  n->setText(arena_.ref(data));
  insertAt(p, n);
}

// Character data in body: NUL characters dropped, formatting elements
// reopened before any text.
void Builder::bodyText(std::string_view s) {
  // Each round takes the characters up to the next NUL. For "a", NUL, "b" two pieces are inserted,
  // and insertText joins them into one node.
  while (!s.empty()) {
    const char* nul = static_cast<const char*>(std::memchr(s.data(), 0, s.size()));
    size_t n = nul ? size_t(nul - s.data()) : s.size();
    if (n) {
      std::string_view piece = s.substr(0, n);
      // Reopening changes the current node, so it must come before the text is placed. White space
      // reopens elements as well. For later pieces it returns at once, since the last entry is
      // open by then.
      reconstructFormatting();
      insertText(piece);
      // White space alone leaves a later frameset possible; the first other character rules it
      // out.
      if (framesetOk_ && !allSpace(piece)) framesetOk_ = false;
    }
    s.remove_prefix(nul ? n + 1 : n);
  }
}

// Inserts only the white space of character data, for the modes that drop
// every other character without leaving the mode.
void Builder::insertSpaceOnly(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && isSpace(s[j])) ++j;
    // For " a b" this inserts two single spaces, which merge into one text node. The piece is
    // empty when the data starts with another character, and insertText ignores it.
    insertText(s.substr(i, j - i));
    while (j < s.size() && !isSpace(s[j])) ++j;
    i = j;
  }
}

// Adds to an element the attributes that a repeated html or body tag brings, never changing the
// value of one already there. The element data may be shared, so it is not edited: a new block
// gets the old attributes, then the added ones.
void Builder::addMissingAttributes(Node* e, const Tok& t) {
  if (t.attrs.empty()) return;
  std::vector<Attribute> added;
  for (const TokenAttribute& ta : t.attrs) {
    bool present = false;
    // Comparing with the element's own attributes is enough, as the tokenizer has already dropped
    // repeated names within the tag.
    for (const Attribute& a : e->attributes()) {
      ++steps_;
      if (a.name() == ta.name) {
        present = true;
        break;
      }
    }
    // Leaves the element as it was; the run is about to be given up.
    if (over()) return;
    if (!present) {
      added.push_back(
          Attribute::make(arena_.ref(ta.name), arena_.ref(ta.value), AttrNamespace::None));
    }
  }
  if (added.empty()) return;
  std::span<const Attribute> old = e->attributes();
  const ElementData* oldData = e->elementData();
  ElementData* d = newElementData(oldData ? Arena::text(e, oldData->name) : std::string_view(),
                                  old.size() + added.size());
  Attribute* a = d->attributes();
  // An element without attributes has no array to copy from.
  if (!old.empty()) std::memcpy(static_cast<void*>(a), old.data(), old.size() * sizeof(Attribute));
  std::memcpy(static_cast<void*>(a + old.size()), added.data(), added.size() * sizeof(Attribute));
  e->data = Arena::offsetOf(d);
}

// HTML standard: Parsing elements that contain only text, the
// generic raw text and generic RCDATA element parsing algorithms.
void Builder::rawText(const Tok& t, Tokenizer::State state) {
  // Starts an element whose content is plain text. The tokenizer's state has to change here,
  // before the next token is read, or markup inside a script or style would come back as tags.
  insertElement(t);
  tokenizer_.setState(state);
  // The mode in force may differ from the mode whose rules are running: a title after the head is
  // handled by inHead, but mode_ is still AfterHead, and that is where its end tag leads back.
  original_ = mode_;
  mode_ = Mode::Text;
}

// ---------------------------------------------------------------------------
// Stack of open elements

void Builder::push(Node* n) {
  stack_.push_back(n);
  n->open = true;
  if (n->ns == Namespace::HTML) ++openCount_[size_t(n->tag)];
}

void Builder::pop() {
  Node* n = stack_.back();
  stack_.pop_back();
  n->open = false;
  if (n->ns == Namespace::HTML) {
    --openCount_[size_t(n->tag)];
    // An option's contents are complete at this point, which is why the copy for selectedcontent
    // is made on closing and not on opening.
    if (n->tag == Option) optionPopped(n);
  }
}

// Pops up to and including the nearest such element. If none is open, the whole stack goes, so
// callers first make sure that there is one by a scope test or openCount_.
void Builder::popUntil(Tag tag) {
  while (!stack_.empty()) {
    bool last = current()->is(tag);
    pop();
    if (last) return;
  }
}

template <class Match>
void Builder::popUntilMatch(Match match) {
  while (!stack_.empty()) {
    bool last = match(current());
    pop();
    if (last) return;
  }
}

// Takes out one element wherever it stands and leaves those above it open, which popping could not
// do. An element that is not on the stack changes nothing.
void Builder::removeFromStack(Node* n) {
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    if (stack_[i] == n) {
      stack_.erase(stack_.begin() + ptrdiff_t(i));
      n->open = false;
      if (n->ns == Namespace::HTML) --openCount_[size_t(n->tag)];
      return;
    }
  }
}

// HTML standard: The stack of open elements, "has an element in
// scope" and its list item, button and table variants.
bool Builder::inScope(Tag tag, Scope scope) {
  if (openCount_[size_t(tag)] == 0) return false;
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    const Node* n = stack_[i];
    // The match is tested before the boundary because an element can be both: a table ends table
    // scope, yet it must be found when the search is for a table.
    if (n->is(tag)) return true;
    if (isScopeBoundary(n, scope)) return false;
  }
  return false;
}

// One walk for several tags, so the nearest element decides for all of them, where separate calls
// would repeat the walk for each tag.
bool Builder::inScopeAny(std::initializer_list<Tag> tags, Scope scope) {
  bool open = false;
  for (Tag t : tags) open = open || openCount_[size_t(t)] > 0;
  if (!open) return false;
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    const Node* n = stack_[i];
    if (n->ns == Namespace::HTML && oneOf(n->tag, tags)) return true;
    if (isScopeBoundary(n, scope)) return false;
  }
  return false;
}

// Looks for this very node and not for its tag, so a different open form or b does not count as a
// match.
bool Builder::nodeInScope(const Node* target) {
  if (!target->open) return false;
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    const Node* n = stack_[i];
    if (n == target) return true;
    if (isScopeBoundary(n, Scope::Default)) return false;
  }
  return false;
}

// HTML standard: Closing elements that have implied end tags.
void Builder::generateImpliedEndTags(Tag except) {
  while (!stack_.empty()) {
    const Node* n = current();
    // The element to be closed is named as the exception so that it survives for the caller. For
    // an li end tag with a p still open inside, the p is popped here and popUntil then takes the
    // li.
    if (n->ns != Namespace::HTML || n->tag == except || !isImpliedEnd(n->tag)) return;
    pop();
  }
}

void Builder::generateImpliedEndTagsThoroughly() {
  while (!stack_.empty()) {
    const Node* n = current();
    if (n->ns != Namespace::HTML || !isImpliedEndThorough(n->tag)) return;
    pop();
  }
}

void Builder::closePIfInButtonScope() {
  if (inScope(P, Scope::Button)) closeP();
}

// Needs a p in button scope, or one just inserted; otherwise popUntil would empty the stack.
void Builder::closeP() {
  generateImpliedEndTags(P);
  popUntil(P);
}

void Builder::clearStackBackTo(std::initializer_list<Tag> tags) {
  // The html element ends the loop whatever the tags are, so the stack never runs empty here. The
  // element stopped at stays open for the caller.
  while (!(current()->ns == Namespace::HTML &&
           (oneOf(current()->tag, tags) || current()->tag == Html))) {
    pop();
  }
}

// HTML standard: The insertion mode, "reset the insertion mode
// appropriately".
void Builder::resetInsertionMode() {
  // Finds the mode from the stack after elements were closed in bulk: the innermost element that
  // settles it wins. When a table nested in a cell closes, the walk meets the outer td first and
  // gives InCell.
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    const Node* n = stack_[i];
    bool last = i == 0;
    if (n->ns == Namespace::HTML) {
      switch (n->tag) {
        case Td:
        case Th:
          if (!last) {
            mode_ = Mode::InCell;
            return;
          }
          break;
        case Tr: mode_ = Mode::InRow; return;
        case Tbody:
        case Thead:
        case Tfoot: mode_ = Mode::InTableBody; return;
        case Caption: mode_ = Mode::InCaption; return;
        case Colgroup: mode_ = Mode::InColumnGroup; return;
        case Table: mode_ = Mode::InTable; return;
        // The entry of a template just closed has to be removed before this call, or its mode
        // would be used for the template around it.
        case Template: mode_ = templateModes_.back(); return;
        case Head:
          if (!last) {
            mode_ = Mode::InHead;
            return;
          }
          break;
        case Body: mode_ = Mode::InBody; return;
        case Frameset: mode_ = Mode::InFrameset; return;
        // Reached when neither head nor body is open. A template between head and body is such a
        // case: once it closes, only html is left, head_ is set, and the mode is AfterHead again.
        case Html: mode_ = head_ ? Mode::AfterHead : Mode::BeforeHead; return;
        default: break;
      }
    }
    if (last) {
      mode_ = Mode::InBody;
      return;
    }
  }
}

// HTML standard: The end, "stop parsing" (as far as a tree goes).
void Builder::stopParsing() {
  while (!stack_.empty()) pop();
  // Ends the loop in run. The stack was emptied through pop and not simply cleared, so an option
  // still open at the end of the page reaches optionPopped.
  stopped_ = true;
}

// ---------------------------------------------------------------------------
// Active formatting elements

void Builder::eraseFormatting(size_t i) {
  if (Node* e = formatting_[i]) --formattingCount_[size_t(e->tag)];
  formatting_.erase(formatting_.begin() + ptrdiff_t(i));
  // The erase moves every entry behind i down by one, charged at one step for 16 entries: with 160
  // behind it, 10 steps.
  steps_ += (formatting_.size() - i) / 16;
}

// A null e sets a marker, which no tag count includes.
void Builder::insertFormatting(size_t i, Node* e) {
  if (e) ++formattingCount_[size_t(e->tag)];
  formatting_.insert(formatting_.begin() + ptrdiff_t(i), e);
  steps_ += (formatting_.size() - i) / 16;
}

ptrdiff_t Builder::formattingIndex(const Node* e) {
  for (size_t i = formatting_.size(); i-- > 0;) {
    ++steps_;
    if (formatting_[i] == e) return ptrdiff_t(i);
  }
  return -1;
}

// HTML standard: The list of active formatting elements, "clear
// the list of active formatting elements up to the last marker".
void Builder::clearFormattingToMarker() {
  while (!formatting_.empty()) {
    Node* e = formatting_.back();
    formatting_.pop_back();
    // The marker goes too. Without one, the whole list is emptied.
    if (!e) return;
    --formattingCount_[size_t(e->tag)];
  }
}

bool Builder::sameAttributes(const Node* a, const Node* b) {
  // Equal offsets mean the same shared data, or none on either side, so clones and attribute-free
  // elements are settled here.
  if (a->data == b->data) return true;
  auto x = a->attributes();
  auto y = b->attributes();
  if (x.size() != y.size()) return false;
  bool sameOrder = true;
  for (size_t i = 0; i < x.size() && sameOrder; ++i) {
    ++steps_;
    sameOrder = x[i].name() == y[i].name() && x[i].ns() == y[i].ns();
    // Names within an element are unique, so a differing value under the same name decides at
    // once, whatever the order of the rest.
    if (sameOrder && x[i].value() != y[i].value()) return false;
  }
  if (sameOrder) return true;
  // The order differs, as in class, id against id, class, so each attribute is looked up by name.
  // One direction is enough: the sizes are equal and no name repeats.
  for (const Attribute& p : x) {
    bool found = false;
    for (const Attribute& q : y) {
      ++steps_;
      if (p.name() == q.name() && p.ns() == q.ns()) {
        if (p.value() != q.value()) return false;
        found = true;
        break;
      }
    }
    if (!found || over()) return false;
  }
  return true;
}

// Adds e to the list; a fourth identical element since the last marker
// pushes out the earliest of the three (the "Noah's Ark" rule).
void Builder::pushFormatting(Node* e) {
  // Fewer than three entries of this tag in the whole list cannot contain three since the last
  // marker, so most calls skip the walk.
  if (formattingCount_[size_t(e->tag)] >= 3) {
    size_t same = 0;
    size_t earliest = 0;
    for (size_t i = formatting_.size(); i-- > 0;) {
      ++steps_;
      const Node* f = formatting_[i];
      if (!f) break;
      if (f->tag == e->tag && f->ns == e->ns && f->name() == e->name() && sameAttributes(f, e)) {
        ++same;
        // The walk runs towards the front, so the last match recorded is the earliest entry.
        earliest = i;
      }
    }
    // For four equal b tags in a row, the list holds three when the fourth arrives. The one at the
    // front goes and the new one is added at the end, so three remain and a later paragraph
    // reopens at most three.
    if (same >= 3) eraseFormatting(earliest);
  }
  insertFormatting(formatting_.size(), e);
}

// HTML standard: The list of active formatting elements,
// "reconstruct the active formatting elements".
void Builder::reconstructFormatting() {
  if (formatting_.empty()) return;
  Node* last = formatting_.back();
  // If the last entry is a marker or open, nothing needs reopening. This is the common case and
  // costs no walk.
  if (!last || last->open) return;
  size_t i = formatting_.size() - 1;
  // Goes back to just after the nearest marker or open entry. For b open, i closed, u closed, it
  // starts at index 2, passes to 1 and stops there because b is open, so i and u are reopened.
  while (i > 0) {
    ++steps_;
    const Node* e = formatting_[i - 1];
    if (!e || e->open) break;
    --i;
  }
  size_t count = formatting_.size() - i;
  // A few reopened elements are free, and only the excess counts. Without this, a page could
  // repeat a long list of unclosed tags in every paragraph at little cost to itself.
  if (count > WorkBudget::kFreeReopened) {
    reopened_ += count - WorkBudget::kFreeReopened;
    if (over()) return;
  }
  for (; i < formatting_.size(); ++i) {
    Node* clone = cloneElement(formatting_[i]);
    // The place is found anew in each round, as the clone pushed in the last one is now the
    // current node. This nests the clones in list order.
    insertAt(appropriatePlace(), clone);
    push(clone);
    // The list has to point at the open clone, or its end tag would look for the closed original
    // and the next text would reopen it again.
    formatting_[i] = clone;
    if (over()) return;
  }
}

// HTML standard: The "in body" insertion mode, the adoption
// agency algorithm.
//
// Returns true when the end tag is to be handled as "any other end tag".
bool Builder::adoptionAgency(const Tok& t) {
  auto matches = [&](const Node* n) {
    return n->ns == Namespace::HTML && n->tag == t.tag && (t.tag != Unknown || n->name() == t.name);
  };
  Node* cur = current();
  // An element that is current but not in the formatting list needs no rearranging and is just
  // closed.
  if (matches(cur) && formattingIndex(cur) < 0) {
    pop();
    return false;
  }
  // Each round handles one matching formatting element, and the standard allows eight per end tag.
  for (int outer = 0; outer < 8; ++outer) {
    ptrdiff_t fi = -1;
    for (size_t i = formatting_.size(); i-- > 0;) {
      ++steps_;
      const Node* e = formatting_[i];
      if (!e) break;
      if (matches(e)) {
        fi = ptrdiff_t(i);
        break;
      }
    }
    if (fi < 0) return true;
    Node* fe = formatting_[fi];
    // The element was already closed by something else, so only its list entry is left to drop.
    // Keeping it would reopen the element later.
    if (!fe->open) {
      eraseFormatting(size_t(fi));
      return false;
    }
    // Something like a table cell lies between, so the end tag is ignored and the element stays in
    // the list.
    if (!nodeInScope(fe)) return false;
    size_t fsi = stack_.size();
    // The scope test has just found fe on the stack, so this loop ends at the break. html lies
    // below it, which makes fsi at least 1 and stack_[fsi - 1] valid.
    while (fsi-- > 0) {
      ++steps_;
      if (stack_[fsi] == fe) break;
    }
    size_t fbi = 0;
    // Takes the special element nearest above fe on the stack. An index of 0 can mean none, as any
    // hit is above fsi.
    for (size_t j = fsi + 1; j < stack_.size(); ++j) {
      ++steps_;
      if (isSpecial(stack_[j])) {
        fbi = j;
        break;
      }
    }
    // Well nested markup such as "<b>x</b>" ends here: everything down to fe is popped and its
    // entry is removed.
    if (fbi == 0) {
      while (stack_.size() > fsi) pop();
      eraseFormatting(size_t(fi));
      return false;
    }
    // For "<b>1<p>2</b>3</p>" fe is b, fb is p and common is body. The p moves out of b into body,
    // and a new b inside p takes over the "2". The next round finds that new b with no block above
    // it and closes it, so "3" lands in p outside any b.
    Node* fb = stack_[fbi];
    Node* common = stack_[fsi - 1];
    // The index at which the clone of fe will enter the formatting list. Every removal before it
    // has to lower it by one.
    size_t bookmark = size_t(fi);
    Node* lastNode = fb;
    size_t ni = fbi;
    for (int inner = 1;; ++inner) {
      // Runs from fb down to fe. Removing the entry at ni shifts only those above it, so the next
      // lower index stays right, but fb itself may move and is searched for again at the end.
      --ni;
      Node* node = stack_[ni];
      if (node == fe) break;
      ptrdiff_t ai = formattingIndex(node);
      // Past the third element on the way, formatting elements are dropped from the list, which
      // bounds the clones made for deeply nested tags.
      if (inner > 3 && ai >= 0) {
        eraseFormatting(size_t(ai));
        if (size_t(ai) < bookmark) --bookmark;
        ai = -1;
      }
      // An element that is not in the list leaves the stack but stays in the tree where it was.
      if (ai < 0) {
        stack_.erase(stack_.begin() + ptrdiff_t(ni));
        node->open = false;
        if (node->ns == Namespace::HTML) --openCount_[size_t(node->tag)];
        steps_ += (stack_.size() - ni) / 16;
        continue;
      }
      Node* clone = cloneElement(node);
      // The clone takes the original's place in both list and stack. The tag is the same, so the
      // counts stay right and only the open flags change.
      formatting_[ai] = clone;
      stack_[ni] = clone;
      clone->open = true;
      node->open = false;
      // The clone of fe belongs just behind the first clone made here, the one nearest to fb.
      if (lastNode == fb) bookmark = size_t(ai) + 1;
      detach(lastNode);
      // Builds the chain from the inside out: each clone becomes the parent of what was moved so
      // far.
      appendChild(clone, lastNode);
      lastNode = clone;
    }
    detach(lastNode);
    insertAt(appropriatePlace(common), lastNode);
    Node* clone = cloneElement(fe);
    // The children are moved while fb is still empty of the clone; appending the clone first would
    // make it its own child.
    while (Node* child = fb->firstChild()) {
      ++steps_;
      detach(child);
      appendChild(clone, child);
    }
    appendChild(fb, clone);
    // Searched for again because removals in the inner loop may have shifted the entry.
    fi = formattingIndex(fe);
    eraseFormatting(size_t(fi));
    // For the list b, i with b ending and i cloned, fi is 0 and the bookmark 2. Erasing b makes it
    // 1, and the new b goes in behind i.
    if (bookmark > size_t(fi)) --bookmark;
    insertFormatting(bookmark, clone);
    removeFromStack(fe);
    for (size_t j = stack_.size(); j-- > 0;) {
      ++steps_;
      if (stack_[j] == fb) {
        // Directly above fb, which may be below the top, so push cannot be used and the flag and
        // count are set here.
        stack_.insert(stack_.begin() + ptrdiff_t(j) + 1, clone);
        clone->open = true;
        ++openCount_[size_t(clone->tag)];
        break;
      }
    }
    if (over()) return false;
  }
  return false;
}

// When an option closes, the first selectedcontent of its select shows a
// copy of it if it is the selected one: the first option, or one marked
// "selected".
void Builder::optionPopped(Node* option) {
  // Mirrors a closed option into its select's selectedcontent. The select is found through the
  // tree and not the stack, because the option has already been popped.
  if (!sawSelectedcontent_) return;
  Node* select = option->parent();
  while (select && !select->is(Select)) {
    ++steps_;
    select = select->parent();
  }
  if (!select) return;
  steps_ += select->attributes().size();
  // A select that allows several choices shows no single selected option, so nothing is mirrored.
  if (select->attribute("multiple")) return;
  // The first selectedcontent, and whether an option precedes this one.
  Node* target = nullptr;
  bool first = true;
  bool reached = false;
  // Walks the select's contents until both answers are known: the target, and whether another
  // option came before this one.
  for (const Node* n = select->firstChild(); n && !(target && reached); n = next(n, select)) {
    ++steps_;
    if (n == option) {
      reached = true;
    } else if (!reached && n->is(Option)) {
      first = false;
    }
    if (!target && n->is(Selectedcontent)) target = const_cast<Node*>(n);
  }
  // The first option fills the target when it closes, and a later one marked "selected" replaces
  // that copy. If several are marked, the one closed last stays.
  if (!target || (!first && !option->attribute("selected"))) return;
  // Copy first, then replace: the selectedcontent may sit inside the option.
  Node* copy = newNode(NodeType::Element);
  Node* parent = copy;
  const Node* n = option->firstChild();
  // A walk without recursion, so deep nesting cannot exhaust the call stack. On entering each
  // round, parent is the copy of n's parent, with copy itself standing for the option; both move
  // down and up together.
  while (n) {
    Node* c = cloneNode(n);
    appendChild(parent, c);
    if (over()) return;
    if (n->firstChild()) {
      parent = c;
      n = n->firstChild();
      continue;
    }
    // Climbs until a node has a next sibling. Coming back to the option means that all of its
    // contents are copied.
    while (n != option && !n->nextSibling()) {
      n = n->parent();
      parent = parent->parent();
    }
    if (n == option) break;
    n = n->nextSibling();
  }
  while (Node* child = target->firstChild()) {
    ++steps_;
    detach(child);
  }
  while (Node* child = copy->firstChild()) {
    ++steps_;
    detach(child);
    appendChild(target, child);
  }
}

// ---------------------------------------------------------------------------
// Dispatch

// HTML standard: Tree construction, the tree construction
// dispatcher's choice between the rules of the current insertion mode and
// those of foreign content.
bool Builder::useHtmlRules(const Tok& t) const {
  // Decides for one token whether HTML rules apply. The exceptions below let HTML content appear
  // inside SVG or MathML, such as text and tags in a foreignObject.
  if (stack_.empty()) return true;
  const Node* n = current();
  if (n->ns == Namespace::HTML) return true;
  bool start = t.type == TokenType::StartTag;
  bool chars = t.type == TokenType::Characters;
  if (isMathTextIntegrationPoint(n) &&
      ((start && t.tag != Mglyph && t.tag != Malignmark) || chars)) {
    return true;
  }
  // By the standard, an svg tag in annotation-xml starts a new SVG element instead of joining the
  // MathML around it.
  if (n->ns == Namespace::MathML && n->tag == AnnotationXml && start && t.tag == Svg) return true;
  if (isHtmlIntegrationPoint(n) && (start || chars)) return true;
  // The end of the input is handled by the insertion mode wherever it comes.
  return t.type == TokenType::EndOfFile;
}

void Builder::dispatch(Tok& t) {
  // The choice of rules is made again on every pass, since a handler may have changed the current
  // node. Each pass costs a step, so a token that keeps asking for another ends with the budget.
  for (;;) {
    ++steps_;
    bool again = useHtmlRules(t) ? process(mode_, t) : foreignContent(t);
    if (!again || over()) return;
  }
}

bool Builder::process(Mode mode, Tok& t) {
  switch (mode) {
    case Mode::Initial: return initial(t);
    case Mode::BeforeHtml: return beforeHtml(t);
    case Mode::BeforeHead: return beforeHead(t);
    case Mode::InHead: return inHead(t);
    case Mode::AfterHead: return afterHead(t);
    case Mode::InBody: return inBody(t);
    case Mode::Text: return text(t);
    case Mode::InTable: return inTable(t);
    case Mode::InTableText: return inTableText(t);
    case Mode::InCaption: return inCaption(t);
    case Mode::InColumnGroup: return inColumnGroup(t);
    case Mode::InTableBody: return inTableBody(t);
    case Mode::InRow: return inRow(t);
    case Mode::InCell: return inCell(t);
    case Mode::InTemplate: return inTemplate(t);
    case Mode::AfterBody: return afterBody(t);
    case Mode::InFrameset: return inFrameset(t);
    case Mode::AfterFrameset: return afterFrameset(t);
    case Mode::AfterAfterBody: return afterAfterBody(t);
    case Mode::AfterAfterFrameset: return afterAfterFrameset(t);
  }
  return false;
}

// HTML standard: The rules for parsing tokens in foreign content.
bool Builder::foreignContent(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: {
      std::string_view s = t.data;
      // Runs without a NUL are the normal case and are inserted without building a changed copy.
      if (std::memchr(s.data(), 0, s.size())) {
        // U+0000 becomes U+FFFD here.
        size_t nuls = 0;
        for (char c : s) nuls += c == 0;
        // Each NUL byte becomes the three bytes EF BF BD, two more than it had: a 3-byte run with
        // one NUL needs 5.
        char* out = static_cast<char*>(arena_.allocate(s.size() + 2 * nuls, 1));
        size_t k = 0;
        for (char c : s) {
          if (c) {
            out[k++] = c;
          } else {
            out[k++] = char(0xEF);
            out[k++] = char(0xBF);
            out[k++] = char(0xBD);
          }
        }
        insertText({out, k});
        for (char c : s) {
          // Looks at the source run and not at the output, so a replaced NUL does not count as
          // content that rules out a frameset.
          if (c && !isSpace(c)) framesetOk_ = false;
        }
        return false;
      }
      insertText(s);
      if (framesetOk_ && !allSpace(s)) framesetOk_ = false;
      return false;
    }
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag: {
      if (isBreakout(t.tag, t.attrs)) {
        // A tag like div inside svg ends the foreign content. The loop stops at the html element
        // at the latest, as that is in the HTML namespace.
        while (!(current()->ns == Namespace::HTML || isMathTextIntegrationPoint(current()) ||
                 isHtmlIntegrationPoint(current()))) {
          pop();
        }
        // By the insertion mode, even when the current node is still an
        // integration point.
        return process(mode_, t);
      }
      // The element joins the namespace around it, so an a inside svg is an SVG element and gets
      // no entry in the formatting list.
      Namespace ns = current()->ns;
      insertElement(t, ns);
      // In foreign content the slash really closes an element; the body rules ignore it except on
      // svg and math.
      if (t.selfClosing) pop();
      return false;
    }
    case TokenType::EndTag: {
      if (t.tag == Br || t.tag == P) {
        while (!(current()->ns == Namespace::HTML || isMathTextIntegrationPoint(current()) ||
                 isHtmlIntegrationPoint(current()))) {
          pop();
        }
        // By the insertion mode, even when the current node is still an
        // integration point.
        return process(mode_, t);
      }
      for (size_t i = stack_.size(); i-- > 0;) {
        ++steps_;
        Node* n = stack_[i];
        if (i == 0) return false;
        // Letter case is ignored because an SVG element's name may have been adjusted, while the
        // token's name is in lower case.
        if (equalsIgnoreCase(n->name(), t.name)) {
          while (stack_.size() > i) pop();
          return false;
        }
        // No foreign element up to here matched, and the next one is HTML, so the insertion mode
        // decides what the end tag closes.
        if (stack_[i - 1]->ns == Namespace::HTML) return process(mode_, t);
      }
      return false;
    }
    case TokenType::EndOfFile: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Insertion modes

// HTML standard: The "initial" insertion mode.
bool Builder::initial(Tok& t) {
  switch (t.type) {
    case TokenType::Characters:
      t.data.remove_prefix(spacePrefix(t.data));
      if (t.data.empty()) return false;
      break;
    case TokenType::Comment: insertComment(t.data, {doc_, nullptr}); return false;
    case TokenType::Doctype: {
      Node* d = newNode(NodeType::Doctype);
      // The views in the raw token are turned into arena references, so the node does not depend
      // on the token.
      d->data = Arena::offsetOf(arena_.make<DoctypeData>(
          arena_.ref(t.raw->name), arena_.ref(t.raw->publicId), arena_.ref(t.raw->systemId)));
      appendChild(doc_, d);
      quirks_ = quirksOf(*t.raw);
      mode_ = Mode::BeforeHtml;
      return false;
    }
    default: break;
  }
  // Without a doctype the page is in full quirks mode, which later lets a table stay inside an
  // open p.
  quirks_ = Quirks::Full;
  mode_ = Mode::BeforeHtml;
  return true;
}

// HTML standard: The "before html" insertion mode.
bool Builder::beforeHtml(Tok& t) {
  switch (t.type) {
    case TokenType::Doctype: return false;
    case TokenType::Comment: insertComment(t.data, {doc_, nullptr}); return false;
    case TokenType::Characters:
      t.data.remove_prefix(spacePrefix(t.data));
      if (t.data.empty()) return false;
      break;
    case TokenType::StartTag:
      if (t.tag == Html) {
        // Built and appended by hand because the stack is still empty, and appropriatePlace needs
        // a current node.
        Node* e = createElement(t, Namespace::HTML);
        appendChild(doc_, e);
        push(e);
        mode_ = Mode::BeforeHead;
        return false;
      }
      break;
    case TokenType::EndTag:
      // Just these four end tags imply the missing html element; others are dropped without a
      // trace.
      if (!oneOf(t.tag, {Head, Body, Html, Br})) return false;
      break;
    default: break;
  }
  Node* e = createElement(Html);
  appendChild(doc_, e);
  push(e);
  mode_ = Mode::BeforeHead;
  return true;
}

// HTML standard: The "before head" insertion mode.
bool Builder::beforeHead(Tok& t) {
  switch (t.type) {
    case TokenType::Characters:
      t.data.remove_prefix(spacePrefix(t.data));
      if (t.data.empty()) return false;
      break;
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      if (t.tag == Head) {
        head_ = insertElement(t);
        mode_ = Mode::InHead;
        return false;
      }
      break;
    case TokenType::EndTag:
      if (!oneOf(t.tag, {Head, Body, Html, Br})) return false;
      break;
    default: break;
  }
  // A page that is only "hi" passes through here: html was implied one step before, the head is
  // implied now, inHead closes it, afterHead implies the body, and the text lands there, all by
  // processing the same token again.
  head_ = insertElement(Head);
  mode_ = Mode::InHead;
  return true;
}

// HTML standard: The "in head" insertion mode.
bool Builder::inHead(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: {
      if (!insertLeadingSpace(t)) return false;
      break;
    }
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      switch (t.tag) {
        case Html: return inBody(t);
        case Base:
        case Basefont:
        case Bgsound:
        case Link:
        case Meta:
          // These elements have no content, so they are popped as soon as they are inserted.
          insertElement(t);
          pop();
          return false;
        case Title: rawText(t, Tokenizer::State::RCDATA); return false;
        // Noscript content is read as one text, as the standard does when scripting is enabled.
        case Noscript:
        case Noframes:
        case Style: rawText(t, Tokenizer::State::RAWTEXT); return false;
        case Script: rawText(t, Tokenizer::State::ScriptData); return false;
        case Template:
          insertElement(t);
          // The marker keeps formatting elements opened outside from being reopened inside the
          // template.
          insertFormatting(formatting_.size(), nullptr);
          framesetOk_ = false;
          mode_ = Mode::InTemplate;
          templateModes_.push_back(Mode::InTemplate);
          return false;
        case Head: return false;
        default: break;
      }
      break;
    case TokenType::EndTag:
      switch (t.tag) {
        case Head:
          pop();
          mode_ = Mode::AfterHead;
          return false;
        case Body:
        case Html:
        case Br: break;
        case Template:
          if (openCount_[size_t(Template)] == 0) return false;
          generateImpliedEndTagsThoroughly();
          popUntil(Template);
          clearFormattingToMarker();
          // Has to come before resetInsertionMode, which reads the last entry for any template
          // still open.
          templateModes_.pop_back();
          resetInsertionMode();
          return false;
        default: return false;
      }
      break;
    default: break;
  }
  // Other modes pass on only tags that return above, so this is reached in the head alone and
  // closes it. The token then goes to afterHead.
  pop();
  mode_ = Mode::AfterHead;
  return true;
}

// HTML standard: The "after head" insertion mode.
bool Builder::afterHead(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: {
      if (!insertLeadingSpace(t)) return false;
      break;
    }
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      switch (t.tag) {
        case Html: return inBody(t);
        case Body:
          insertElement(t);
          framesetOk_ = false;
          mode_ = Mode::InBody;
          return false;
        case Frameset:
          insertElement(t);
          mode_ = Mode::InFrameset;
          return false;
        case Base:
        case Basefont:
        case Bgsound:
        case Link:
        case Meta:
        case Noframes:
        case Script:
        case Style:
        case Template:
        case Title: {
          // With the head back on the stack, the element is inserted into it although the head was
          // closed. The removal searches for the head instead of popping, since a style or script
          // just started lies above it and stays open.
          push(head_);
          bool again = inHead(t);
          removeFromStack(head_);
          return again;
        }
        case Head: return false;
        default: break;
      }
      break;
    case TokenType::EndTag:
      if (t.tag == Template) return inHead(t);
      if (!oneOf(t.tag, {Body, Html, Br})) return false;
      break;
    default: break;
  }
  // An implied body leaves framesetOk_ as it is, so a frameset tag may still replace it; a written
  // body tag rules that out.
  insertElement(Body);
  mode_ = Mode::InBody;
  return true;
}

// HTML standard: The "in body" insertion mode, character,
// comment, doctype and end-of-file tokens.
bool Builder::inBody(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: bodyText(t.data); return false;
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::EndOfFile:
      // Each pass through inTemplate closes one template, until none is left and the end of the
      // input is handled.
      if (!templateModes_.empty()) return inTemplate(t);
      stopParsing();
      return false;
    case TokenType::StartTag: return bodyStartTag(t);
    case TokenType::EndTag: return bodyEndTag(t);
  }
  return false;
}

// HTML standard: The "in body" insertion mode, start tags.
bool Builder::bodyStartTag(Tok& t) {
  switch (t.tag) {
    case Html:
      if (openCount_[size_t(Template)] == 0) addMissingAttributes(stack_[0], t);
      return false;
    case Base:
    case Basefont:
    case Bgsound:
    case Link:
    case Meta:
    case Noframes:
    case Script:
    case Style:
    case Template:
    case Title: return inHead(t);
    case Body:
      // When a frameset took the body's place, or inside a template, there is no body for the
      // attributes to go to.
      if (stack_.size() < 2 || !stack_[1]->is(Body) || openCount_[size_t(Template)] > 0) {
        return false;
      }
      framesetOk_ = false;
      addMissingAttributes(stack_[1], t);
      return false;
    case Frameset:
      if (stack_.size() < 2 || !stack_[1]->is(Body) || !framesetOk_) return false;
      // Takes the body with all its content out of the tree; the frameset then becomes a child of
      // html.
      detach(stack_[1]);
      while (stack_.size() > 1) pop();
      insertElement(t);
      mode_ = Mode::InFrameset;
      return false;
    case Address:
    case Article:
    case Aside:
    case Blockquote:
    case Center:
    case Details:
    case Dialog:
    case Dir:
    case Div:
    case Dl:
    case Fieldset:
    case Figcaption:
    case Figure:
    case Footer:
    case Header:
    case Hgroup:
    case Main:
    case Menu:
    case Nav:
    case Ol:
    case P:
    case Search:
    case Section:
    case Summary:
    case Ul:
      closePIfInButtonScope();
      insertElement(t);
      return false;
    case H1:
    case H2:
    case H3:
    case H4:
    case H5:
    case H6:
      closePIfInButtonScope();
      // Only a heading that is the current node is closed: "<h1>a<h2>" makes siblings, but a
      // heading with an open span inside it stays open.
      if (current()->ns == Namespace::HTML && isHeading(current()->tag)) pop();
      insertElement(t);
      return false;
    case Pre:
    case Listing:
      closePIfInButtonScope();
      insertElement(t);
      // Acts in run on the very next token, where a single leading line feed is dropped.
      skipNewline_ = true;
      framesetOk_ = false;
      return false;
    case Form:
      if (form_ && openCount_[size_t(Template)] == 0) return false;
      closePIfInButtonScope();
      {
        Node* f = insertElement(t);
        // Forms inside a template are not recorded, so they neither block others nor get blocked.
        if (openCount_[size_t(Template)] == 0) form_ = f;
      }
      return false;
    case Li:
    case Dd:
    case Dt: {
      framesetOk_ = false;
      // Looks for an item that the new one closes. In "<ul><li>a<li>" the first li is found and
      // closed. In a nested list the inner ul comes first and stops the search, so the outer item
      // stays open.
      for (size_t i = stack_.size(); i-- > 0;) {
        ++steps_;
        const Node* n = stack_[i];
        Tag closes = Unknown;
        if (t.tag == Li && n->is(Li)) closes = Li;
        if (t.tag != Li && (n->is(Dd) || n->is(Dt))) closes = n->tag;
        if (closes != Unknown) {
          generateImpliedEndTags(closes);
          popUntil(closes);
          break;
        }
        // Address, div and p are special too but are passed over, so an item left open around a
        // div is still closed.
        if (isSpecial(n) && !n->is(Address) && !n->is(Div) && !n->is(P)) break;
      }
      closePIfInButtonScope();
      insertElement(t);
      return false;
    }
    case Plaintext:
      closePIfInButtonScope();
      insertElement(t);
      // This state has no way back: the rest of the input is text.
      tokenizer_.setState(Tokenizer::State::PLAINTEXT);
      return false;
    case Button:
      if (inScope(Button)) {
        generateImpliedEndTags();
        popUntil(Button);
      }
      reconstructFormatting();
      insertElement(t);
      framesetOk_ = false;
      return false;
    case A: {
      for (size_t i = formatting_.size(); i-- > 0;) {
        ++steps_;
        Node* e = formatting_[i];
        if (!e) break;
        if (e->is(A)) {
          // The token itself is still needed as a start tag, so a copy plays the end tag that
          // closes the open link.
          Tok end = t;
          end.type = TokenType::EndTag;
          if (adoptionAgency(end)) anyOtherEndTag(end);
          // The adoption agency can return with the old link still in the list or on the stack,
          // for example when it is out of scope. Both are cleared here, so that links do not nest
          // or get reopened.
          ptrdiff_t k = formattingIndex(e);
          if (k >= 0) eraseFormatting(size_t(k));
          if (e->open) removeFromStack(e);
          break;
        }
      }
      reconstructFormatting();
      pushFormatting(insertElement(t));
      return false;
    }
    case B:
    case Big:
    case Code:
    case Em:
    case Font:
    case I:
    case S:
    case Small:
    case Strike:
    case Strong:
    case Tt:
    case U:
      reconstructFormatting();
      pushFormatting(insertElement(t));
      return false;
    case Nobr:
      reconstructFormatting();
      if (inScope(Nobr)) {
        Tok end = t;
        end.type = TokenType::EndTag;
        if (adoptionAgency(end)) anyOtherEndTag(end);
        // Closing the first nobr may have closed other formatting elements as well, so they are
        // reopened before the new one is inserted.
        reconstructFormatting();
      }
      pushFormatting(insertElement(t));
      return false;
    case Applet:
    case Marquee:
    case Object:
      reconstructFormatting();
      insertElement(t);
      // Formatting elements from outside are not reopened in here. The matching end tag clears the
      // list back to this marker.
      insertFormatting(formatting_.size(), nullptr);
      framesetOk_ = false;
      return false;
    case Table:
      if (quirks_ != Quirks::Full) closePIfInButtonScope();
      insertElement(t);
      framesetOk_ = false;
      mode_ = Mode::InTable;
      return false;
    case Area:
    case Br:
    case Embed:
    case Img:
    case Keygen:
    case Wbr:
      reconstructFormatting();
      insertElement(t);
      pop();
      framesetOk_ = false;
      return false;
    case Input: {
      if (inScope(Select)) popUntil(Select);
      reconstructFormatting();
      Node* e = insertElement(t);
      pop();
      const Attribute* type = e->attribute("type");
      // A hidden input shows nothing, so it leaves a later frameset possible.
      if (!type || !equalsIgnoreCase(type->value(), "hidden")) framesetOk_ = false;
      return false;
    }
    case Param:
    case Source:
    case Track:
      insertElement(t);
      pop();
      return false;
    case Hr:
      closePIfInButtonScope();
      if (inScope(Select)) generateImpliedEndTags();
      insertElement(t);
      pop();
      framesetOk_ = false;
      return false;
    case Image:
      // The token is rewritten and processed again, so the element comes out as img with its
      // attributes kept.
      t.tag = Img;
      t.name = "img";
      return true;
    case Textarea:
      insertElement(t);
      skipNewline_ = true;
      tokenizer_.setState(Tokenizer::State::RCDATA);
      original_ = mode_;
      framesetOk_ = false;
      mode_ = Mode::Text;
      return false;
    case Xmp:
      closePIfInButtonScope();
      reconstructFormatting();
      framesetOk_ = false;
      rawText(t, Tokenizer::State::RAWTEXT);
      return false;
    case Iframe:
      framesetOk_ = false;
      rawText(t, Tokenizer::State::RAWTEXT);
      return false;
    case Noembed:
    case Noscript: rawText(t, Tokenizer::State::RAWTEXT); return false;
    case Select:
      if (inScope(Select)) {
        // A select inside a select acts as an end tag for the outer one and makes no element.
        popUntil(Select);
        return false;
      }
      reconstructFormatting();
      insertElement(t);
      framesetOk_ = false;
      return false;
    case Option:
      if (inScope(Select)) {
        // Closes an open option but keeps the group around it, where the new option belongs. A new
        // optgroup closes both.
        generateImpliedEndTags(Optgroup);
      } else if (current()->is(Option)) {
        pop();
      }
      reconstructFormatting();
      insertElement(t);
      return false;
    case Optgroup:
      if (inScope(Select)) {
        generateImpliedEndTags();
      } else if (current()->is(Option)) {
        pop();
      }
      reconstructFormatting();
      insertElement(t);
      return false;
    case Selectedcontent:
      // Set when the element appears, so that options closed before it cost no search.
      sawSelectedcontent_ = true;
      reconstructFormatting();
      insertElement(t);
      return false;
    case Rb:
    case Rtc:
      if (inScope(Ruby)) generateImpliedEndTags();
      insertElement(t);
      return false;
    case Rp:
    case Rt:
      // Keeps an open rtc, since rt and rp may stand inside one; rb and rtc close it.
      if (inScope(Ruby)) generateImpliedEndTags(Rtc);
      insertElement(t);
      return false;
    case Math:
    case Svg:
      reconstructFormatting();
      insertElement(t, t.tag == Math ? Namespace::MathML : Namespace::SVG);
      if (t.selfClosing) pop();
      return false;
    case Caption:
    case Col:
    case Colgroup:
    case Frame:
    case Head:
    case Tbody:
    case Td:
    case Tfoot:
    case Th:
    case Thead:
    case Tr: return false;
    default:
      reconstructFormatting();
      insertElement(t);
      return false;
  }
}

// HTML standard: The "in body" insertion mode, end tags.
bool Builder::bodyEndTag(Tok& t) {
  switch (t.tag) {
    case Template: return inHead(t);
    case Body:
      if (!inScope(Body)) return false;
      // The body is not popped: only the mode changes, and content after the end tag still finds
      // the body open and goes into it.
      mode_ = Mode::AfterBody;
      return false;
    case Html:
      if (!inScope(Body)) return false;
      mode_ = Mode::AfterBody;
      return true;
    case Address:
    case Article:
    case Aside:
    case Blockquote:
    case Button:
    case Center:
    case Details:
    case Dialog:
    case Dir:
    case Div:
    case Dl:
    case Fieldset:
    case Figcaption:
    case Figure:
    case Footer:
    case Header:
    case Hgroup:
    case Listing:
    case Main:
    case Menu:
    case Nav:
    case Ol:
    case Pre:
    case Search:
    case Section:
    case Select:
    case Summary:
    case Ul:
      if (!inScope(t.tag)) return false;
      generateImpliedEndTags();
      popUntil(t.tag);
      return false;
    case Form:
      if (openCount_[size_t(Template)] == 0) {
        Node* f = form_;
        // Cleared even when the form turns out not to be in scope, so that the next form tag is
        // accepted.
        form_ = nullptr;
        if (!f || !nodeInScope(f)) return false;
        generateImpliedEndTags();
        // Only the form leaves the stack. In "<form><div></form>x" the div stays open, and x goes
        // into it.
        removeFromStack(f);
      } else {
        if (!inScope(Form)) return false;
        generateImpliedEndTags();
        popUntil(Form);
      }
      return false;
    case P:
      // An end tag without an open p makes an empty p, which closeP then closes.
      if (!inScope(P, Scope::Button)) insertElement(P);
      closeP();
      return false;
    case Li:
      if (!inScope(Li, Scope::ListItem)) return false;
      generateImpliedEndTags(Li);
      popUntil(Li);
      return false;
    case Dd:
    case Dt:
      if (!inScope(t.tag)) return false;
      generateImpliedEndTags(t.tag);
      popUntil(t.tag);
      return false;
    case H1:
    case H2:
    case H3:
    case H4:
    case H5:
    case H6:
      // Any heading in scope will do, so "<h1>x</h2>" closes the h1.
      if (!inScopeAny({H1, H2, H3, H4, H5, H6}, Scope::Default)) return false;
      generateImpliedEndTags();
      popUntilMatch([](const Node* n) { return n->ns == Namespace::HTML && isHeading(n->tag); });
      return false;
    case A:
    case B:
    case Big:
    case Code:
    case Em:
    case Font:
    case I:
    case Nobr:
    case S:
    case Small:
    case Strike:
    case Strong:
    case Tt:
    case U:
      if (adoptionAgency(t)) anyOtherEndTag(t);
      return false;
    case Applet:
    case Marquee:
    case Object:
      if (!inScope(t.tag)) return false;
      generateImpliedEndTags();
      popUntil(t.tag);
      clearFormattingToMarker();
      return false;
    case Br:
      // A br end tag is treated as a start tag, and attributes written on it are dropped.
      t.type = TokenType::StartTag;
      t.attrs = {};
      t.selfClosing = false;
      return bodyStartTag(t);
    default: anyOtherEndTag(t); return false;
  }
}

// HTML standard: The "in body" insertion mode, "any other end
// tag".
void Builder::anyOtherEndTag(const Tok& t) {
  for (size_t i = stack_.size(); i-- > 0;) {
    ++steps_;
    const Node* n = stack_[i];
    if (n->ns == Namespace::HTML && n->tag == t.tag && (t.tag != Unknown || n->name() == t.name)) {
      // Elements with implied end tags go first, except those with the ended tag, so n itself is
      // left for the loop that pops down to index i.
      generateImpliedEndTags(t.tag);
      while (stack_.size() > i) pop();
      return;
    }
    // A special element shields what is below it: in "<span><div></span>" the end tag is ignored
    // and the div stays open.
    if (isSpecial(n)) return;
  }
}

// HTML standard: The "text" insertion mode.
bool Builder::text(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: insertText(t.data); return false;
    case TokenType::EndOfFile:
      pop();
      mode_ = original_;
      // The element was never closed, so the end of the input goes on to the mode around it.
      return true;
    default:
      // The end tag's name is not compared: in the text states the tokenizer gives a tag only when
      // it fits the last start tag.
      pop();
      mode_ = original_;
      return false;
  }
}

// HTML standard: The "in table" insertion mode.
bool Builder::inTable(Tok& t) {
  switch (t.type) {
    case TokenType::Characters:
      // Text right inside the table's structure is collected first, as its place depends on the
      // whole run.
      if (current()->ns == Namespace::HTML &&
          oneOf(current()->tag, {Table, Tbody, Template, Tfoot, Thead, Tr})) {
        tableText_.clear();
        tableTextHasNonSpace_ = false;
        original_ = mode_;
        mode_ = Mode::InTableText;
        return true;
      }
      break;
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      switch (t.tag) {
        case Caption:
          clearStackBackTo({Table, Template});
          // The marker comes before the caption, and inCaption clears the list back to it when the
          // caption closes.
          insertFormatting(formatting_.size(), nullptr);
          insertElement(t);
          mode_ = Mode::InCaption;
          return false;
        case Colgroup:
          clearStackBackTo({Table, Template});
          insertElement(t);
          mode_ = Mode::InColumnGroup;
          return false;
        case Col:
          clearStackBackTo({Table, Template});
          insertElement(Colgroup);
          mode_ = Mode::InColumnGroup;
          return true;
        case Tbody:
        case Tfoot:
        case Thead:
          clearStackBackTo({Table, Template});
          insertElement(t);
          mode_ = Mode::InTableBody;
          return false;
        case Td:
        case Th:
        case Tr:
          clearStackBackTo({Table, Template});
          // A td directly in a table implies a tbody here and a tr in inTableBody, so
          // "<table><td>" comes out as table, tbody, tr, td after two more passes.
          insertElement(Tbody);
          mode_ = Mode::InTableBody;
          return true;
        case Table:
          if (!inScope(Table, Scope::Table)) return false;
          // A table inside a table that is not in a cell ends the first one, and the tag is then
          // processed where that table stood.
          popUntil(Table);
          resetInsertionMode();
          return true;
        case Style:
        case Script:
        case Template: return inHead(t);
        case Input: {
          bool hidden = false;
          for (const TokenAttribute& a : t.attrs) {
            if (a.name == "type") hidden = equalsIgnoreCase(a.value, "hidden");
          }
          // A hidden input stays inside the table; any other is moved out in front of it.
          if (!hidden) break;
          insertElement(t);
          pop();
          return false;
        }
        case Form:
          if (openCount_[size_t(Template)] > 0 || form_) return false;
          form_ = insertElement(t);
          // The form is recorded but closed at once, so the table's rows do not end up inside it.
          pop();
          return false;
        default: break;
      }
      break;
    case TokenType::EndTag:
      switch (t.tag) {
        case Table:
          if (!inScope(Table, Scope::Table)) return false;
          popUntil(Table);
          resetInsertionMode();
          return false;
        case Body:
        case Caption:
        case Col:
        case Colgroup:
        case Html:
        case Tbody:
        case Td:
        case Tfoot:
        case Th:
        case Thead:
        case Tr: return false;
        case Template: return inHead(t);
        default: break;
      }
      break;
    case TokenType::EndOfFile: return inBody(t);
  }
  // Whatever does not belong in a table follows the body rules with foster parenting on. The flag
  // covers just this call and must be off again before the next token, or normal content would be
  // moved too.
  fosterParenting_ = true;
  bool again = inBody(t);
  fosterParenting_ = false;
  return again;
}

// HTML standard: The "in table text" insertion mode.
bool Builder::inTableText(Tok& t) {
  if (t.type == TokenType::Characters) {
    std::string_view s = t.data;
    while (!s.empty()) {
      const char* nul = static_cast<const char*>(std::memchr(s.data(), 0, s.size()));
      size_t n = nul ? size_t(nul - s.data()) : s.size();
      if (n) {
        // Runs are kept as views until another kind of token arrives. One character that is not
        // white space decides for all of them.
        tableText_.push_back(s.substr(0, n));
        if (!tableTextHasNonSpace_ && !allSpace(s.substr(0, n))) tableTextHasNonSpace_ = true;
      }
      s.remove_prefix(nul ? n + 1 : n);
    }
    return false;
  }
  flushTableText();
  mode_ = original_;
  return true;
}

void Builder::flushTableText() {
  if (tableTextHasNonSpace_) {
    fosterParenting_ = true;
    // With other text among them, the spaces move out as well, so the words keep the spacing
    // between them. White space alone stays in the table, where it does no harm.
    for (std::string_view s : tableText_) bodyText(s);
    fosterParenting_ = false;
  } else {
    for (std::string_view s : tableText_) insertText(s);
  }
  tableText_.clear();
  tableTextHasNonSpace_ = false;
}

// HTML standard: The "in caption" insertion mode.
bool Builder::inCaption(Tok& t) {
  bool start = t.type == TokenType::StartTag;
  bool end = t.type == TokenType::EndTag;
  bool closes = (end && t.tag == Caption) || (end && t.tag == Table) ||
                (start && oneOf(t.tag, {Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr}));
  if (closes) {
    if (!inScope(Caption, Scope::Table)) return false;
    generateImpliedEndTags();
    popUntil(Caption);
    clearFormattingToMarker();
    mode_ = Mode::InTable;
    // Only the caption's own end tag is used up. Any other tag, a new caption included, is
    // processed again in the table.
    return t.tag != Caption || start;
  }
  if (end && oneOf(t.tag, {Body, Col, Colgroup, Html, Tbody, Td, Tfoot, Th, Thead, Tr})) {
    return false;
  }
  return inBody(t);
}

// HTML standard: The "in column group" insertion mode.
bool Builder::inColumnGroup(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: {
      // Without a colgroup to close (columns in a template's contents),
      // each other character is dropped and the mode stays, so the white
      // space between them is still inserted.
      if (!current()->is(Colgroup)) {
        insertSpaceOnly(t.data);
        return false;
      }
      if (!insertLeadingSpace(t)) return false;
      break;
    }
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      if (t.tag == Col) {
        insertElement(t);
        pop();
        return false;
      }
      if (t.tag == Template) return inHead(t);
      break;
    case TokenType::EndTag:
      if (t.tag == Colgroup) {
        if (!current()->is(Colgroup)) return false;
        pop();
        mode_ = Mode::InTable;
        return false;
      }
      if (t.tag == Col) return false;
      if (t.tag == Template) return inHead(t);
      break;
    case TokenType::EndOfFile: return inBody(t);
  }
  // In a template's contents there may be no colgroup to close; the token is dropped, as popping
  // would remove the template.
  if (!current()->is(Colgroup)) return false;
  pop();
  mode_ = Mode::InTable;
  return true;
}

// HTML standard: The "in table body" insertion mode.
bool Builder::inTableBody(Tok& t) {
  bool start = t.type == TokenType::StartTag;
  bool end = t.type == TokenType::EndTag;
  if (start && t.tag == Tr) {
    clearStackBackTo({Tbody, Tfoot, Thead, Template});
    insertElement(t);
    mode_ = Mode::InRow;
    return false;
  }
  if (start && (t.tag == Th || t.tag == Td)) {
    clearStackBackTo({Tbody, Tfoot, Thead, Template});
    // A cell directly in a table body implies the row and is then processed in it.
    insertElement(Tr);
    mode_ = Mode::InRow;
    return true;
  }
  if (end && oneOf(t.tag, {Tbody, Tfoot, Thead})) {
    if (!inScope(t.tag, Scope::Table)) return false;
    clearStackBackTo({Tbody, Tfoot, Thead, Template});
    pop();
    mode_ = Mode::InTable;
    return false;
  }
  if ((start && oneOf(t.tag, {Caption, Col, Colgroup, Tbody, Tfoot, Thead})) ||
      (end && t.tag == Table)) {
    // Makes sure that there is a section to pop. Inside a template clearStackBackTo may stop at
    // the template, which the pop below must not remove.
    if (!inScopeAny({Tbody, Thead, Tfoot}, Scope::Table)) return false;
    clearStackBackTo({Tbody, Tfoot, Thead, Template});
    pop();
    mode_ = Mode::InTable;
    return true;
  }
  if (end && oneOf(t.tag, {Body, Caption, Col, Colgroup, Html, Td, Th, Tr})) return false;
  return inTable(t);
}

// HTML standard: The "in row" insertion mode.
bool Builder::inRow(Tok& t) {
  bool start = t.type == TokenType::StartTag;
  bool end = t.type == TokenType::EndTag;
  if (start && (t.tag == Th || t.tag == Td)) {
    clearStackBackTo({Tr, Template});
    insertElement(t);
    mode_ = Mode::InCell;
    // Gives each cell its own stretch of the formatting list: a b left open in one cell does not
    // carry over into the next.
    insertFormatting(formatting_.size(), nullptr);
    return false;
  }
  bool closesRow = (end && t.tag == Tr) ||
                   (start && oneOf(t.tag, {Caption, Col, Colgroup, Tbody, Tfoot, Thead, Tr})) ||
                   (end && t.tag == Table);
  if (end && oneOf(t.tag, {Tbody, Tfoot, Thead})) {
    // An end tag for a section that is not open is ignored and leaves the row alone.
    if (!inScope(t.tag, Scope::Table)) return false;
    closesRow = true;
  }
  if (closesRow) {
    if (!inScope(Tr, Scope::Table)) return false;
    clearStackBackTo({Tr, Template});
    pop();
    mode_ = Mode::InTableBody;
    // The row's own end tag is used up; anything else goes on to inTableBody, which may close the
    // section and pass it on in turn.
    return !(end && t.tag == Tr);
  }
  if (end && oneOf(t.tag, {Body, Caption, Col, Colgroup, Html, Td, Th})) return false;
  return inTable(t);
}

// HTML standard: The "in cell" insertion mode.
bool Builder::inCell(Tok& t) {
  bool start = t.type == TokenType::StartTag;
  bool end = t.type == TokenType::EndTag;
  auto closeCell = [&] {
    generateImpliedEndTags();
    // The cell may be a td or a th, and the tag that forces it closed does not say which.
    popUntilMatch([](const Node* n) { return n->is(Td) || n->is(Th); });
    clearFormattingToMarker();
    mode_ = Mode::InRow;
  };
  if (end && (t.tag == Td || t.tag == Th)) {
    // Tests the exact tag, so a td end tag does not close a th.
    if (!inScope(t.tag, Scope::Table)) return false;
    generateImpliedEndTags();
    popUntil(t.tag);
    clearFormattingToMarker();
    mode_ = Mode::InRow;
    return false;
  }
  if (start && oneOf(t.tag, {Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr})) {
    if (!inScopeAny({Td, Th}, Scope::Table)) return false;
    closeCell();
    return true;
  }
  if (end && oneOf(t.tag, {Body, Caption, Col, Colgroup, Html})) return false;
  if (end && oneOf(t.tag, {Table, Tbody, Tfoot, Thead, Tr})) {
    if (!inScope(t.tag, Scope::Table)) return false;
    closeCell();
    return true;
  }
  return inBody(t);
}

// HTML standard: The "in template" insertion mode.
bool Builder::inTemplate(Tok& t) {
  auto switchTo = [&](Mode m) {
    // The first telling tag in a template fixes how its contents are read. The choice replaces the
    // template's entry, so resetInsertionMode comes back to it after an inner table closes. A tr
    // gives InTableBody, whose rules insert it right into the template.
    templateModes_.back() = m;
    mode_ = m;
    return true;
  };
  switch (t.type) {
    case TokenType::Characters:
    case TokenType::Comment:
    case TokenType::Doctype: return inBody(t);
    case TokenType::StartTag:
      switch (t.tag) {
        case Base:
        case Basefont:
        case Bgsound:
        case Link:
        case Meta:
        case Noframes:
        case Script:
        case Style:
        case Template:
        case Title: return inHead(t);
        case Caption:
        case Colgroup:
        case Tbody:
        case Tfoot:
        case Thead: return switchTo(Mode::InTable);
        case Col: return switchTo(Mode::InColumnGroup);
        case Tr: return switchTo(Mode::InTableBody);
        case Td:
        case Th: return switchTo(Mode::InRow);
        default: return switchTo(Mode::InBody);
      }
    case TokenType::EndTag:
      if (t.tag == Template) return inHead(t);
      return false;
    case TokenType::EndOfFile:
      if (openCount_[size_t(Template)] == 0) {
        stopParsing();
        return false;
      }
      popUntil(Template);
      clearFormattingToMarker();
      templateModes_.pop_back();
      resetInsertionMode();
      // Processed again, so each pass closes one more template; their number falls every time,
      // which ends the repetition.
      return true;
  }
  return false;
}

// HTML standard: The "after body" insertion mode.
bool Builder::afterBody(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: {
      size_t k = spacePrefix(t.data);
      // The body is still on the stack, so trailing white space is added to it.
      bodyText(t.data.substr(0, k));
      t.data.remove_prefix(k);
      if (t.data.empty()) return false;
      break;
    }
    // A comment after the body belongs to the html element, not to the body that is still the
    // current branch of the stack.
    case TokenType::Comment: insertComment(t.data, {stack_[0], nullptr}); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      break;
    case TokenType::EndTag:
      if (t.tag == Html) {
        mode_ = Mode::AfterAfterBody;
        return false;
      }
      break;
    case TokenType::EndOfFile: stopParsing(); return false;
  }
  // Late content reopens nothing, since the body was never closed: going back to its mode is
  // enough.
  mode_ = Mode::InBody;
  return true;
}

// HTML standard: The "in frameset" insertion mode.
bool Builder::inFrameset(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: insertSpaceOnly(t.data); return false;
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      switch (t.tag) {
        case Html: return inBody(t);
        case Frameset: insertElement(t); return false;
        case Frame:
          insertElement(t);
          pop();
          return false;
        case Noframes: return inHead(t);
        default: return false;
      }
    case TokenType::EndTag:
      if (t.tag == Frameset) {
        // With only html left there is no frameset to close, and html has to stay on the stack.
        if (stack_.size() == 1) return false;
        pop();
        // Nested framesets stay in this mode until the outermost one is closed.
        if (!current()->is(Frameset)) mode_ = Mode::AfterFrameset;
      }
      return false;
    case TokenType::EndOfFile: stopParsing(); return false;
  }
  return false;
}

// HTML standard: The "after frameset" insertion mode.
bool Builder::afterFrameset(Tok& t) {
  switch (t.type) {
    case TokenType::Characters: insertSpaceOnly(t.data); return false;
    case TokenType::Comment: insertComment(t.data); return false;
    case TokenType::Doctype: return false;
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      if (t.tag == Noframes) return inHead(t);
      return false;
    case TokenType::EndTag:
      if (t.tag == Html) mode_ = Mode::AfterAfterFrameset;
      return false;
    case TokenType::EndOfFile: stopParsing(); return false;
  }
  return false;
}

// HTML standard: The "after after body" insertion mode.
bool Builder::afterAfterBody(Tok& t) {
  switch (t.type) {
    case TokenType::Comment: insertComment(t.data, {doc_, nullptr}); return false;
    case TokenType::Doctype: return inBody(t);
    case TokenType::Characters: {
      size_t k = spacePrefix(t.data);
      // White space after the html end tag still goes into the open body, and the mode stays.
      bodyText(t.data.substr(0, k));
      t.data.remove_prefix(k);
      if (t.data.empty()) return false;
      break;
    }
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      break;
    case TokenType::EndOfFile: stopParsing(); return false;
    default: break;
  }
  mode_ = Mode::InBody;
  return true;
}

// HTML standard: The "after after frameset" insertion mode.
bool Builder::afterAfterFrameset(Tok& t) {
  switch (t.type) {
    case TokenType::Comment: insertComment(t.data, {doc_, nullptr}); return false;
    case TokenType::Doctype: return inBody(t);
    case TokenType::Characters: {
      // Only the white space counts, as in body.
      size_t i = 0;
      std::string_view s = t.data;
      while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && isSpace(s[j])) ++j;
        bodyText(s.substr(i, j - i));
        while (j < s.size() && !isSpace(s[j])) ++j;
        i = j;
      }
      return false;
    }
    case TokenType::StartTag:
      if (t.tag == Html) return inBody(t);
      if (t.tag == Noframes) return inHead(t);
      return false;
    case TokenType::EndOfFile: stopParsing(); return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------

bool Builder::run() {
  // The document node is counted like any other, so nodes_ starts at 1.
  doc_ = newNode(NodeType::Document);
  stack_.reserve(64);
  while (!stopped_) {
    // Set before every token, because the last one may have changed the current node and the
    // tokenizer cannot see the tree.
    tokenizer_.setCdataAllowed(!stack_.empty() && current()->ns != Namespace::HTML);
    Token raw = tokenizer_.next();
    Tok t;
    t.type = raw.type;
    t.raw = &raw;
    switch (raw.type) {
      case TokenType::StartTag:
      case TokenType::EndTag:
        t.name = raw.name;
        t.tag = lookupTag(raw.name);
        t.attrs = raw.attributes;
        t.selfClosing = raw.selfClosing;
        break;
      case TokenType::Characters:
      case TokenType::Comment: t.data = raw.data; break;
      default: break;
    }
    if (skipNewline_) {
      // Cleared whatever comes next, so only a line feed directly after the start tag is dropped.
      // Reading the front is allowed because a character token is never empty.
      skipNewline_ = false;
      if (t.type == TokenType::Characters && t.data.front() == '\n') {
        t.data.remove_prefix(1);
        // Handlers expect at least one character, so a run that was only the line feed is skipped
        // altogether.
        if (t.data.empty()) continue;
      }
    }
    dispatch(t);
    if (over()) return false;
    // The end of the input has to stop the loop even if the handler dropped the token, since the
    // tokenizer would return it again without end.
    if (t.type == TokenType::EndOfFile && !stopped_) stopParsing();
  }
  return true;
}

}  // namespace

// The nodes live in the arena and their text in the arena or the input, so both must outlive the
// returned tree. pageBytes serves only the error texts. used, if given, is filled in on failure as
// well.
std::expected<Node*, std::string> buildTree(std::string_view text, size_t pageBytes,
                                            const WorkBudget& budget, Arena& arena,
                                            WorkUsed* used) {
  arena.setInput(text);
  Builder b(text, budget, arena);
  bool done = b.run();
  if (used) *used = b.used();
  if (!done) {
    // Several bounds can be passed at once; the order of these tests decides which one is
    // reported.
    if (b.nodesExceeded()) {
      return std::unexpected("Page too complex: more than " + std::to_string(budget.maxNodes) +
                             " nodes from " + std::to_string(pageBytes) + " bytes");
    }
    if (b.reopenedExceeded()) {
      return std::unexpected("Page too complex: more than " + std::to_string(budget.maxReopened) +
                             " copies of formatting elements from " + std::to_string(pageBytes) +
                             " bytes");
    }
    if (b.copiesExceeded()) {
      return std::unexpected("Page too complex: more than " + std::to_string(budget.maxCopies) +
                             " copies of formatting elements from " + std::to_string(pageBytes) +
                             " bytes");
    }
    // With the other three bounds ruled out, it was the steps that ran over.
    return std::unexpected("Page too complex: more than " + std::to_string(budget.maxSteps) +
                           " steps from " + std::to_string(pageBytes) + " bytes");
  }
  return b.document();
}

}  // namespace html
