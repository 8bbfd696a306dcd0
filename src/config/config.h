// Channel settings and the configuration store bound to MMSZOLT.ini.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mmszolt::config {

class TIniFile;

// The largest attachment file uploaded when the file names no other limit.
constexpr std::uint64_t DefaultAttachmentLimit = 50ull * 1024 * 1024;
// The section of MMSZOLT.ini with the settings of the whole plug-in (no
// channel section: the dialog's save leaves it as it is), and its key of the
// attachment limit in MiB.
inline constexpr const char* LimitsSection = "Limits";
inline constexpr const char* AttachmentLimitKey = "MaxAttachmentMB";
// Of the same section: 1 writes each submission journal record through to the
// disk (fsync), so that it survives a power loss and not only a killed process;
// Journal=0 keeps no journal at all.
inline constexpr const char* JournalSyncKey = "JournalSync";
inline constexpr const char* JournalKey = "Journal";

// One channel's settings, fields in their declared order.
class TMMSZOLTSetItem {
 public:
  std::int32_t PipeNO = 0;
  std::string PipeName;
  std::uint8_t Version = 0;
  std::string ConnStr;  // plain in memory, scrambled in the file
  bool UseSend = false;
  bool ProcessFail = false;
  std::int32_t SendThreadCnt = 0;
  bool SendMobile = false;
  bool SendUnicome = false;
  bool SendTelecom = false;
  std::int32_t ScanSendSep = 0;
  std::int32_t QueueLength = 0;
  std::int32_t FetchCnt = 0;
  std::string SpecialCode;
  std::int32_t ValidDay = 0;
  bool SpStatus = false;

  virtual ~TMMSZOLTSetItem() = default;
  // Copies all sixteen fields when the source is a TMMSZOLTSetItem; ignores any other.
  virtual void Assign(const TMMSZOLTSetItem* source);
};

// The values a channel takes where MMSZOLT.ini or the dialog leaves them open,
// and those of a new channel.
struct TChannelDefaults {
  static constexpr std::int32_t SendThreadCnt = 1;
  static constexpr bool SendToCarriers = true;  // SendMobile, SendUnicome, SendTelecom
  static constexpr std::int32_t ScanSendSep = 300;
  static constexpr std::int32_t QueueLength = 50000;
  static constexpr std::int32_t FetchCnt = 500;
  static constexpr std::int32_t ValidDay = 3;
};

using TChannelSnapshot = std::shared_ptr<const TMMSZOLTSetItem>;

// The owned collection of channels, in the order they were added.
class TMMSZOLTSet {
 public:
  TMMSZOLTSetItem* Add();
  // Throws std::out_of_range for a position past the end.
  TMMSZOLTSetItem* GetItem(std::size_t index) const;
  // The first record in collection order with that channel number, or null.
  TMMSZOLTSetItem* FindByPipeNO(std::int32_t pipeNO) const;
  std::size_t Count() const { return Items.size(); }
  void Clear() { Items.clear(); }
  // Throws std::out_of_range for a position past the end.
  void Delete(std::size_t index);

 private:
  std::vector<std::unique_ptr<TMMSZOLTSetItem>> Items;
};

class TMMSZOLTConfig {
 public:
  // Binds IniFile to the given path and loads it.
  explicit TMMSZOLTConfig(std::string iniPath);
  ~TMMSZOLTConfig();
  TMMSZOLTConfig(const TMMSZOLTConfig&) = delete;
  TMMSZOLTConfig& operator=(const TMMSZOLTConfig&) = delete;

  // Destroyed in reverse order: IniFile first, then Pipes.
  TMMSZOLTSet Pipes;
  std::unique_ptr<TIniFile> IniFile;

  // Replaces Pipes with the channel sections of the file. Never fails on the
  // file: a missing or unreadable file gives no channels, a missing or bad
  // value its default. Why a file that is there could not be used is kept
  // for TakeLoadProblem: the log sink comes later, with the host context.
  void Load();
  // Once per Load: the line that names the file and why the last Load could
  // not use it; empty when it read the file or found none.
  std::string TakeLoadProblem();
  // Replaces the channel sections of the file with Pipes, as PipeSet1 onward,
  // leaving every other byte of the file as it was. The new file is written
  // beside the old one and renamed over it: on an error (which names the
  // file) the old file stays whole and nothing is published.
  void Save();

  // Settings that running workers read from their own threads: an immutable
  // snapshot of the channel with this number (the first in collection order),
  // republished by every Load and Save. Null when no channel with that number
  // has ever been published; a channel deleted later keeps its last snapshot.
  TChannelSnapshot Snapshot(std::int32_t pipeNO) const;
  // Counts the publications: a reader whose count is unchanged still has
  // the snapshots as they are.
  std::uint64_t Generation() const { return Published.load(std::memory_order_acquire); }

  // The largest attachment file in bytes: MaxAttachmentMB of the section
  // Limits, DefaultAttachmentLimit when it is missing or not a positive
  // integer. Read by every Load; workers read it from their own threads.
  std::uint64_t AttachmentLimit() const { return Limit; }
  // JournalSync of the section Limits is 1; Journal is not 0. Read by every Load.
  bool JournalSync() const { return SyncJournal; }
  bool KeepJournal() const { return UseJournal; }

  // The section each record of Pipes was read from, by position, as the last
  // Load found them (after a Save: PipeSet1 onward). Host thread only.
  const std::vector<std::string>& PipeSections() const { return Sections; }

 private:
  void Publish();
  mutable std::mutex SnapshotLock;
  std::map<std::int32_t, TChannelSnapshot> Snapshots;
  std::atomic<std::uint64_t> Published{0};  // raised after the snapshots changed
  std::atomic<std::uint64_t> Limit{DefaultAttachmentLimit};
  std::atomic<bool> SyncJournal{false};
  std::atomic<bool> UseJournal{true};
  std::string LoadProblem;  // host thread only, as Load
  std::vector<std::string> Sections;
};

// Whether a section holds a channel: its name begins with "PipeSet", in any
// letter case.
bool IsPipeSection(std::string_view name);

// The channel list of GetMMSZOLTPipe: "PipeNO,PipeName" per channel, joined by
// ";", each name without its "," and ";".
std::string GetPipeList(const TMMSZOLTSet& pipes);
bool AnyUseSend(const TMMSZOLTSet& pipes);
bool AnyProcessFail(const TMMSZOLTSet& pipes);

// The path of MMSZOLT.ini: the directory of the host process's executable
// (/proc/self/exe), or the working directory when that cannot be read.
std::string DefaultIniPath();

}  // namespace mmszolt::config
