#pragma once
// A benchmark main that, besides Google Benchmark's own table, prints each declared pair as a ratio:
// the candidate's time per iteration divided by the baseline's, both measured in this same run, with
// the target the ratio must meet and whether it does.
//
// The two sides of a pair run interleaved, one repetition at a time in the order A B B A A B …, so
// that a change of load on a shared machine hits both; each side's median repetition is taken, so
// that a burst during a few of them does not decide the figure. Benchmarks that belong to no pair
// run afterwards, as Google Benchmark runs them.
//
//   KORVEL_BENCH_RATIO("parse frame", "BM_ParseFrame", "BM_NlohmannParse", korvel::bench::at_most(2));
//   KORVEL_BENCH_MAIN();
//   // or, with flags that hold unless the command line gives others:
//   KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=9");
//
// Every target is printed as one verdict line, which scripts/bench collects into its summary:
//
//   verdict: <what> | <figure> | <target> | met
//
// A benchmark with its own main prints its verdicts with korvel::bench::verdict(...).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::bench {

// A bound on a figure: at most or at least `bound`; a figure with no target is printed as such.
struct Target {
  enum class Kind { at_most, at_least, none } kind = Kind::none;
  double bound = 0;

  bool met(double figure) const {
    if (!std::isfinite(figure) || figure < 0) return false;
    switch (kind) {
      case Kind::at_most: return figure <= bound;
      case Kind::at_least: return figure >= bound;
      case Kind::none: return true;
    }
    return false;
  }
  std::string text() const {
    char buffer[48];
    switch (kind) {
      case Kind::at_most: std::snprintf(buffer, sizeof buffer, "at most %g", bound); break;
      case Kind::at_least: std::snprintf(buffer, sizeof buffer, "at least %g", bound); break;
      case Kind::none: return "no target";
    }
    return buffer;
  }
};

inline Target at_most(double bound) { return {Target::Kind::at_most, bound}; }
inline Target at_least(double bound) { return {Target::Kind::at_least, bound}; }
// A figure that is printed and kept in the summary but decides nothing.
inline Target no_target() { return {}; }

// Prints the verdict line of one figure; a figure that could not be measured (negative or not finite)
// misses its target. Returns whether the target is met.
inline bool verdict(std::string_view what, double figure, Target target) {
  const bool measured = std::isfinite(figure) && figure >= 0;
  const char* outcome = !measured ? "missed" : target.kind == Target::Kind::none ? "info" : target.met(figure) ? "met" : "missed";
  char number[32] = "not measured";
  if (measured) std::snprintf(number, sizeof number, "%.3f", figure);
  std::printf("verdict: %.*s | %s | %s | %s\n", static_cast<int>(what.size()), what.data(), number,
              target.text().c_str(), outcome);
  std::fflush(stdout);
  return measured && target.met(figure);
}

// Prints the verdict line of a figure this machine cannot measure (the reason printed above it).
inline void skipped(std::string_view what, Target target) {
  std::printf("verdict: %.*s | not measured | %s | skipped\n", static_cast<int>(what.size()), what.data(),
              target.text().c_str());
  std::fflush(stdout);
}

struct RatioPair {
  std::string label;
  std::string candidate;
  std::string baseline;
  Target target;
};

inline std::vector<RatioPair>& ratio_pairs() {
  static std::vector<RatioPair> pairs;
  return pairs;
}

struct RatioRegistrar {
  RatioRegistrar(std::string label, std::string candidate, std::string baseline, Target target) {
    ratio_pairs().push_back({std::move(label), std::move(candidate), std::move(baseline), target});
  }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The interleaved runs call this once per repetition; the machine's description is printed once.
  bool ReportContext(const Context& context) override {
    if (reported_context_) return true;
    reported_context_ = true;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints every pair's ratio and verdict; false when one misses its target.
  bool print_ratios() {
    bool all_met = true;
    for (const auto& pair : ratio_pairs()) {
      const double candidate = median(pair.candidate);
      const double baseline = median(pair.baseline);
      const double figure = candidate > 0 && baseline > 0 ? candidate / baseline : -1;
      std::printf("ratio %s: %s / %s, %zu and %zu repetitions\n", pair.label.c_str(), pair.candidate.c_str(),
                  pair.baseline.c_str(), count(pair.candidate), count(pair.baseline));
      all_met = verdict(pair.label, figure, pair.target) && all_met;
    }
    return all_met;
  }

 private:
  std::size_t count(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second.size();
  }

  // The median of the named benchmark's repetitions (the upper one of an even count); 0 when it did not run.
  double median(const std::string& name) {
    auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0;
    auto& times = found->second;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
  }

  bool reported_context_ = false;
  std::map<std::string, std::vector<double>> times_;
};

// `name` as a regular expression that matches only itself.
inline std::string escaped(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// `defaults` go before the command line's own arguments, which therefore win. The repetitions
// (--benchmark_repetitions, 5 unless given) are run by this main, interleaved; with a filter on the
// command line Google Benchmark runs what it selects in its own order, its repetitions shuffled.
inline int run_main(int argc, char** argv, std::initializer_list<const char*> defaults = {}) {
  int repetitions = 5;
  bool filtered = false;
  std::vector<std::string> kept;
  auto take = [&](std::string_view flag) {
    constexpr std::string_view repetitions_flag = "--benchmark_repetitions=";
    if (flag.starts_with(repetitions_flag)) {
      repetitions = std::max(1, std::atoi(flag.substr(repetitions_flag.size()).data()));
      return;
    }
    if (flag.starts_with("--benchmark_filter=")) filtered = true;
    kept.emplace_back(flag);
  };
  for (const char* flag : defaults) take(flag);
  for (int i = 1; i < argc; ++i) take(argv[i]);
  if (filtered) {
    kept.emplace_back("--benchmark_repetitions=").append(std::to_string(repetitions));
    kept.push_back("--benchmark_enable_random_interleaving=true");
  }
  std::vector<char*> args{argv[0]};
  for (auto& flag : kept) args.push_back(flag.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  if (filtered) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    // The sides of every pair, each once, in the order first declared.
    std::vector<std::string> sides;
    std::set<std::string> seen;
    for (const auto& pair : ratio_pairs()) {
      for (const auto* name : {&pair.candidate, &pair.baseline}) {
        if (seen.insert(*name).second) sides.push_back(*name);
      }
    }
    for (int round = 0; round < repetitions; ++round) {
      // Forwards in even rounds, backwards in odd ones, so that no side always runs first.
      for (std::size_t i = 0; i < sides.size(); ++i) {
        const auto& name = round % 2 == 0 ? sides[i] : sides[sides.size() - 1 - i];
        benchmark::RunSpecifiedBenchmarks(&reporter, std::string("^").append(escaped(name)).append("$"));
      }
    }
    // The rest, not part of any pair.
    std::string others = "-^(";
    for (std::size_t i = 0; i < sides.size(); ++i) others.append(i ? "|" : "").append(escaped(sides[i]));
    others += ")$";
    if (sides.empty()) others = "all";
    // Where every benchmark belongs to a pair the rest is empty, which Google Benchmark reports as a
    // failed match: that one message is not an error here, anything else it says still is.
    std::ostringstream said;
    reporter.SetErrorStream(&said);
    benchmark::RunSpecifiedBenchmarks(&reporter, others);
    reporter.SetErrorStream(&std::cerr);
    if (const std::string text = said.str(); !text.starts_with("Failed to match any benchmarks")) std::cerr << text;
  }
  // A missed target is told by its verdict line; the exit status tells only whether the benchmark ran.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace korvel::bench

#define KORVEL_BENCH_CONCAT_(a, b) a##b
#define KORVEL_BENCH_CONCAT(a, b) KORVEL_BENCH_CONCAT_(a, b)
// `target` is a korvel::bench::Target: at_most(x), at_least(x) or no_target().
#define KORVEL_BENCH_RATIO(label, candidate, baseline, target)                              \
  static ::korvel::bench::RatioRegistrar KORVEL_BENCH_CONCAT(korvel_ratio_, __COUNTER__)( \
      label, candidate, baseline, target)
#define KORVEL_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::korvel::bench::run_main(argc, argv); }
#define KORVEL_BENCH_MAIN_WITH(...) \
  int main(int argc, char** argv) { return ::korvel::bench::run_main(argc, argv, {__VA_ARGS__}); }
