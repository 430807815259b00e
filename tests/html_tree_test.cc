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

}  // namespace

int main(int argc, char** argv) {
  std::string here = __FILE__;
  std::string dir = argc > 1 ? argv[1]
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
        if (known(c.data)) std::printf("%s: passes but is listed as a known difference:\n%s\n",
                                        name.c_str(), c.data.c_str());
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
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  if (knownFailed) std::printf("%zu known differences\n", knownFailed);
  std::printf("%zu passed, %zu failed, %zu skipped\n", passed, failed, skipped);
  return failed == 0 && passed > 0 ? 0 : 1;
}
