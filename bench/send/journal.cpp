// The send path with the submission journal off, on (a write a killed
// process keeps) and synced (fsync, for power loss): messages per second of
// the realistic shape at 1 and 8 workers, pauses removed, as ratios to the
// journal off of the same round, the three modes alternating.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "messages.h"
#include "runs.h"
#include "sections.h"
#include "support/files.h"

namespace mmszolt::sendbench {

void Journal(const char* backend, TMakeWorld make, int rounds) {
  struct TMode {
    const char* Name;
    const char* Limits;  // the lines of MMSZOLT.ini's section Limits
  };
  const TMode modes[] = {{"off", "Journal=0\r\n"}, {"on", ""}, {"JournalSync=1", "JournalSync=1\r\n"}};
  for (int workers : {1, 8}) {
    std::map<std::string, std::vector<double>> ratios;
    for (int round = 1; round <= rounds; ++round) {
      double off = 0;
      for (const TMode& mode : modes) {
        const TRun run{&Realistic, workers, Batch, false, MessagesPerWorker * workers};
        test::TTempDir dir;
        const TFiles files(dir.Path());
        const double rate = RunWorkers(make(dir.Path()), run, dir.Path(), files, mode.Limits);
        if (off == 0) off = rate;
        ratios[mode.Name].push_back(rate / off);
        std::fprintf(stderr, "%s, journal %s, %d worker(s), round %d: %.0f msg/s\n", backend, mode.Name, workers, round,
                     rate);
      }
    }
    std::printf("\n%s, submission journal, %d worker(s), realistic shape (%d rounds)\n\n", backend, workers, rounds);
    std::printf("| Journal | msg/s over journal off: min | median | max |\n|---|---:|---:|---:|\n");
    for (const TMode& mode : modes) {
      const TStats r = Stats(ratios[mode.Name]);
      std::printf("| %s | %.2f | %.2f | %.2f |\n", mode.Name, r.Min, r.Median, r.Max);
    }
  }
}

}  // namespace mmszolt::sendbench
