// The html5lib tree-construction cases: html_tree_test [DIR] parses the
// input of each whole-document case in every DIR/*.dat file (scripting on,
// so "#script-off" cases are skipped, as are fragment cases), prints our
// tree in the html5lib text form and compares it with the expected one.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "html/dump.h"
#include "support/process.h"

namespace {

// Cases expected to fail, each with the reason. Keep this empty: a case
// belongs here only while we know why we differ and have chosen to.
struct KnownDifference {
  std::string_view input;
  std::string_view reason;
};
constexpr std::array<KnownDifference, 0> kKnownDifferences{};

bool known(std::string_view input) {
  for (const KnownDifference& k : kKnownDifferences) {
    if (k.input == input) return true;
  }
  return false;
}

struct Case {
  std::string data;
  std::string document;
  bool fragment = false;
  bool scriptOff = false;
};

bool heading(std::string_view line) {
  return line == "#data" || line == "#errors" || line == "#new-errors" ||
         line == "#document-fragment" || line == "#script-on" || line == "#script-off" ||
         line == "#document";
}

std::vector<Case> readCases(const std::string& text) {
  std::vector<Case> cases;
  std::string section;
  std::vector<std::string> lines;
  auto finish = [&] {
    if (cases.empty()) return;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    if (section == "#data") {
      cases.back().data = joined;
    } else if (section == "#document") {
      while (!joined.empty() && joined.back() == '\n') joined.pop_back();
      cases.back().document = joined + "\n";
    }
    lines.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (heading(line) && (section != "#data" || line == "#errors")) {
      finish();
      section = line;
      if (line == "#data") cases.emplace_back();
      if (line == "#document-fragment") cases.back().fragment = true;
      if (line == "#script-off") cases.back().scriptOff = true;
      continue;
    }
    lines.push_back(line);
  }
  finish();
  return cases;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A failed check prints its name and what it saw; returns whether it held.
bool check(bool ok, std::string_view name, const std::string& detail = "") {
  if (!ok) std::printf("FAIL check %.*s %s\n", int(name.size()), name.data(), detail.c_str());
  return ok;
}

// What the conformance data cannot show: pages it has no case for (found by
// random tag soup), the work budget, deep pages, the walk and the views
// into the page.
std::pair<size_t, size_t> runChecks() {
  size_t passed = 0, failed = 0;
  auto count = [&](bool ok) { ok ? ++passed : ++failed; };

  // Trees for inputs no .dat case covers; each once went wrong.
  struct TreeCase {
    std::string_view input;
    std::string_view tree;
  };
  constexpr TreeCase kTrees[] = {
      // A breakout end tag at an HTML integration point once looped.
      {"<svg><desc></p>",
       "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       <svg desc>\n|         <p>\n"},
      // A selectedcontent inside the option it copies once grew forever.
      {"<select><option>a<selectedcontent>b</select>",
       "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <option>\n|         \"a\"\n"
       "|         <selectedcontent>\n|           \"a\"\n|           <selectedcontent>\n"
       "|             \"b\"\n"},
  };
  for (const TreeCase& c : kTrees) {
    auto doc = html::parse(c.input);
    std::string got = doc ? html::dump(doc->root()) : doc.error();
    count(check(got == c.tree, c.input, "got\n" + got));
  }

  // Pages whose conforming tree is quadratic, or whose end tags search a
  // deep stack, stop at the budget with one line naming the page's size.
  struct BudgetCase {
    std::string_view name;
    std::string page;
    std::string_view error;  // empty: must parse
  };
  std::string reopened;
  for (int i = 0; i < 800; ++i) reopened += "<p><b id=" + std::to_string(i) + "></p>";
  reopened += repeat("<p>x</p>", 800);
  const BudgetCase kBudget[] = {
      {"reopened formatting", reopened,
       "Page too complex: more than 12486 copies of formatting elements from 19890 bytes"},
      // Sloppy but common: every paragraph reopens the font left open
      // before it (three copies each, the Noah's Ark limit).
      {"an unclosed font in every paragraph", repeat("<p><font color=red>Flat to rent</p>", 20000),
       ""},
      // Sloppier still: as many formatting elements as alike attributes can
      // leave open (three of each, one <a>) reopen in every paragraph.
      {"37 formatting elements reopened in every paragraph",
       "<p><a>" + repeat("<b><big><code><em><font><i><s><small><strike><strong><tt><u>", 3) +
           repeat("<p>" + repeat("Flat to rent ", 15), 5000),
       ""},
      // Formatting closed in the wrong order: the adoption agency makes
      // about ten copies per repetition, a bounded cost per byte.
      {"misnested formatting", repeat("<a><b><i><u><s><div>x</a></b></i></u></s>", 20000), ""},
      {"deep foreign end tags", "<svg>" + repeat("<g>", 20000) + repeat("</x>", 20000),
       "Page too complex: more than 2340080 steps from 140005 bytes"},
      {"100,000 nested divs", repeat("<div>", 100000), ""},
      {"divergent noscripts", repeat("<noscript><!--</noscript>--></noscript>", 1000), ""},
      // One node per 4 bytes is the most the node budget allows; denser
      // pages are refused.
      {"250,000 bare brs", repeat("<br>", 250000), ""},
      {"300,000 bare ps", repeat("<p>", 300000),
       "Page too complex: more than 235000 nodes from 900000 bytes"},
      // Copies of formatting elements have a bound of their own: a bold
      // reopened in every paragraph makes one node per 3 bytes, one in
      // three of them a copy.
      {"a bold reopened in 50,000 paragraphs", "<p><b></p>" + repeat("<p>xy</p>", 50000), ""},
  };
  for (const BudgetCase& c : kBudget) {
    auto doc = html::parse(c.page);
    std::string got = doc ? "" : doc.error();
    count(check(got == c.error, c.name, "got: " + got));
  }

  // Deep trees walk, dump and free without recursion. (The dump's indent
  // grows with depth, so it gets a shallower tree.)
  {
    auto doc = html::parse(repeat("<div>", 100000));
    size_t divs = 0;
    const html::Node* root = doc->root();
    for (const html::Node* n = root->firstChild(); n; n = html::next(n, root)) {
      divs += n->is(html::Tag::Div);
    }
    auto shallower = html::parse(repeat("<div>", 3000));
    std::string text = html::dump(shallower->root());
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    count(check(divs == 100000 && lines == 3003, "deep walk and dump",
                std::to_string(divs) + " divs, " + std::to_string(lines) + " lines"));
  }

  // A walk from an element covers its descendants in order and stops at
  // its end; anchors inside templates are found.
  {
    std::string page = "<p><a href=1>x<b>y</b></a>z</p><template><a href=2>t</a></template>";
    auto doc = html::parse(page);
    const html::Node* root = doc->root();
    std::string hrefs, inFirst;
    for (const html::Node* n = root->firstChild(); n; n = html::next(n, root)) {
      if (!n->is(html::Tag::A)) continue;
      hrefs += n->attribute("href")->value();
      if (!inFirst.empty()) continue;
      for (const html::Node* m = n->firstChild(); m; m = html::next(m, n)) {
        inFirst += m->type == html::NodeType::Text ? std::string(m->text())
                                                   : "<" + std::string(m->name()) + ">";
      }
    }
    count(check(hrefs == "12" && inFirst == "x<b>y", "walk", hrefs + " " + inFirst));
  }

  // The tree of the densest pages the budget allows takes at most 6 times
  // the page (and a little for the document around them): 24 bytes a node,
  // attributes and texts referring to the page.
  {
    struct Dense {
      std::string_view name;
      std::string page;
    };
    const Dense kDense[] = {
        {"bare brs", repeat("<br>", 250000)},
        {"16-byte links", repeat("<a href=/x>y</a>", 60000)},
        {"unknown elements", repeat("<x-y></x-y>", 80000)},
        {"paragraphs of text", repeat("<p>texts", 100000)},
    };
    for (const Dense& c : kDense) {
      auto doc = html::parse(c.page);
      double ratio = doc ? double(doc->bytes()) / double(c.page.size()) : 0;
      count(check(doc && doc->bytes() <= 6 * c.page.size() + 65536, c.name,
                  doc ? "tree " + std::to_string(ratio) + " times the page" : doc.error()));
    }
  }

  // A document made after a large one went reuses its memory, and two
  // documents alive at once keep their own: texts, decoded or not, and
  // unknown names stay right in both.
  {
    { auto large = html::parse(repeat("<p>big</p>", 200000)); }
    auto first = html::parse("<p>a&amp;b<x-y>c</x-y></p>");
    auto second = html::parse("<p>plain<x-z>d</x-z></p>");
    std::string a = first ? html::dump(first->root()) : first.error();
    std::string b = second ? html::dump(second->root()) : second.error();
    std::string body = "| <html>\n|   <head>\n|   <body>\n|     <p>\n";
    count(check(a == body + "|       \"a&b\"\n|       <x-y>\n|         \"c\"\n" &&
                    b == body + "|       \"plain\"\n|       <x-z>\n|         \"d\"\n",
                "documents alive together", a + b));
  }

  // Text that needed no decoding is a view into the page, and adjacent
  // character data is one node even when a reference was decoded.
  {
    std::string page = "<p>plain text</p><p>a&amp;b</p>";
    auto doc = html::parse(page);
    std::vector<std::string_view> texts;
    const html::Node* root = doc->root();
    for (const html::Node* n = root->firstChild(); n; n = html::next(n, root)) {
      if (n->type == html::NodeType::Text) texts.push_back(n->text());
    }
    bool view = !texts.empty() && texts[0].data() >= page.data() &&
                texts[0].data() < page.data() + page.size();
    count(check(texts.size() == 2 && view && texts[1] == "a&b", "text views and merging"));
  }
  return {passed, failed};
}

}  // namespace

int main(int argc, char** argv) {
  std::string here = __FILE__;
  std::string dir =
      argc > 1 ? argv[1]
               : here.substr(0, here.rfind('/')) + "/data/html5lib-tests/tree-construction";
  size_t passed = 0, failed = 0, skipped = 0, knownFailed = 0;
  std::vector<std::string> summary;
  for (const std::string& name : testsupport::entries(dir)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".dat") continue;
    size_t filePassed = 0, fileFailed = 0;
    for (const Case& c : readCases(testsupport::readFile(dir + "/" + name))) {
      if (c.fragment || c.scriptOff) {
        ++skipped;
        continue;
      }
      auto doc = html::parse(c.data);
      std::string got = doc ? html::dump(doc->root()) : "error: " + doc.error() + "\n";
      if (got == c.document) {
        ++filePassed;
        if (known(c.data))
          std::printf("%s: passes but is listed as a known difference:\n%s\n", name.c_str(),
                      c.data.c_str());
        continue;
      }
      if (known(c.data)) {
        ++knownFailed;
        continue;
      }
      ++fileFailed;
      std::printf("FAIL %s\n#data\n%s\n#expected\n%s#got\n%s\n", name.c_str(), c.data.c_str(),
                  c.document.c_str(), got.c_str());
    }
    summary.push_back(name + ": " + std::to_string(filePassed) + " passed, " +
                      std::to_string(fileFailed) + " failed");
    passed += filePassed;
    failed += fileFailed;
  }
  auto [checksPassed, checksFailed] = runChecks();
  summary.push_back("parser checks: " + std::to_string(checksPassed) + " passed, " +
                    std::to_string(checksFailed) + " failed");
  passed += checksPassed;
  failed += checksFailed;
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  if (knownFailed) std::printf("%zu known differences\n", knownFailed);
  std::printf("%zu passed, %zu failed, %zu skipped\n", passed, failed, skipped);
  return failed == 0 && passed > 0 ? 0 : 1;
}
