/*
 * Moves channel settings between the INI file, an editable list and read-only copies for worker
 * threads. Load fills Pipes from the channel sections and reads the plug-in-wide limits; Save
 * writes Pipes back under renumbered sections. Both finish in Publish, which copies the channels
 * into snapshots and then raises a counter. Readers on other threads compare that counter and
 * fetch snapshots, so they need not touch Pipes, which has no lock.
 */
#include "config/config.h"

#include <stdexcept>
#include <utility>

#include "common/text.h"
#include "config/encrypt.h"
#include "config/ini.h"
#include "mmszolt/format.h"
#include "mmszolt/pluginlib.h"
#include "platform/platform.h"

namespace mmszolt::config {

// Publish builds its snapshots through this copy, so a new field must be added here as well as in
// Load and Save; otherwise workers would see only its default.
void TMMSZOLTSetItem::Assign(const TMMSZOLTSetItem* source) {
  if (source == nullptr || source == this) return;
  PipeNO = source->PipeNO;
  PipeName = source->PipeName;
  Version = source->Version;
  ConnStr = source->ConnStr;
  UseSend = source->UseSend;
  ProcessFail = source->ProcessFail;
  SendThreadCnt = source->SendThreadCnt;
  SendMobile = source->SendMobile;
  SendUnicome = source->SendUnicome;
  SendTelecom = source->SendTelecom;
  ScanSendSep = source->ScanSendSep;
  QueueLength = source->QueueLength;
  FetchCnt = source->FetchCnt;
  SpecialCode = source->SpecialCode;
  ValidDay = source->ValidDay;
  SpStatus = source->SpStatus;
}

// Each item has its own heap allocation, so the returned pointer survives growth of the vector and
// ends only with Delete, Clear or the set itself.
TMMSZOLTSetItem* TMMSZOLTSet::Add() { return Items.emplace_back(std::make_unique<TMMSZOLTSetItem>()).get(); }

TMMSZOLTSetItem* TMMSZOLTSet::GetItem(std::size_t index) const { return Items.at(index).get(); }

TMMSZOLTSetItem* TMMSZOLTSet::FindByPipeNO(std::int32_t pipeNO) const {
  for (const auto& item : Items)
    if (item->PipeNO == pipeNO) return item.get();
  return nullptr;
}

// Later channels move down one position. The configuration's Sections list is not touched, so its
// positions match Pipes again only after the next Save or Load.
void TMMSZOLTSet::Delete(std::size_t index) {
  if (index >= Items.size()) throw std::out_of_range(Format("channel position %zu out of range", index));
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
}

// Load runs in the body because it needs IniFile and also the lock, map and atomics, which are
// declared after it and are all constructed by then.
TMMSZOLTConfig::TMMSZOLTConfig(std::string iniPath) : IniFile(std::make_unique<TIniFile>(std::move(iniPath))) {
  Load();
}

// Defined here, where config/ini.h is included, because destroying the unique_ptr needs the
// complete TIniFile type, which the header only declares.
TMMSZOLTConfig::~TMMSZOLTConfig() = default;

void TMMSZOLTConfig::Load() {
  // Destroys the old items, so pointers obtained from Pipes before a Load must not be used after
  // it.
  Pipes.Clear();
  Sections.clear();
  LoadProblem.clear();
  try {
    IniFile->Read();
  } catch (const TIniError& e) {
    IniFile->Clear();  // an unreadable file reads as a missing one
    LoadProblem = Format("%s，没有读到任何通道", e.what());
  }
  bool anyChannel = false;
  for (const std::string& s : IniFile->ReadSections()) anyChannel = anyChannel || IsPipeSection(s);
  // A file with bytes but no channel section is most likely not what the
  // operator meant to put there.
  if (LoadProblem.empty() && !anyChannel && !IniFile->Text().empty())
    LoadProblem = Format("配置文件 %s 中没有通道配置节(PipeSet)", IniFile->FileName().c_str());
  const TIniFile& ini = *IniFile;
  const std::vector<std::string> sections = ini.ReadSections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::string& s = sections[i];
    if (!IsPipeSection(s)) continue;
    Sections.push_back(s);
    TMMSZOLTSetItem& item = *Pipes.Add();
    // The fallback number counts all sections, not just channels: with Limits first and PipeSet1
    // second, a PipeSet1 without PipeNO becomes channel 2.
    item.PipeNO = ini.ReadInteger(s, "PipeNO", static_cast<std::int32_t>(i + 1));
    item.PipeName = ini.ReadString(s, "PipeName", "");
    // Keeps the low eight bits: 257 is read as 1 and -1 as 255.
    item.Version = static_cast<std::uint8_t>(ini.ReadInteger(s, "Version", 0) & 0xFF);
    item.ConnStr = TEncrypt::Load(ini.ReadString(s, "ConnStr", ""));
    item.UseSend = ini.ReadBool(s, "UseSend", false);
    item.ProcessFail = ini.ReadBool(s, "ProcessFail", false);
    item.SendThreadCnt = ini.ReadInteger(s, "SendThreadCnt", TChannelDefaults::SendThreadCnt);
    item.SendMobile = ini.ReadBool(s, "SendMobile", TChannelDefaults::SendToCarriers);
    item.SendUnicome = ini.ReadBool(s, "SendUnicome", TChannelDefaults::SendToCarriers);
    item.SendTelecom = ini.ReadBool(s, "SendTelecom", TChannelDefaults::SendToCarriers);
    item.ScanSendSep = ini.ReadInteger(s, "ScanSendSep", TChannelDefaults::ScanSendSep);
    item.QueueLength = ini.ReadInteger(s, "QueueLength", TChannelDefaults::QueueLength);
    item.FetchCnt = ini.ReadInteger(s, "FetchCnt", TChannelDefaults::FetchCnt);
    item.SpecialCode = ini.ReadString(s, "SpecialCode", "");
    item.ValidDay = ini.ReadInteger(s, "ValidDay", TChannelDefaults::ValidDay);
    item.SpStatus = ini.ReadBool(s, "SpStatus", false);
  }
  const std::int32_t limitMB = ini.ReadInteger(LimitsSection, AttachmentLimitKey, 0);
  // Widening before multiplying matters: 4096 MiB is 4294967296 bytes, one more than 32 bits can
  // hold. Testing for a positive value first keeps a negative one from turning into a huge limit.
  Limit = limitMB > 0 ? static_cast<std::uint64_t>(limitMB) * 1024 * 1024 : DefaultAttachmentLimit;
  SyncJournal = ini.ReadInteger(LimitsSection, JournalSyncKey, 0) == 1;
  UseJournal = ini.ReadInteger(LimitsSection, JournalKey, 1) != 0;
  // Comes after the limits are stored, so a reader that sees the new generation also sees limits
  // at least as new.
  Publish();
}

std::string TMMSZOLTConfig::TakeLoadProblem() { return std::exchange(LoadProblem, std::string()); }

// Sections and the snapshots change only after UpdateFile returns, so an exception before that
// leaves both as they were.
void TMMSZOLTConfig::Save() {
  TIniFile& ini = *IniFile;
  ini.Read();  // the file as it is now: its other sections stay
  for (const std::string& s : ini.ReadSections())
    if (IsPipeSection(s)) ini.EraseSection(s);
  const auto number = [](std::int32_t value) { return std::to_string(value); };
  const auto flag = [](bool value) { return value ? "1" : "0"; };
  for (std::size_t i = 0; i < Pipes.Count(); ++i) {
    const TMMSZOLTSetItem& item = *Pipes.GetItem(i);
    // Named by position, not by PipeNO: if the second channel was read from PipeSet7, it is
    // written as PipeSet2 and its PipeNO stays the same.
    const std::string s = Format("PipeSet%zu", i + 1);
    ini.WriteString(s, "PipeNO", number(item.PipeNO));
    ini.WriteString(s, "PipeName", item.PipeName);
    ini.WriteString(s, "Version", number(item.Version));
    ini.WriteString(s, "ConnStr", TEncrypt::Store(item.ConnStr));
    ini.WriteString(s, "UseSend", flag(item.UseSend));
    ini.WriteString(s, "ProcessFail", flag(item.ProcessFail));
    ini.WriteString(s, "SendThreadCnt", number(item.SendThreadCnt));
    ini.WriteString(s, "SendMobile", flag(item.SendMobile));
    ini.WriteString(s, "SendUnicome", flag(item.SendUnicome));
    ini.WriteString(s, "SendTelecom", flag(item.SendTelecom));
    ini.WriteString(s, "QueueLength", number(item.QueueLength));
    ini.WriteString(s, "FetchCnt", number(item.FetchCnt));
    ini.WriteString(s, "ScanSendSep", number(item.ScanSendSep));
    ini.WriteString(s, "SpecialCode", item.SpecialCode);
    ini.WriteString(s, "ValidDay", number(item.ValidDay));
    ini.WriteString(s, "SpStatus", flag(item.SpStatus));
  }
  ini.UpdateFile();
  Sections.clear();
  for (std::size_t i = 0; i < Pipes.Count(); ++i) Sections.push_back(Format("PipeSet%zu", i + 1));
  Publish();
}

// The shared pointer is copied under the lock, so the caller's settings stay alive and unchanged
// even if Publish replaces the map entry right afterwards.
TChannelSnapshot TMMSZOLTConfig::Snapshot(std::int32_t pipeNO) const {
  std::lock_guard lock(SnapshotLock);
  const auto found = Snapshots.find(pipeNO);
  return found == Snapshots.end() ? nullptr : found->second;
}

void TMMSZOLTConfig::Publish() {
  // Copies are made outside the lock; only the swap of the pointers is inside.
  std::map<std::int32_t, TChannelSnapshot> fresh;
  for (std::size_t i = 0; i < Pipes.Count(); ++i) {
    const TMMSZOLTSetItem* item = Pipes.GetItem(i);
    if (fresh.contains(item->PipeNO)) continue;  // the first with a number is the one FindByPipeNO gives
    auto copy = std::make_shared<TMMSZOLTSetItem>();
    copy->Assign(item);
    fresh.emplace(item->PipeNO, std::move(copy));
  }
  std::lock_guard lock(SnapshotLock);
  // Merges into the map instead of replacing it, which is how a deleted channel keeps its last
  // snapshot.
  for (auto& [pipeNO, snapshot] : fresh) Snapshots[pipeNO] = std::move(snapshot);
  // The release pairs with the acquire in Generation: whoever reads the raised count finds these
  // snapshots, or newer ones, in the map.
  Published.fetch_add(1, std::memory_order_release);
}

// Whatever follows the prefix is not checked: "PipeSet" alone and "pipeset12" both count as
// channels, and Save erases every section accepted here before writing its own.
bool IsPipeSection(std::string_view name) { return name.size() >= 7 && SameText(name.substr(0, 7), "PipeSet"); }

std::string GetPipeList(const TMMSZOLTSet& pipes) {
  std::string text;
  for (std::size_t i = 0; i < pipes.Count(); ++i) {
    const TMMSZOLTSetItem& item = *pipes.GetItem(i);
    if (!text.empty()) text += ';';
    std::string name;
    // Dropping single bytes cannot split a GBK character, whose second byte is 0x40 or higher,
    // above both separators. Channels 1 "A,B" and 2 "C" give "1,AB;2,C".
    for (char c : item.PipeName)
      if (c != ',' && c != ';') name += c;
    text += std::to_string(item.PipeNO);
    text += ',';
    text += name;
  }
  return text;
}

bool AnyUseSend(const TMMSZOLTSet& pipes) {
  for (std::size_t i = 0; i < pipes.Count(); ++i)
    if (pipes.GetItem(i)->UseSend) return true;
  return false;
}

bool AnyProcessFail(const TMMSZOLTSet& pipes) {
  for (std::size_t i = 0; i < pipes.Count(); ++i)
    if (pipes.GetItem(i)->ProcessFail) return true;
  return false;
}

std::string DefaultIniPath() { return ExecutableDir() + platform::PathSeparator + "MMSZOLT.ini"; }

}  // namespace mmszolt::config
