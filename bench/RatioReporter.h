// Console reporter shared by the benchmarks that pair each of our cases with OpenSSL's:
// the usual table, then one "ours vs OpenSSL" row per case label.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::bench {

// Benchmarks are named LABEL/ours and LABEL/openssl. The machine is shared, so with
// repetitions the median is the figure compared; otherwise the single run's figure.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // caseHeading heads the first column; note (may be empty) follows the heading line.
  RatioReporter(std::string caseHeading, std::vector<std::string> labels, std::string note = {})
      : caseHeading_(std::move(caseHeading)), labels_(std::move(labels)), note_(std::move(note)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end() || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name)))
        rates_[name] = rate->second.value;
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %8s%s\n", caseHeading_.c_str(), "ours MB/s", "OpenSSL MB/s",
                "ratio", note_.c_str());
    for (const std::string& label : labels_) {
      const auto ours = rates_.find(label + "/ours");
      const auto peer = rates_.find(label + "/openssl");
      if (ours == rates_.end() || peer == rates_.end()) continue;
      std::printf("%-22s %12.1f %12.1f %8.2f\n", label.c_str(), ours->second / 1e6,
                  peer->second / 1e6, ours->second / peer->second);
    }
  }

 private:
  std::string caseHeading_;
  std::vector<std::string> labels_;
  std::string note_;
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace pelorin::bench
