#pragma once
// The benches' reporter: keeps every repetition's time per iteration so that a bench can print
// the median with the minimum and maximum of each benchmark, and ratios of medians between
// benchmarks of the same run. The machine is shared: one repetition says little, the median of
// several (interleaved with the peers' by --benchmark_enable_random_interleaving) says more.
// Times are the thread's processor time: other workers on the machine take turns on its cores,
// which lengthens the wall-clock time of whoever waits but not the work measured. The console
// shows only the medians while the benchmarks run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double median = 0, min = 0, max = 0;  // processor nanoseconds per iteration
  std::size_t repetitions = 0;
};

class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  SpreadReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      // Repetitions may arrive one by one (interleaved) before their aggregates.
      const bool aggregated = run.repetitions > 1;
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.str()].push_back(run.GetAdjustedCPUTime() * 1e9 /
                                             benchmark::GetTimeUnitMultiplier(run.time_unit));
      }
      if (!aggregated || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Over the repetitions of the benchmark named `name` (as registered, with its arguments);
  // none when it did not run or failed.
  std::optional<Spread> Of(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return std::nullopt;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return Spread{n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2, t.front(), t.back(), n};
  }

  // Time per iteration: "median (min-max) unit", in the given unit of nanoseconds.
  std::string TimeText(const std::string& name, double unit_ns, const char* unit) const {
    const std::optional<Spread> s = Of(name);
    if (!s) return "-";
    // Three significant digits for small figures, whole units for large ones.
    const int digits = s->median / unit_ns >= 100 ? 0 : s->median / unit_ns >= 10 ? 1 : 2;
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f) %s", digits, s->median / unit_ns, digits,
                  s->min / unit_ns, digits, s->max / unit_ns, unit);
    return text;
  }

  // A rate of `per_iteration` things per iteration, in millions per second: the median, the
  // lowest (slowest repetition) and the highest.
  std::string RateText(const std::string& name, double per_iteration) const {
    const std::optional<Spread> s = Of(name);
    if (!s) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%.1f (%.1f-%.1f)", per_iteration * 1e3 / s->median,
                  per_iteration * 1e3 / s->max, per_iteration * 1e3 / s->min);
    return text;
  }

  // Median time of a over median time of b; none when either is missing.
  std::optional<double> Ratio(const std::string& a, const std::string& b) const {
    const std::optional<Spread> sa = Of(a), sb = Of(b);
    if (!sa || !sb || sb->median <= 0) return std::nullopt;
    return sa->median / sb->median;
  }

 private:
  std::map<std::string, std::vector<double>> times_;  // ns per iteration, one per repetition
};

}  // namespace bench
