// Workers against the floor, pauses removed: 600 messages per worker a run,
// FetchCnt 50, both shapes at 1, 2, 4 and 8 workers; ratio = worker msg/s
// over floor msg/s of the same round, each run from a fresh pair of
// databases.
#include <cstdio>

#include "messages.h"
#include "runs.h"
#include "sections.h"
#include "support/files.h"

namespace mmszolt::sendbench {

TRows Compare(const char* backend, TMakeWorld make, int rounds, bool pipelinedFloor) {
  TRows rows;
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    for (int workers : WorkerCounts()) {
      TRow& row = rows[{shape->Name, workers}];
      for (int round = 1; round <= rounds; ++round) {
        const TRun run{shape, workers, Batch, false, MessagesPerWorker * workers};
        test::TTempDir floorDir;
        const TFiles floorFiles(floorDir.Path());
        const double floor = RunFloor(make(floorDir.Path()), run, floorFiles, pipelinedFloor);
        test::TTempDir dir;
        const TFiles files(dir.Path());
        const double worker = RunWorkers(make(dir.Path()), run, dir.Path(), files);
        row.Floor.push_back(floor);
        row.Worker.push_back(worker);
        row.Ratio.push_back(worker / floor);
        std::fprintf(stderr, "%s, %s, %d worker(s), round %d: floor %.0f msg/s, workers %.0f msg/s, ratio %.2f\n",
                     backend, shape->Name, workers, round, floor, worker, worker / floor);
      }
    }
  }
  std::printf("\n%s, pauses removed (%d messages per worker a run, FetchCnt %d, %d rounds)\n\n", backend,
              MessagesPerWorker, Batch, rounds);
  std::printf("| Shape | Workers | worker msg/s (median) | floor msg/s (median) | ratio min | median | max |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    for (int workers : WorkerCounts()) {
      const TRow& row = rows[{shape->Name, workers}];
      const TStats ratio = Stats(row.Ratio);
      std::printf("| %s | %d | %.0f | %.0f | %.2f | %.2f | %.2f |\n", shape->Name, workers, Stats(row.Worker).Median,
                  Stats(row.Floor).Median, ratio.Min, ratio.Median, ratio.Max);
    }
  }
  // Scaling within each round: 8 workers over 1 worker.
  if (rows[{Realistic.Name, 1}].Worker.empty() || rows[{Realistic.Name, 8}].Worker.empty()) return rows;
  std::printf("\n| Shape | 8 workers / 1 worker, worker runs: min | median | max | floor runs: median |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    const TRow& one = rows[{shape->Name, 1}];
    const TRow& eight = rows[{shape->Name, 8}];
    std::vector<double> worker, floor;
    for (std::size_t i = 0; i < one.Worker.size(); ++i) {
      worker.push_back(eight.Worker[i] / one.Worker[i]);
      floor.push_back(eight.Floor[i] / one.Floor[i]);
    }
    const TStats w = Stats(worker);
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", shape->Name, w.Min, w.Median, w.Max, Stats(floor).Median);
  }
  return rows;
}

}  // namespace mmszolt::sendbench
