#include "send/submission.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "common/frames.h"
#include "common/stringmgr.h"
#include "common/text.h"
#include "db/statements.h"
#include "mmszolt/format.h"
#include "send/attachment.h"
#include "send/document.h"

namespace mmszolt::send {
namespace {

// At most this many frames of a message are walked; later ones are ignored.
constexpr int MaxFrames = 20;

// Throws on text that ParseInteger rejects, so that Upload's catch treats an unreadable serial
// like a database error while reading it.
std::int64_t ToInt64(const std::string& text) {
  const std::optional<std::int64_t> value = ParseInteger(text);
  if (!value) throw std::runtime_error(Format("'%s' is not a valid integer value", text.c_str()));
  return *value;
}

}  // namespace

TGatewaySubmission::TGatewaySubmission(db::Connection& gateway, TLogSink& log, std::int32_t pipeNO,
                                       std::int32_t threadNO)
    : Gateway(gateway),
      Log(log),
      PipeNO(pipeNO),
      ThreadNO(threadNO),
      BlobQuery(gateway),
      SoundQuery(gateway),
      ListQuery(gateway),
      SendQuery(gateway),
      Uploads(gateway),
      ListRow(gateway) {}

TGatewaySubmission::~TGatewaySubmission() = default;

// Used both for a file that could not be read and for an insert that failed; the error text tells
// them apart.
std::string TGatewaySubmission::UploadFailed(TAttachment kind, const char* error) const {
  return kind == TAttachment::Image
             ? Format("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件图片出错：%s", PipeNO, ThreadNO, error)
             : Format("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件声音出错：%s", PipeNO, ThreadNO, error);
}

std::string TGatewaySubmission::SerialFailed(TAttachment kind, const char* error) const {
  return kind == TAttachment::Image
             ? Format("ZOLT彩信通道%d发送线程%d发送短信出错，获取附件图片序号出错：%s", PipeNO, ThreadNO, error)
             : Format("ZOLT彩信通道%d发送线程%d发送短信出错，获取附件声音序号出错：%s", PipeNO, ThreadNO, error);
}

void TGatewaySubmission::NoteFailure(const std::exception& error) {
  if (db::MeansConnectionLost(error)) ConnectionLost = true;
}

// Each file is read first, before any statement is sent for it. The upload
// itself gives back the serial the gateway gave its row (insert ... returning),
// so no other writer of the gateway, in this process or another, can come
// between them. The uploads of one frame do not wait for each other: they go
// as one batch (one wait on PostgreSQL), and each outcome is then taken in
// the frame's order, as if each had run alone. A failed upload has no serial
// to read: the blob serial keeps its previous value, as after a failed
// read-back, and the message fails; the read-back message is logged when the
// insert ran but gave no readable serial.
bool TGatewaySubmission::PrepareUpload(TUpload& upload) {
  try {
    const auto ahead = std::find_if(Prefetched.Files.begin(), Prefetched.Files.end(),
                                    [&](const auto& file) { return file.first == upload.Path; });
    if (ahead != Prefetched.Files.end()) {
      upload.Bytes = std::move(ahead->second);
      Prefetched.Files.erase(ahead);
    } else {
      upload.Bytes = ReadAttachmentFile(upload.Path, AttachmentLimit);
    }
  } catch (const std::exception& e) {
    upload.Error = e.what();
    return false;
  }
  try {
    const bool oracle = Gateway.GetDialect() == db::Dialect::Oracle;
    db::Query& query = *upload.Statement;
    query.Close();
    query.SetSQL(StatementTexts(Gateway.GetDialect()).BlobUploadReturning);
    query.SetBytes("bContent", std::move(upload.Bytes));
    // Oracle returns the serial into an output bind, the others as a row.
    if (oracle) query.SetOutput("out", 20);
    Last = &query;
  } catch (const std::exception& e) {
    NoteFailure(e);
    upload.Error = e.what();
    return false;
  }
  return true;
}

bool TGatewaySubmission::FinishUpload(const TUpload& upload) {
  if (!upload.Queued) {
    Log.LogInfo(UploadFailed(upload.Kind, upload.Error.c_str()));
    return false;
  }
  try {
    Uploads.Rethrow(upload.Step);
  } catch (const std::exception& e) {
    NoteFailure(e);
    Log.LogInfo(UploadFailed(upload.Kind, e.what()));
    return false;
  }
  try {
    const db::Query& query = *upload.Statement;
    BlobSerial = ToInt64(Gateway.GetDialect() == db::Dialect::Oracle ? query.OutputText("out").value_or(std::string())
                                                                     : query.FieldByIndex(0).AsString());
  } catch (const std::exception& e) {
    NoteFailure(e);
    Log.LogInfo(SerialFailed(upload.Kind, e.what()));
    return false;
  }
  return true;
}

void TGatewaySubmission::Prefetch(const TFetchedMessage& message) {
  Prefetched = {message.Serial, AttachmentLimit, {}};
  try {
    const auto frames = TSmsMgr::CreateMMSFrame(message.Content);
    if (frames->Count() == 0) return;
    const TMMSFrameItem& first = frames->Items(0);
    for (const std::string_view path : {first.Image, first.Sound}) {
      if (path.empty()) continue;
      std::string name(path);
      std::string bytes = ReadAttachmentFile(name, std::min(AttachmentLimit, PrefetchLimit));
      Prefetched.Files.emplace_back(std::move(name), std::move(bytes));
    }
  } catch (const std::exception&) {
    // what could not be read ahead is read in its turn, where its error is met
  }
}

// The frame's picture and sound, uploaded together; false when either failed.
bool TGatewaySubmission::UploadFrame(const TMMSFrameItem& frame) {
  TUpload uploads[2];
  uploads[0].Kind = TAttachment::Image;
  uploads[0].Path = frame.Image;
  uploads[0].Statement = &BlobQuery;
  uploads[1].Kind = TAttachment::Sound;
  uploads[1].Path = frame.Sound;
  uploads[1].Statement = &SoundQuery;
  for (TUpload& upload : uploads) {
    if (upload.Path.empty()) continue;
    upload.Queued = PrepareUpload(upload);
    if (upload.Queued) upload.Step = Uploads.Add(*upload.Statement);
  }
  Uploads.Run();
  bool ok = true;
  for (const TUpload& upload : uploads) {
    if (upload.Path.empty()) continue;
    ok = FinishUpload(upload) && ok;
    AttachmentList.push_back(upload.Kind == TAttachment::Image ? ImageEntry(Index, BlobSerial, frame.Image)
                                                               : SoundEntry(Index, BlobSerial, frame.Sound));
  }
  return ok;
}

void TGatewaySubmission::PrepareListRow(const TFetchedMessage& message, const std::string& serial,
                                        const config::TMMSZOLTSetItem& settings) {
  const TStatementTexts& texts = StatementTexts(Gateway.GetDialect());
  ListQuery.Close();
  ListQuery.SetSQL(settings.SpStatus ? texts.ListInsertPad4 : texts.ListInsert);
  ListQuery.SetText("SerialNo", serial);
  ListQuery.SetText("Expiretime", ListExpireTime(message.EndDate));
  ListQuery.SetText("Title", message.Subject);
  ListQuery.SetText("McontentType", "application/vnd.wap.multipart.related");
  ListQuery.SetText("ContentType", "text/plain");
  ListQuery.SetText("LargeContent", Stream);
  ListQuery.SetText("Pad3", settings.SpecialCode);
  if (settings.SpStatus) ListQuery.SetText("Pad4", serial);
}

void TGatewaySubmission::PrepareSendRow(const TFetchedMessage& message, const std::string& serial,
                                        const config::TMMSZOLTSetItem& settings) {
  const TStatementTexts& texts = StatementTexts(Gateway.GetDialect());
  SendQuery.Close();
  SendQuery.SetSQL(settings.SpStatus ? texts.SendInsertPad4 : texts.SendInsert);
  SendQuery.SetText("ServiceID", message.TaskCode);
  SendQuery.SetText("SMContent", "MMS:" + serial);
  SendQuery.SetText("SendTarget", message.Mobile);
  SendQuery.SetText("Priority", message.Priority);
  SendQuery.SetText("RcompleteTimeBegin", message.BeginDate);
  SendQuery.SetText("RcompleteTimeEnd", message.EndDate);
  SendQuery.SetText("RcompleteHourBegin", message.BeginHour);
  SendQuery.SetText("RcompleteHourEnd", message.EndHour);
  SendQuery.SetInteger("Roadby", 1);
  SendQuery.SetText("SendTargetDesc", "SMCS|" + message.CreateDay + "||||");
  SendQuery.SetText("feevalue", "0");
  if (settings.SpStatus) SendQuery.SetText("Pad4", serial);
  SendQuery.SetText("Pad3", settings.SpecialCode);
}

// Prepares and runs one insert; a failure is logged with the statement and
// its values.
template <typename Prepare>
bool TGatewaySubmission::InsertRow(db::Query& row, Prepare prepare, const std::function<void()>& meanwhile) {
  try {
    prepare();
    Last = &row;
    if (!meanwhile) {
      row.Execute();
      return true;
    }
    ListRow.Add(row);
    ListRow.Run(meanwhile);
    ListRow.Rethrow(0);
    row.Close();  // as after Execute
    return true;
  } catch (const std::exception& e) {
    NoteFailure(e);
    Log.LogError(Format("ZOLT彩信通道%d发送线程%d发送短信出错：%s", PipeNO, ThreadNO, e.what()));
    Log.LogToFile(row.Describe());
    return false;
  }
}

TSubmitResult TGatewaySubmission::Submit(const TFetchedMessage& message, std::int64_t sendSerial,
                                         const config::TMMSZOLTSetItem& settings, const TBeforeSendRow& beforeSendRow) {
  Last = nullptr;
  ConnectionLost = false;
  SendRowFailed = false;
  // What was read ahead for another message, or under another limit, is not used.
  if (Prefetched.Serial != message.Serial || Prefetched.Limit != AttachmentLimit) Prefetched.Files.clear();
  const TSubmitOutcome outcome = Walk(message, sendSerial, settings, beforeSendRow);
  Prefetched.Files.clear();
  // Only a failed message is logged with its last statement: a submitted one
  // is not described at all.
  std::string last = outcome == TSubmitOutcome::Failed && Last != nullptr ? Last->Describe() : std::string();
  return {outcome, Index, ConnectionLost, SendRowFailed, std::move(last)};
}

bool TGatewaySubmission::SendRowExists(std::int64_t sendSerial) {
  ListQuery.Close();
  ListQuery.SetSQL(StatementTexts(Gateway.GetDialect()).SendRowCount);
  ListQuery.SetText("SMContent", "MMS:" + std::to_string(sendSerial));
  ListQuery.Open();
  const bool exists = !ListQuery.Eof() && ListQuery.FieldByIndex(0).AsInteger() > 0;
  ListQuery.Close();
  return exists;
}

TSubmitOutcome TGatewaySubmission::Walk(const TFetchedMessage& message, std::int64_t sendSerial,
                                        const config::TMMSZOLTSetItem& settings, const TBeforeSendRow& beforeSendRow) {
  const auto frames = TSmsMgr::CreateMMSFrame(message.Content);
  if (frames->Count() == 0) return TSubmitOutcome::NoFrames;

  bool ok = true;
  AttachmentList.clear();
  for (Index = 0; static_cast<std::size_t>(Index) < frames->Count(); ++Index) {
    if (Index >= MaxFrames || !ok) break;
    const TMMSFrameItem& frame = frames->Items(static_cast<std::size_t>(Index));
    ok = UploadFrame(frame) && ok;
    if (!frame.Text.empty()) AttachmentList.push_back(TextEntry(Index, frame.Text));
  }

  const std::string serial = std::to_string(sendSerial);
  if (ok) {
    try {
      Stream.clear();
      Stream = StoredForm(BuildContentDocument(serial, AttachmentList));
    } catch (const std::exception& e) {
      ok = false;
      const std::string text =
          Format("ZOLT彩信通道%d发送线程%d将数据写入到内存流中出错：%s", PipeNO, ThreadNO, e.what());
      Log.LogError(text);
      Log.LogToFile(text);
    }
    // What comes before the send row is done while the list row runs: the
    // send row is bound (what that meets is the send row's failure, met when
    // it would run), and the hook called.
    const int order = Index + 1;
    std::exception_ptr sendRowBinding;
    const std::function<void()> listed = [&] {
      if (!ok) return;
      try {
        PrepareSendRow(message, serial, settings);
      } catch (...) {
        sendRowBinding = std::current_exception();
      }
      if (beforeSendRow) beforeSendRow(order);
    };
    const auto prepareList = [&] { PrepareListRow(message, serial, settings); };
    const auto sendRowBound = [&] {
      if (sendRowBinding) std::rethrow_exception(sendRowBinding);
    };
    ok = InsertRow(ListQuery, prepareList, listed) && ok;
    if (ok) {
      ok = InsertRow(SendQuery, sendRowBound, {});
      SendRowFailed = !ok;
    }
  }
  return ok ? TSubmitOutcome::Submitted : TSubmitOutcome::Failed;
}

}  // namespace mmszolt::send
