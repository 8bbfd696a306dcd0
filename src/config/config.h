// Channel settings and the configuration store bound to MMSZOLT.ini.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mmszolt::config {

class TIniFile;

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

using TChannelSnapshot = std::shared_ptr<const TMMSZOLTSetItem>;

// The owned collection of channels, in the order they were added.
class TMMSZOLTSet {
 public:
  TMMSZOLTSetItem* Add();
  TMMSZOLTSetItem* GetItem(std::size_t index) const;
  TMMSZOLTSetItem* FindByPipeNO(std::int32_t pipeNO) const;
  std::size_t Count() const { return Items.size(); }
  void Clear() { Items.clear(); }
  void Delete(std::size_t index);

 private:
  std::vector<std::unique_ptr<TMMSZOLTSetItem>> Items;
};

class TMMSZOLTConfig {
 public:
  // Binds IniFile to the given path and loads it.
  explicit TMMSZOLTConfig(std::string iniPath);
  ~TMMSZOLTConfig();

  TMMSZOLTSet Pipes;
  std::unique_ptr<TIniFile> IniFile;

  void Load();
  void Save();

  // Settings that running workers read from their own threads: an immutable
  // snapshot of the channel with this number (the first in collection order),
  // republished by every Load and Save. Null when no channel with that number
  // has ever been published; a channel deleted later keeps its last snapshot.
  TChannelSnapshot Snapshot(std::int32_t pipeNO) const;

 private:
  void Publish();
  mutable std::mutex SnapshotLock;
  std::map<std::int32_t, TChannelSnapshot> Snapshots;
};

// The path of MMSZOLT.ini: the directory of the host process's executable.
std::string DefaultIniPath();

}  // namespace mmszolt::config
