// The floor over libpq: the worker's statements on PostgreSQL, each prepared
// once per connection, the procedures called in named notation and the
// attachment bytes sent binary; the serial of an upload comes back from the
// insert itself (the dialect's BlobUploadReturning).
#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/statements.h"
#include "floor.h"

namespace mmszolt::sendbench::pg {

namespace {

// One connection in GBK; statements prepared by name, results checked.
struct TPg {
  PGconn* Conn;
  explicit TPg(const std::string& connStr) {
    const db::ConnectionString s(connStr);
    const std::string host = s.Get("Host"), port = s.Get("Port"), name = s.Get("Database"), user = s.Get("User ID"),
                      password = s.Get("Password");
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), name.c_str(), user.c_str(), password.c_str(), "GBK", nullptr};
    Conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(Conn) != CONNECTION_OK) {
      const std::string error = PQerrorMessage(Conn);
      PQfinish(Conn);
      throw std::runtime_error(error);
    }
  }
  ~TPg() { PQfinish(Conn); }
  TPg(const TPg&) = delete;
  TPg& operator=(const TPg&) = delete;

  using TResult = std::unique_ptr<PGresult, decltype(&PQclear)>;
  TResult Check(PGresult* result) {
    TResult r(result, PQclear);
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(Conn));
    return r;
  }
  void Prepare(const char* name, const std::string& sql) { Check(PQprepare(Conn, name, sql.c_str(), 0, nullptr)); }
  // Text values; binary[i] sends value i as bytes.
  TResult Run(const char* name, const std::vector<std::string>& values, const std::vector<bool>& binary = {}) {
    std::vector<const char*> v;
    std::vector<int> lengths;
    std::vector<int> formats;
    Bind(values, binary, v, lengths, formats);
    return Check(PQexecPrepared(Conn, name, static_cast<int>(v.size()), v.data(), lengths.data(), formats.data(), 0));
  }
  static void Bind(const std::vector<std::string>& values, const std::vector<bool>& binary, std::vector<const char*>& v,
                   std::vector<int>& lengths, std::vector<int>& formats) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      v.push_back(values[i].c_str());
      lengths.push_back(static_cast<int>(values[i].size()));
      formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
  }

  // One prepared statement of a pipeline.
  struct TStep {
    const char* Name;
    std::vector<std::string> Values;
    std::vector<bool> Binary;
  };
  // The steps in pipeline mode, each followed by a sync of its own (each its
  // own transaction, as the plug-in sends them); their results in order.
  std::vector<TResult> Pipeline(const std::vector<TStep>& steps) {
    if (PQenterPipelineMode(Conn) != 1) throw std::runtime_error(PQerrorMessage(Conn));
    for (const TStep& step : steps) {
      std::vector<const char*> v;
      std::vector<int> lengths;
      std::vector<int> formats;
      Bind(step.Values, step.Binary, v, lengths, formats);
      if (PQsendQueryPrepared(Conn, step.Name, static_cast<int>(v.size()), v.data(), lengths.data(), formats.data(),
                              0) != 1 ||
          PQpipelineSync(Conn) != 1)
        throw std::runtime_error(PQerrorMessage(Conn));
    }
    std::vector<TResult> results;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      results.push_back(Check(PQgetResult(Conn)));
      if (PGresult* end = PQgetResult(Conn)) {
        PQclear(end);
        throw std::runtime_error("a pipeline step gave more than one result");
      }
      TResult sync(PQgetResult(Conn), PQclear);
      if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) throw std::runtime_error(PQerrorMessage(Conn));
    }
    if (PQexitPipelineMode(Conn) != 1) throw std::runtime_error(PQerrorMessage(Conn));
    return results;
  }
};

class TPgFloor final : public TFloor {
 public:
  explicit TPgFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    const TStatementTexts& texts = StatementTexts(db::Dialect::PostgreSQL);
    Service.Prepare("fetch",
                    "select * from pkg_sms_send.getunsendsms(p_pipe => $1, p_childpipe => $2, p_clientip => $3, "
                    "p_threadno => $4, p_segment => $5, p_rowcnt => $6, p_mms => $7, p_specifypipe => $8)");
    Service.Prepare("serial", std::string(texts.SendSerial));
    std::string archive = "select * from pkg_sms_send.sendarchive(";
    for (std::size_t i = 0; i < ArchiveNames.size(); ++i)
      archive += (i ? ", " : "") + ArchiveNames[i] + " => $" + std::to_string(i + 1);
    Service.Prepare("archive", archive + ")");
    // The serial comes back from the insert itself.
    std::vector<std::string> blobNames;
    Gateway.Prepare("blob", Dollars(std::string(texts.BlobUploadReturning), blobNames));
    Gateway.Prepare("list", Dollars(std::string(texts.ListInsert), ListNames));
    Gateway.Prepare("send", Dollars(std::string(texts.SendInsert), SendNames));
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    auto rows = Service.Run(
        "fetch", {"42", "1", "127.0.0.1", std::to_string(thread), "0,1,2,", std::to_string(batch), "1", "0"});
    const int serial = PQfnumber(rows.get(), "l_serialno");
    const int mobile = PQfnumber(rows.get(), "c_mobile");
    std::vector<std::pair<std::string, std::string>> out;
    for (int r = 0; r < PQntuples(rows.get()); ++r)
      out.emplace_back(PQgetvalue(rows.get(), r, serial), PQgetvalue(rows.get(), r, mobile));
    return out;
  }
  std::string SendSerial() override { return PQgetvalue(Service.Run("serial", {}).get(), 0, 0); }
  void Upload(const std::string& bytes) override {
    if (PQntuples(Gateway.Run("blob", {bytes}, {true}).get()) != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> values;
    for (const auto& n : ListNames) values.push_back(ListValue(n, sendSerial, document));
    Gateway.Run("list", values);
  }
  void Send(const std::string& sendSerial, const std::string& mobile) override {
    std::vector<std::string> values;
    for (const auto& n : SendNames) values.push_back(SendValue(n, sendSerial, mobile));
    Gateway.Run("send", values);
  }
  void Archive(const std::string& serial, const std::string& sendSerial) override {
    Service.Run("archive", ArchiveValues(serial, sendSerial));
  }
  void UploadBoth(const std::string& picture, const std::string& sound) override {
    for (const auto& r : Gateway.Pipeline({{"blob", {picture}, {true}}, {"blob", {sound}, {true}}}))
      if (PQntuples(r.get()) != 1) throw std::runtime_error("no blob serial");
  }
  std::string ArchiveAndSerial(const std::string& serial, const std::string& sendSerial) override {
    const auto results = Service.Pipeline({{"archive", ArchiveValues(serial, sendSerial), {}}, {"serial", {}, {}}});
    return PQgetvalue(results[1].get(), 0, 0);
  }

 private:
  TPg Service;
  TPg Gateway;
  std::vector<std::string> ListNames;
  std::vector<std::string> SendNames;
};

constexpr const char* CountSql = "select count(*) from t_mms_sendarchive";

// The archive count prepared; the submitted count, asked once a run, as text.
class TPgCounter final : public TCounter {
 public:
  explicit TPgCounter(const test::TTestWorld& world) : Pg(world.Service) { Pg.Prepare("count", CountSql); }
  std::int64_t Archived() override { return std::stoll(PQgetvalue(Pg.Run("count", {}).get(), 0, 0)); }
  std::int64_t Submitted() override {
    const std::string sql = std::string(CountSql) + " where c_spstatus = '0'";
    return std::stoll(PQgetvalue(Pg.Check(PQexec(Pg.Conn, sql.c_str())).get(), 0, 0));
  }

 private:
  TPg Pg;
};

}  // namespace

std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world) { return std::make_unique<TPgFloor>(world); }

std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world) { return std::make_unique<TPgCounter>(world); }

void Fill(const test::TTestWorld& world, int count, const std::string& content) {
  TPg pg(world.Service);
  pg.Prepare("fill", std::string(FillColumns) +
                         "select 1, 0, 0, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', '1', '2026-12-01', "
                         "'2026-12-31', 8, 22, '2012-06-28 10:20:30', $1::bytea from generate_series(1, $2::int) g");
  pg.Run("fill", {content, std::to_string(count)}, {true, false});
}

}  // namespace mmszolt::sendbench::pg
