#pragma once
// A benchmark main that, besides Google Benchmark's own table, prints each declared pair as a ratio:
// the candidate's time per iteration divided by the baseline's, both measured in this same run.
//
//   KORVEL_BENCH_RATIO("parse frame", "BM_ParseFrame", "BM_NlohmannParse");
//   KORVEL_BENCH_MAIN();

#include <benchmark/benchmark.h>

#include <cstdio>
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
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& pair : ratio_pairs()) {
      auto c = times_.find(pair.candidate);
      auto b = times_.find(pair.baseline);
      if (c == times_.end() || b == times_.end() || b->second <= 0) {
        std::printf("ratio %s: not measured\n", pair.label.c_str());
        continue;
      }
      std::printf("ratio %s: %.3f (%s / %s)\n", pair.label.c_str(), c->second / b->second,
                  pair.candidate.c_str(), pair.baseline.c_str());
    }
  }

 private:
  std::map<std::string, double> times_;
};

inline int run_main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
