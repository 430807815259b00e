// The sent-flats state at 10,000 flats: the file read and written (in
// /dev/shm and in a directory on disk), the JSON decode and encode in
// memory, and the filters of one cycle.
//
//   sent_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pages.h"
#include "sent.h"

namespace {

// Must stay even: BM_RemoveFlats takes 3/2 of it and expects exactly half to be kept.
constexpr size_t kFlats = 10000;

// Built on first use and shared by the benchmarks, which copy it where they need a list of their
// own.
const std::vector<flat>& state10k() {
  static const std::vector<flat> flats = sentState(kFlats, 1);
  return flats;
}

// A scratch directory under `base`, removed at exit.
class Scratch {
 public:
  // mkdtemp replaces the X's in the string itself. On failure path_ stays empty, which callers
  // have to check before using it.
  explicit Scratch(const std::string& base) {
    std::string pattern = base + "/vandrel-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A TMPDIR that is set but empty counts as unset.
std::string diskBase() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/var/tmp";
}

// The common body of the read, write and read-write benchmarks. Each call works in a fresh
// directory, which goes away when the call returns, also on an early return after an error.
void readWrite(benchmark::State& state, const std::string& base, bool read, bool write) {
  Scratch dir(base);
  if (dir.path().empty()) {
    state.SkipWithError(("cannot make a directory under " + base).c_str());
    return;
  }
  const std::string path = dir.path() + "/sent.json";
  sortedFlats flats(state10k());
  // Written once before timing starts, so that the read-only case finds a file and file_size below
  // has one to measure.
  if (Result<void> w = writeSent(flats, path); !w) {
    state.SkipWithError(w.error().Text.c_str());
    return;
  }
  for (auto _ : state) {
    if (read) {
      Result<sortedFlats> r = readSent(path);
      if (!r || r->size() != kFlats) {
        state.SkipWithError(r ? "wrong number of flats read back" : r.error().Text.c_str());
        return;
      }
      // In the read-write case the next write thus takes the list just read. The move, and freeing
      // the list it replaces, count towards the measured time.
      flats = std::move(*r);
    }
    if (write) {
      if (Result<void> w = writeSent(flats, path); !w) {
        state.SkipWithError(w.error().Text.c_str());
        return;
      }
    }
  }
  // Read while dir is still in scope, since its destructor deletes the file.
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["flats"] = static_cast<double>(flats.size());
}

void BM_DecodeSent(benchmark::State& state) {
  std::vector<flat> flats = state10k();
  // Encoded once outside the loop, so that only decoding is timed.
  const std::string text = encodeSent(flats);
  for (auto _ : state) {
    Result<std::vector<flat>> out = decodeSent(text);
    if (!out || out->size() != kFlats) {
      state.SkipWithError(out ? "wrong number of flats decoded" : out.error().Text.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSent)->Unit(benchmark::kMicrosecond);

void BM_EncodeSent(benchmark::State& state) {
  std::vector<flat> flats = state10k();
  // Carries the text's size out of the loop, where the string itself no longer exists.
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = encodeSent(flats);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeSent)->Unit(benchmark::kMicrosecond);

// removeFlats with 10,000 flats against 10,000, half of them shared.
// Arg 0: the reference list is sorted (the usual case); arg 1: it is
// shuffled and gets sorted in the call (its copy is made untimed).
void BM_RemoveFlats(benchmark::State& state) {
  const bool shuffled = state.range(0) != 0;
  const bool removePresent = state.range(1) != 0;
  // 15,000 flats in ID order: from takes the first 10,000 and ref the last 10,000, so they share
  // the middle 5,000. Whether the shared flats are removed or kept, 5,000 remain, which the check
  // at the end relies on.
  std::vector<flat> both = sentState(kFlats * 3 / 2, 2);
  std::vector<flat> from(both.begin(), both.begin() + kFlats);
  std::vector<flat> ref(both.end() - kFlats, both.end());
  // The input list is shuffled in every case, with fixed seeds so that each run sees the same
  // order.
  std::shuffle(from.begin(), from.end(), std::mt19937(3));
  if (shuffled) std::shuffle(ref.begin(), ref.end(), std::mt19937(4));
  size_t kept = 0;
  const sortedFlats sortedRef(ref);
  for (auto _ : state) {
    std::vector<flat> r;
    if (shuffled) {
      state.PauseTiming();
      // sortedFlats takes over the list it is given, so each iteration needs a new unsorted copy.
      // The clock runs again before the sort, which is part of what is measured.
      std::vector<flat> copy = ref;
      state.ResumeTiming();
      r = removeFlats(removePresent, from, sortedFlats(std::move(copy)));
    } else {
      r = removeFlats(removePresent, from, sortedRef);
    }
    kept = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
  if (kept != kFlats / 2) state.SkipWithError("half of the flats should be kept");
}
BENCHMARK(BM_RemoveFlats)
    ->ArgNames({"shuffled_ref", "remove_present"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Registers the file benchmarks at run time, because the directory on disk depends on the
// environment. This has to happen before RunSpecifiedBenchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows; whatever is left is reported and ends the
  // program.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string shm = "/dev/shm";
  const std::string disk = diskBase();
  for (const auto& [name, base] : {std::pair{"shm", shm}, std::pair{"disk", disk}}) {
    std::string suffix = std::string("/") + name;
    // The lambdas hold base by value: they run after this loop, when the list of pairs is gone.
    benchmark::RegisterBenchmark(("BM_ReadSent" + suffix).c_str(), [base](benchmark::State& s) {
      readWrite(s, base, true, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_WriteSent" + suffix).c_str(), [base](benchmark::State& s) {
      readWrite(s, base, false, true);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ReadWriteSent" + suffix).c_str(), [base](
                                                                            benchmark::State& s) {
      readWrite(s, base, true, true);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
