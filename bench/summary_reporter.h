// The console table of a benchmark program, with each row's figures kept so that the program
// can print a summary against its goals after the run.
//
//   void print_summary(const SummaryReporter& reporter) {
//     if (auto row = reporter.find("BM_Seal")) std::printf("%.0f ms\n", row->real_us / 1000);
//   }
//   int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pendrel::bench {

struct RowFigures {
  double real_us = 0;  // real time per iteration
  double cpu_us = 0;   // processor time per iteration
  std::map<std::string, double> counters;

  double counter(const std::string& name, double missing) const {
    const auto it = counters.find(name);
    return it == counters.end() ? missing : it->second;
  }
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find("/iterations"));
      RowFigures row;
      const double to_us = microseconds_per(run.time_unit);
      row.real_us = run.GetAdjustedRealTime() * to_us;
      row.cpu_us = run.GetAdjustedCPUTime() * to_us;
      for (const auto& [counter, value] : run.counters) row.counters[counter] = value.value;
      rows_[name] = std::move(row);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<RowFigures> find(const std::string& name) const {
    const auto it = rows_.find(name);
    return it == rows_.end() ? std::nullopt : std::optional<RowFigures>(it->second);
  }
  const std::map<std::string, RowFigures>& rows() const { return rows_; }

 private:
  static double microseconds_per(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-3;
      case benchmark::kMicrosecond:
        return 1;
      case benchmark::kMillisecond:
        return 1e3;
      case benchmark::kSecond:
        return 1e6;
    }
    return 1;
  }

  std::map<std::string, RowFigures> rows_;
};

// The one-minute load average, printed beside the figures: rows measured on a busy machine
// read slower than they are.
inline double machine_load() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// The whole program: the benchmarks the command line names, then `summarize` over their rows.
inline int run_and_summarize(int argc, char** argv, void (*summarize)(const SummaryReporter&)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summarize(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace pendrel::bench
