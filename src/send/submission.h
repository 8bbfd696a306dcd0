// The submission of one fetched message into the channel's gateway database:
// frames, attachment uploads with their serials, the content document, the
// list row and the send row.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "mmszolt/logsink.h"
#include "send/attachment.h"

namespace mmszolt {
class TMMSFrameItem;
}  // namespace mmszolt

namespace mmszolt::send {

// One pending message as read from a row of the fetch result.
struct TFetchedMessage {
  std::int64_t Serial = 0;
  std::string TaskCode, Mobile, Subject, Priority;
  std::string BeginDate, EndDate;  // YYYY-MM-DD
  std::string BeginHour, EndHour;
  std::string CreateDay;  // yyyymmdd
  std::string Content;    // bytes of b_mmscontent, in the frame markup
};

enum class TSubmitOutcome { Submitted, Failed, NoFrames };

// What one Submit did.
struct TSubmitResult {
  TSubmitOutcome Outcome = TSubmitOutcome::Failed;
  // Where the frame walk stopped; the previous message's for one without frames.
  int FrameIndex = 0;
  // It failed with an error that means a lost gateway connection
  // (db::MeansConnectionLost).
  bool GatewayConnectionLost = false;
  // It failed at the send row's insert, the last step: with a lost
  // connection that row may have been committed all the same.
  bool SendRowFailed = false;
  // The last gateway statement prepared for a failed message, with its
  // values; empty for one that was submitted.
  std::string LastStatement;
};

// Owned by one send worker: owns the blob statements (the uploads, each of
// which gives back its row's serial) and the list and send statements on the
// worker's gateway connection, the attachment list and the document stream; each
// statement is created once and reused. The gateway connection is opened, and
// rebuilt when lost, by the worker.
class TGatewaySubmission {
 public:
  TGatewaySubmission(db::Connection& gateway, TLogSink& log, std::int32_t pipeNO, std::int32_t threadNO);
  ~TGatewaySubmission();
  TGatewaySubmission(const TGatewaySubmission&) = delete;
  TGatewaySubmission& operator=(const TGatewaySubmission&) = delete;

  // Called before the send row is inserted, while the list row runs where
  // the gateway's connection sends a statement before its answer (else just
  // before the list row), with the archive's order for the message (the
  // frame walk's stop index plus one). Not called when the list row cannot
  // be prepared.
  using TBeforeSendRow = std::function<void(int order)>;

  // Errors of the guarded gateway steps are logged and give Failed; any other
  // error passes out.
  TSubmitResult Submit(const TFetchedMessage& message, std::int64_t sendSerial, const config::TMMSZOLTSetItem& settings,
                       const TBeforeSendRow& beforeSendRow = {});

  // Whether the gateway holds a send row of this send serial: after its
  // insert met a lost connection, asked on the fresh one. Throws db::Error.
  bool SendRowExists(std::int64_t sendSerial);

  // The largest attachment file uploaded; a larger one fails its upload.
  void SetAttachmentLimit(std::uint64_t bytes) { AttachmentLimit = bytes; }

  // Reads the attachments of the message's first frame ahead, while the
  // worker waits for a server: its Submit takes them instead of reading them
  // again. Only files up to PrefetchLimit, read without an error, are kept;
  // anything else is read in its turn, as without this. Dropped by the next
  // Submit, whatever message it is for.
  void Prefetch(const TFetchedMessage& message);
  static constexpr std::uint64_t PrefetchLimit = 1024 * 1024;

  const std::vector<std::string>& Attachments() const { return AttachmentList; }
  const std::string& DocumentStream() const { return Stream; }

 private:
  TSubmitOutcome Walk(const TFetchedMessage& message, std::int64_t sendSerial, const config::TMMSZOLTSetItem& settings,
                      const TBeforeSendRow& beforeSendRow);
  enum class TAttachment { Image, Sound };
  // One upload of a frame: the file's bytes, the statement that sends them,
  // and the failure before it could be queued.
  struct TUpload {
    TAttachment Kind = TAttachment::Image;
    std::string Path;
    db::Query* Statement = nullptr;
    std::string Bytes;
    std::string Error;
    bool Queued = false;
    std::size_t Step = 0;
  };
  bool UploadFrame(const TMMSFrameItem& frame);
  bool PrepareUpload(TUpload& upload);
  bool FinishUpload(const TUpload& upload);
  void PrepareListRow(const TFetchedMessage& message, const std::string& serial,
                      const config::TMMSZOLTSetItem& settings);
  void PrepareSendRow(const TFetchedMessage& message, const std::string& serial,
                      const config::TMMSZOLTSetItem& settings);
  // meanwhile: run while the row's insert is on the server.
  template <typename Prepare>
  bool InsertRow(db::Query& row, Prepare prepare, const std::function<void()>& meanwhile);
  std::string UploadFailed(TAttachment kind, const char* error) const;
  std::string SerialFailed(TAttachment kind, const char* error) const;
  void NoteFailure(const std::exception& error);

  db::Connection& Gateway;
  TLogSink& Log;
  std::int32_t PipeNO;
  std::int32_t ThreadNO;
  db::Query BlobQuery;   // the picture's upload
  db::Query SoundQuery;  // the sound's, in the same batch
  db::Query ListQuery;
  db::Query SendQuery;  // bound while the list row runs
  db::Batch Uploads;
  db::Batch ListRow;  // the list row's insert, with what comes before the send row done meanwhile
  std::vector<std::string> AttachmentList;
  std::string Stream;
  int Index = 0;
  std::int64_t BlobSerial = 0;
  const db::Query* Last = nullptr;  // the last statement prepared, still bound
  bool ConnectionLost = false;
  bool SendRowFailed = false;
  std::uint64_t AttachmentLimit = config::DefaultAttachmentLimit;
  // What Prefetch read: for the message of that serial, under that limit,
  // each file's path and bytes.
  struct TPrefetched {
    std::int64_t Serial = 0;
    std::uint64_t Limit = 0;
    std::vector<std::pair<std::string, std::string>> Files;
  };
  TPrefetched Prefetched;
};

}  // namespace mmszolt::send
