// The HTTP side (cpp-httplib) and the sampler thread that keeps the throughput
// samples and the queue depth, read on the module's own service connection.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "db/db.h"
#include "status/status.h"

namespace mmszolt::status {

namespace {

using namespace std::chrono_literals;

constexpr auto SamplePause = 2s;          // throughput samples
constexpr int QueueEverySamples = 3;      // the queue at most every 6 s
constexpr std::size_t HistorySize = 151;  // five minutes of samples

// The same text on every shipped service schema: the queue's rows by
// channel and state, and the messages given up.
constexpr const char* QueueSql =
    "select l_childpipe as pipe, "
    "sum(case when l_state = 0 and d_nextsend is null then 1 else 0 end) as pending, "
    "sum(case when l_state = 1 then 1 else 0 end) as held, "
    "sum(case when l_state = 0 and d_nextsend is not null then 1 else 0 end) as resend "
    "from t_mms_send group by l_childpipe";
constexpr const char* GivenUpSql =
    "select l_childpipe as pipe, count(*) as given_up from t_mms_sendarchive where c_spstatus = '2' "
    "group by l_childpipe";

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct TStatusServer::TImpl {
  httplib::Server Http;
  int BoundPort = 0;
  std::string ServiceShown;
  std::string Version;
  db::Connection Service;  // the status module's own, used by the sampler thread only

  std::mutex Lock;  // the cache below; held only to copy in or out
  std::condition_variable Wake;
  bool Stopping = false;
  std::vector<TSample> History;
  std::map<std::int32_t, TQueueDepth> Queue;
  std::int64_t QueueTime = 0;
  std::string QueueError;

  std::thread Listener;
  std::thread Sampler;

  TFacts Facts() {
    std::vector<TSample> history;
    std::map<std::int32_t, TQueueDepth> queue;
    TFacts facts;
    {
      std::lock_guard<std::mutex> guard(Lock);
      history = History;
      queue = Queue;
      facts.QueueTime = QueueTime;
      facts.QueueError = QueueError;
    }
    TFacts collected = CollectFacts(Board(), queue, history);
    collected.QueueTime = facts.QueueTime;
    collected.QueueError = facts.QueueError;
    collected.Version = Version;
    collected.Service = ServiceShown;
    return collected;
  }

  std::map<std::int32_t, TQueueDepth> ReadQueue() {
    if (!Service.Connected()) Service.Open();
    std::map<std::int32_t, TQueueDepth> depth;
    db::Query query(Service);
    query.SetSQL(QueueSql);
    query.Open();
    for (; !query.Eof(); query.Next()) {
      TQueueDepth& d = depth[static_cast<std::int32_t>(query.FieldByName("pipe").AsInteger())];
      d.Pending = query.FieldByName("pending").AsInteger();
      d.Held = query.FieldByName("held").AsInteger();
      d.Resend = query.FieldByName("resend").AsInteger();
    }
    query.SetSQL(GivenUpSql);
    query.Open();
    for (; !query.Eof(); query.Next())
      depth[static_cast<std::int32_t>(query.FieldByName("pipe").AsInteger())].GivenUp =
          query.FieldByName("given_up").AsInteger();
    // A channel without a row has an empty queue.
    for (const auto& channel : Board().Channels()) depth[channel.PipeNO];
    return depth;
  }

  void Sample() {
    for (int round = 0;; ++round) {
      TSample sample = TakeSample(Board());
      std::optional<std::map<std::int32_t, TQueueDepth>> queue;
      std::string error;
      if (round % QueueEverySamples == 0) {
        try {
          queue = ReadQueue();
        } catch (const std::exception& e) {
          error = e.what();
          Service.Close();  // opened afresh next time
        }
      }
      std::unique_lock<std::mutex> lock(Lock);
      History.push_back(std::move(sample));
      if (History.size() > HistorySize) History.erase(History.begin());
      if (queue) {
        Queue = std::move(*queue);
        QueueTime = NowSeconds();
        QueueError.clear();
      } else if (!error.empty()) {
        QueueError = error;  // the layer's messages never hold a password
      }
      if (Wake.wait_for(lock, SamplePause, [this] { return Stopping; })) return;
    }
  }
};

TStatusServer::TStatusServer(const TListenAddress& address, std::string serviceConnStr, std::string version)
    : Impl(std::make_unique<TImpl>()) {
  TImpl& impl = *Impl;
  impl.ServiceShown = db::WithoutPassword(serviceConnStr);
  impl.Version = std::move(version);
  impl.Service.SetConnectionString(std::move(serviceConnStr));
  // Two answering threads are plenty for a page, a scraper and a person.
  impl.Http.new_task_queue = [] { return new httplib::ThreadPool(2); };
  impl.Http.Get("/metrics", [&impl](const httplib::Request&, httplib::Response& response) {
    response.set_content(MetricsText(impl.Facts()), "text/plain; version=0.0.4; charset=utf-8");
  });
  impl.Http.Get("/status", [&impl](const httplib::Request&, httplib::Response& response) {
    response.set_content(StatusJson(impl.Facts()), "application/json");
  });
  impl.Http.Get("/", [&impl](const httplib::Request&, httplib::Response& response) {
    response.set_content(StatusPage(impl.Facts()), "text/html; charset=utf-8");
  });
  if (address.Port == 0) {
    impl.BoundPort = impl.Http.bind_to_any_port(address.Host);
  } else if (impl.Http.bind_to_port(address.Host, address.Port)) {
    impl.BoundPort = address.Port;
  } else {
    impl.BoundPort = -1;
  }
  if (impl.BoundPort <= 0)
    throw std::runtime_error("the status page cannot listen on " + address.Host + ":" + std::to_string(address.Port));
  impl.Listener = std::thread([&impl] { impl.Http.listen_after_bind(); });
  // A stop before the listener runs would be lost, and its join would wait for ever.
  for (int i = 0; i < 5000 && !impl.Http.is_running(); ++i) std::this_thread::sleep_for(1ms);
  impl.Sampler = std::thread([&impl] { impl.Sample(); });
}

TStatusServer::~TStatusServer() {
  {
    std::lock_guard<std::mutex> guard(Impl->Lock);
    Impl->Stopping = true;
  }
  Impl->Wake.notify_all();
  Impl->Http.stop();
  if (Impl->Listener.joinable()) Impl->Listener.join();
  if (Impl->Sampler.joinable()) Impl->Sampler.join();
}

int TStatusServer::Port() const { return Impl->BoundPort; }

}  // namespace mmszolt::status
