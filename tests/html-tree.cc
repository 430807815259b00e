// html-tree FILE: prints FILE's document tree in the html5lib text form
// (standard input when FILE is "-"), to compare our parse of any page with
// another parser's.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "html/document.h"
#include "html/dump.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: html-tree FILE (or - for standard input)\n");
    return 1;
  }
  std::string path = argv[1];
  std::string page;
  if (path == "-") {
    page.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "html-tree: cannot read %s\n", path.c_str());
      return 1;
    }
    std::ostringstream all;
    all << in.rdbuf();
    page = all.str();
  }
  auto doc = html::parse(page);
  if (!doc) {
    std::fprintf(stderr, "html-tree: %s: %s\n", path.c_str(), doc.error().c_str());
    return 1;
  }
  std::string out = html::dump(doc->root());
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
