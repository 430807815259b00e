// Listing extraction of a realistic result page, and the HTML parse alone:
// what extraction adds on top of building the tree.
//
//   parse_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "html/document.h"
#include "pages.h"
#include "parse.h"
#include "support/listing_page.h"

namespace {

const std::string& realisticPage() {
  static const std::string page =
      testsupport::makeListingPage(testsupport::makeListings(1, kCardsPerPage), 1);
  return page;
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> all = cyclePages();
  return all;
}

size_t totalBytes(const std::vector<std::string>& all) {
  size_t n = 0;
  for (const std::string& p : all) n += p.size();
  return n;
}

void BM_Parse(benchmark::State& state) {
  const std::string& page = realisticPage();
  size_t flats = 0;
  for (auto _ : state) {
    Result<std::vector<flat>> r = parse(page);
    if (!r) {
      state.SkipWithError(r.error().Text.c_str());
      return;
    }
    flats = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["flats"] = static_cast<double>(flats);
  if (flats != kCardsPerPage) state.SkipWithError("the page did not give one flat per card");
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The tree alone, as parse() builds it, without selecting anchors: splits
// parse()'s time between tree and extraction.
void BM_TreeBuild(benchmark::State& state) {
  const std::string& page = realisticPage();
  for (auto _ : state) {
    auto document = html::parse(page);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(document->root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond);

// The 20 pages of the whole-process cycle: the yardstick of
// tools/bench-process.
void BM_ParseCycle(benchmark::State& state) {
  const std::vector<std::string>& all = pages();
  size_t flats = 0;
  for (auto _ : state) {
    flats = 0;
    for (const std::string& page : all) {
      Result<std::vector<flat>> r = parse(page);
      if (!r) {
        state.SkipWithError(r.error().Text.c_str());
        return;
      }
      flats += r->size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(all)));
  state.counters["flats"] = static_cast<double>(flats);
  if (flats != all.size() * kCardsPerPage)
    state.SkipWithError("a page did not give one flat per card");
}
BENCHMARK(BM_ParseCycle)->Unit(benchmark::kMillisecond);

}  // namespace
