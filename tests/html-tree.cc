// html-tree FILE: prints FILE's document tree in the html5lib text form
// (standard input when FILE is "-"), to compare our parse of any page with
// another parser's.
//
// html-tree --density [FILE...]: parses each file (names one a line on
// standard input when none are given) without a work budget and prints how
// densely the densest of them makes nodes, against the node budget.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "html/document.h"
#include "html/dump.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return true;
}

struct Densest {
  std::string path;
  size_t bytes = 0;
  size_t nodes = 0;
  void offer(const std::string& p, size_t b, size_t n) {
    if (n * bytes >= nodes * b && b > 0) {  // n / b >= nodes / bytes
      path = p;
      bytes = b;
      nodes = n;
    }
  }
  void print(const char* label) const {
    if (nodes == 0) return;
    std::printf("%s: %s, %zu bytes, %zu nodes, one node per %.1f bytes\n", label, path.c_str(),
                bytes, nodes, double(bytes) / double(nodes));
  }
};

int density(std::vector<std::string> paths) {
  if (paths.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty()) paths.push_back(line);
    }
  }
  // Far beyond any page here, so that every node is counted: the budget of
  // a 1 TiB page, or where size_t is 32 bits, of the largest page whose
  // budget of steps (16 per byte) still fits in it.
  const html::WorkBudget unlimited = html::WorkBudget::forPage(static_cast<size_t>(
      std::min<uint64_t>(uint64_t{1} << 40, (std::numeric_limits<size_t>::max() - 100000) / 16)));
  size_t files = 0, totalBytes = 0, totalNodes = 0, unreadable = 0;
  Densest all, large;
  // The page that comes closest to its node budget, as budget / nodes.
  std::string tightest;
  double headroom = 0;
  std::string page;
  for (const std::string& path : paths) {
    if (!readFile(path, page)) {
      ++unreadable;
      continue;
    }
    auto doc = html::parse(page, unlimited);
    if (!doc) {
      std::fprintf(stderr, "html-tree: %s: %s\n", path.c_str(), doc.error().c_str());
      return 1;
    }
    size_t nodes = doc->used().nodes;
    ++files;
    totalBytes += page.size();
    totalNodes += nodes;
    all.offer(path, page.size(), nodes);
    if (page.size() >= 16384) large.offer(path, page.size(), nodes);
    double h = double(html::WorkBudget::forPage(page.size()).maxNodes) / double(nodes);
    if (tightest.empty() || h < headroom) {
      tightest = path;
      headroom = h;
    }
  }
  std::printf("%zu files (%zu unreadable), %zu bytes, %zu nodes, one node per %.1f bytes overall\n",
              files, unreadable, totalBytes, totalNodes,
              totalNodes ? double(totalBytes) / double(totalNodes) : 0.0);
  all.print("densest");
  large.print("densest of 16 KB or more");
  if (!tightest.empty()) {
    std::printf("closest to the node budget: %s, %.1f times its nodes\n", tightest.c_str(),
                headroom);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--density") {
    return density(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: html-tree FILE (or - for standard input)\n"
                 "       html-tree --density [FILE...] (names on standard input when none)\n");
    return 1;
  }
  std::string path = argv[1];
  std::string page;
  if (path == "-") {
    page.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!readFile(path, page)) {
    std::fprintf(stderr, "html-tree: cannot read %s\n", path.c_str());
    return 1;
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
