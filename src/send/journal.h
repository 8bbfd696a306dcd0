// The submission journal of a channel: which messages may be in the gateway
// without the service database having been told. A record is opened before a
// message's send row goes into the gateway (with its list row) and closed once
// the service database has taken the archive (or the hand-back) of that
// message (its worker closes it when it opens its next one); a record still
// open when a worker starts names a message that a dead host may have
// delivered already.
//
// One append-only file per channel, one line per record, each line with its
// own checksum. Appends are single writes on a file opened for appending, so
// that a killed process leaves every record it wrote; the workers' appends do
// not wait for each other. JournalSync adds an fsync for power loss, shared by
// the records written while it runs. When closed records dominate, the file is
// rewritten with only the open ones.
//
// An open is written before it returns. A close is written with the next
// open, or at Flush (the workers flush when they find the queue empty and
// when they stop), or once PendingLimit closes wait: a close that a killed
// process never wrote only makes the next start ask once more about a
// message that is archived already.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace mmszolt::send {

struct TJournalRecord {
  std::int32_t ThreadNO = 0;
  std::int64_t Serial = 0;      // the service database's message serial
  std::int64_t SendSerial = 0;  // the serial the gateway knows the message by
  std::int32_t Order = 1;       // the archive's p_order for it
  bool operator==(const TJournalRecord&) const = default;
};

class TSubmissionJournal {
 public:
  // Reads the file (a missing one is empty) and opens it for appending,
  // creating it. A damaged line (a torn last record, a bad checksum) is left
  // out and named in Problems. Throws std::system_error when the file cannot
  // be opened.
  TSubmissionJournal(std::string path, bool sync);
  TSubmissionJournal(const TSubmissionJournal&) = delete;
  TSubmissionJournal& operator=(const TSubmissionJournal&) = delete;

  // Throws std::system_error when the record cannot be written.
  void Open(const TJournalRecord& record);
  // Closing a record that is not open does nothing.
  void Close(std::int64_t serial, std::int64_t sendSerial);
  // Closes every open record of that message (a worker knows a message by
  // its serial once the service database has been told).
  void CloseMessage(std::int64_t serial);
  // Writes the closes that wait for the next open. Throws std::system_error
  // when they cannot be written (they wait on).
  void Flush();
  // Flushes what waits; an error is dropped (the closes are asked about again
  // at the next start).
  ~TSubmissionJournal();

  // Closes written at the latest once this many wait.
  static constexpr std::size_t PendingLimit = 64;

  // The records that were open when the file was read, handed out once: the
  // first worker of the channel to ask reconciles them.
  std::vector<TJournalRecord> TakeLeftOpen();
  // What reading the file left out, one line each; handed out once.
  std::vector<std::string> TakeProblems();

  const std::string& Path() const { return FilePath; }
  // Records open now (tests and the status).
  std::size_t OpenCount() const;

  // The line of a record ("O ..." or "C ..."), with its checksum and newline.
  static std::string OpenLine(const TJournalRecord& record);
  static std::string CloseLine(std::int64_t serial, std::int64_t sendSerial);

 private:
  // Close lines taken out of Pending to be written.
  struct TWaiting {
    std::string Lines;
    std::size_t Count = 0;
  };
  std::uint64_t Write(const std::string& bytes);                            // without Lock; the appends so far
  std::uint64_t WriteClosing(TWaiting&& closes, const std::string& after);  // without Lock
  TWaiting TakePending();                                                   // with Lock held
  void PutBack(TWaiting&& taken);                                           // with Lock held
  void Pend(std::int64_t serial, std::int64_t sendSerial);                  // with Lock held
  bool TakeDue(TWaiting& due);                                              // with Lock held; true: a rewrite is due
  void WriteDue(bool compact, TWaiting&& due);                              // without Lock
  void SyncUpTo(std::uint64_t record);
  bool CompactionDue() const;  // with Lock held
  void Compact();
  bool Rewrite();  // with SyncLock (unless nobody else can see the journal) and Lock held

  const std::string FilePath;
  const bool Sync;
  // SyncLock before Lock before FileLock. Lock guards the records, the
  // counts and what waits; SyncLock the flushes and replacing File; FileLock
  // the descriptor: held shared while writing, exclusively to replace it.
  std::mutex SyncLock;
  mutable std::mutex Lock;
  std::shared_mutex FileLock;
  platform::TFile File;
  std::atomic<std::uint64_t> Written = 0;  // writes of this object that have returned
  std::uint64_t Synced = 0;                // of them, flushed to the disk (SyncLock)
  std::map<std::pair<std::int64_t, std::int64_t>, TJournalRecord> OpenRecords;
  std::size_t Lines = 0;  // records in the file now, or waiting to be
  std::string Pending;    // close lines not yet written
  std::size_t PendingCount = 0;
  std::vector<TJournalRecord> LeftOpen;
  std::vector<std::string> Problems;
};

// The journal of a file, shared by every worker of this process that uses it:
// one object per path while anyone holds it.
std::shared_ptr<TSubmissionJournal> JournalFor(const std::string& path, bool sync);

// Where the journal of a channel lives: MMSZOLT_<PipeNO>.journal in the folder
// Journal beside the log folder (logDir without a trailing separator).
std::string JournalPath(const std::string& logDir, std::int32_t pipeNO);

}  // namespace mmszolt::send
