#pragma once
// Console output plus ratios between benchmarks of the same run (medians when the run
// has repetitions), so that figures taken on a drifting machine compare like with like.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarn_bench {

struct Ratio {
  std::string numerator;  // benchmark function names
  std::string denominator;
  std::string goal;  // printed after the figure, e.g. "goal <= 1.15"
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !medians_.contains(r.run_name.function_name)))
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (median) medians_.insert(r.run_name.function_name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& ratio : ratios_) {
      const auto n = times_.find(ratio.numerator);
      const auto d = times_.find(ratio.denominator);
      if (n != times_.end() && d != times_.end() && d->second > 0)
        std::printf("%s / %s = %.3f (%s)\n", ratio.numerator.c_str(), ratio.denominator.c_str(), n->second / d->second,
                    ratio.goal.c_str());
    }
  }

private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quarn_bench
