// The workers with their real pauses: the realistic shape on PostgreSQL,
// FetchCnt 50 and 500, each worker given three batches of FetchCnt messages.
// The ceiling is FetchCnt per 0.5 s pause per worker; the floor's pace with
// the pauses is what the floor (pauses removed, same worker count) would
// reach if it also paused 0.5 s after each of the first two batches.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "messages.h"
#include "runs.h"
#include "sections.h"
#include "support/files.h"

namespace mmszolt::sendbench {

void Paused(const TRows& compared, TMakeWorld make, int rounds) {
  std::printf("\nPostgreSQL, real pauses (%s; three batches per worker; %d round(s))\n\n", Realistic.Name, rounds);
  std::printf(
      "| FetchCnt | Workers | msg/s (median) | ceiling msg/s | / ceiling (min, median, max) | "
      "/ lower of ceiling and floor (min, median, max) | floor's pace with the pauses | / that pace (median) |\n");
  std::printf("|---:|---:|---:|---:|---|---|---:|---:|\n");
  for (int fetchCnt : {50, 500}) {
    for (int workers : WorkerCounts()) {
      const int count = 3 * workers * fetchCnt;
      std::vector<double> rates;
      for (int round = 1; round <= rounds; ++round) {
        const TRun run{&Realistic, workers, fetchCnt, true, count};
        test::TTempDir dir;
        const TFiles files(dir.Path());
        rates.push_back(RunWorkers(make(dir.Path()), run, dir.Path(), files));
        std::fprintf(stderr, "paused, FetchCnt %d, %d worker(s), round %d: %.0f msg/s\n", fetchCnt, workers, round,
                     rates.back());
      }
      const double ceiling = workers * fetchCnt / 0.5;
      double floor = ceiling;
      if (const auto found = compared.find({Realistic.Name, workers}); found != compared.end())
        floor = Stats(found->second.Floor).Median;
      const double lower = std::min(ceiling, floor);
      const double pace = count / (count / floor + 2 * 0.5);
      const TStats r = Stats(rates);
      std::printf("| %d | %d | %.0f | %.0f | %.2f, %.2f, %.2f | %.2f, %.2f, %.2f | %.0f | %.2f |\n", fetchCnt, workers,
                  r.Median, ceiling, r.Min / ceiling, r.Median / ceiling, r.Max / ceiling, r.Min / lower,
                  r.Median / lower, r.Max / lower, pace, r.Median / pace);
    }
  }
}

}  // namespace mmszolt::sendbench
