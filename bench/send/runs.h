// One timed run of bench_send: the plug-in's send workers, or the floor with
// one thread and connection pair per worker, over a fresh pair of databases
// filled with the run's pending messages, timed until every message is
// archived.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "messages.h"
#include "support/testdb.h"

namespace mmszolt::sendbench {

// Per worker and run with the pauses removed: twelve batches each, so that
// starting and the last batches weigh the same at every worker count.
inline constexpr int MessagesPerWorker = 600;
inline constexpr int Batch = 50;  // FetchCnt with the pauses removed

// 1, 2, 4 and 8, or those MMSZOLT_BENCH_WORKERS lists (e.g. "1,8").
const std::vector<int>& WorkerCounts();
inline constexpr auto RunLimit = std::chrono::seconds(300);

struct TRun {
  const TShape* Shape;
  int Workers;
  int FetchCnt;
  bool Pauses;
  int Count;  // messages
};

// The plug-in's workers of one channel: messages per second until every
// message is archived (and each was archived as submitted). limits: lines of
// the section Limits of MMSZOLT.ini (the journal's keys).
double RunWorkers(const test::TTestWorld& world, const TRun& run, const std::string& dir, const TFiles& files,
                  const std::string& limits = {});

// The floor with one thread and connection pair per worker, pauses removed:
// messages per second until every message is archived. pipelined: every
// step kept, a frame's uploads in one wait and a message's archive with the
// next message's send serial in another (TFloor::UploadBoth,
// TFloor::ArchiveAndSerial).
double RunFloor(const test::TTestWorld& world, const TRun& run, const TFiles& files, bool pipelined = false);

}  // namespace mmszolt::sendbench
