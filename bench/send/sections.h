// The sections of bench_send's report, each a table of ratios within one run
// printed to stdout (each run's line goes to stderr): floor against workers
// (compare.cpp), the workers with their real pauses (paused.cpp), and the
// submission journal off, on and synced (journal.cpp).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/testdb.h"

namespace mmszolt::sendbench {

// A fresh pair of databases for one run, its files in dir where it has any.
using TMakeWorld = test::TTestWorld (*)(const std::string& dir);

struct TStats {
  double Min = 0, Median = 0, Max = 0;
};

inline TStats Stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// The runs of one row: messages per second of each round.
struct TRow {
  std::vector<double> Floor, Worker, Ratio;
};

// By shape name and worker count.
using TRows = std::map<std::pair<std::string, int>, TRow>;

// Floor and worker alternate, rounds times each, for every shape and worker
// count, pauses removed; prints the table and the scaling from 1 to 8 workers,
// and returns the rows.
// pipelinedFloor: against the floor that pipelines where the order allows
// (RunFloor's pipelined).
TRows Compare(const char* backend, TMakeWorld make, int rounds, bool pipelinedFloor = false);

// The workers with their real pauses (PostgreSQL), against the ceiling those
// pauses allow and the floor's pace from compared.
void Paused(const TRows& compared, TMakeWorld make, int rounds);

// The send path with the submission journal off, on and synced, as ratios to
// the journal off.
void Journal(const char* backend, TMakeWorld make, int rounds);

}  // namespace mmszolt::sendbench
