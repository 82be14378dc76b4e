#pragma once
// A benchmark main that, besides Google Benchmark's own table, prints each declared pair as a ratio:
// the candidate's time per iteration divided by the baseline's, both measured in this same run. With
// repetitions, each side's median repetition is taken, so that a burst of load on a shared machine
// during a few of them does not decide the figure.
//
//   KORVEL_BENCH_RATIO("parse frame", "BM_ParseFrame", "BM_NlohmannParse");
//   KORVEL_BENCH_MAIN();
//   // or, with flags that hold unless the command line gives others:
//   KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true");

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace korvel::bench {

struct RatioPair {
  std::string label;
  std::string candidate;
  std::string baseline;
};

inline std::vector<RatioPair>& ratio_pairs() {
  static std::vector<RatioPair> pairs;
  return pairs;
}

struct RatioRegistrar {
  RatioRegistrar(std::string label, std::string candidate, std::string baseline) {
    ratio_pairs().push_back({std::move(label), std::move(candidate), std::move(baseline)});
  }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& pair : ratio_pairs()) {
      const double candidate = median(pair.candidate);
      const double baseline = median(pair.baseline);
      if (candidate <= 0 || baseline <= 0) {
        std::printf("ratio %s: not measured\n", pair.label.c_str());
        continue;
      }
      std::printf("ratio %s: %.3f (%s / %s)\n", pair.label.c_str(), candidate / baseline, pair.candidate.c_str(),
                  pair.baseline.c_str());
    }
  }

 private:
  // The median of the named benchmark's repetitions (the upper one of an even count); 0 when it did not run.
  double median(const std::string& name) {
    auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0;
    auto& times = found->second;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
  }

  std::map<std::string, std::vector<double>> times_;
};

// One target's line, in the form every benchmark prints: "target <label> <= <bound>: met (<figure>)".
// `at_most` when the figure must not pass the bound, else it must reach it. Whether it was met.
inline bool print_target(const std::string& label, double figure, double bound, bool at_most = true) {
  const bool met = at_most ? figure <= bound : figure >= bound;
  std::printf("target %s %s %.2f: %s (%.2f)\n", label.c_str(), at_most ? "<=" : ">=", bound, met ? "met" : "missed",
              figure);
  return met;
}

// `defaults` go before the command line's own arguments, which therefore win.
inline int run_main(int argc, char** argv, std::initializer_list<const char*> defaults = {}) {
  std::vector<char*> args{argv[0]};
  for (const char* flag : defaults) args.push_back(const_cast<char*>(flag));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvel::bench

#define KORVEL_BENCH_CONCAT_(a, b) a##b
#define KORVEL_BENCH_CONCAT(a, b) KORVEL_BENCH_CONCAT_(a, b)
#define KORVEL_BENCH_RATIO(label, candidate, baseline)                                      \
  static ::korvel::bench::RatioRegistrar KORVEL_BENCH_CONCAT(korvel_ratio_, __COUNTER__)( \
      label, candidate, baseline)
#define KORVEL_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::korvel::bench::run_main(argc, argv); }
#define KORVEL_BENCH_MAIN_WITH(...) \
  int main(int argc, char** argv) { return ::korvel::bench::run_main(argc, argv, {__VA_ARGS__}); }
