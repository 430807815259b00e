// Decoding the gzip body of a realistic result page, compressed as nginx's
// default level (1) and a common server setting (6) leave it.
//
//   body_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <string>

#include "body.h"
#include "http.h"
#include "pages.h"

namespace {

std::string gzipAt(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

void BM_GunzipPage(benchmark::State& state) {
  static const std::string page = cyclePages().front();
  const std::string gz = gzipAt(page, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<std::string> body = decodeBody(gz, "gzip", kHttpMaxBody);
    if (!body || *body != page) {
      state.SkipWithError("the page did not decode to itself");
      return;
    }
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["compressed"] = static_cast<double>(gz.size());
}
BENCHMARK(BM_GunzipPage)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
