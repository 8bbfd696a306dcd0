// The host context: the host's own record that it hands to the plug-in's start
// exports, CheckMMSZOLTVersion and MMSZOLTSet. Host and plug-in are built against
// this one declaration, so the plug-in finds the members where the host put them.
//
// Layout: the structs below in the order declared, with C++ types inside
// (std::string in TLogSink, and the abstract THostConnection of
// mmszolt/hostconnection.h, whose virtual calls and std::string arguments
// cross). Such a boundary holds only when host and plug-in are built by one
// compiler with one standard library and the same sources of the log sink
// (mmszolt/logsink.h): a host written elsewhere builds against those and
// implements THostConnection over its own database access. Everything else
// crossing is C: the 17 extern "C" exports of mmszolt/exports.h,
// NUL-terminated GBK texts, 32-bit counts, one-byte booleans.
//
// Ownership: the host context and everything reached through it belong to the
// host. The plug-in keeps a reference to the context (never a copy) inside both
// thread groups and every worker, frees and replaces nothing in it, and changes
// nothing except through the log sink's operations. The host keeps the record
// and all it reaches alive and unchanged from a start call until the matching
// free call has returned (or, when it never frees them, until it has unloaded
// the library or the process has ended: the library's teardown stops and joins
// its workers), and for CheckMMSZOLTVersion and MMSZOLTSet until the call
// returns. None of the references is checked for being absent.
//
// Threads: the host calls every export from one thread at a time (its own
// main thread in practice), never two at once, with one exception: while
// StartMMSZOLTSendThread or StartSPMMSZOLTReceiveThread runs (a second per
// worker or channel), StopMMSZOLTSendThread and EndSPMMSZOLTReceiveThread
// (to stop a start-up that a signal has ended: the start then makes no more
// workers) and the three count exports may be called from another thread.
// The plug-in's workers, on threads of their own, call only the log sink's
// LogError, LogInfo and LogToFile (safe from any thread) and read the
// connection string of the service connection; the version check alone runs
// a call on the host's connection, on the host's calling thread. The host
// drains the log sink's display queue on its own thread whenever it likes.
#pragma once

#include "mmszolt/hostconnection.h"
#include "mmszolt/logsink.h"

namespace mmszolt {

// The host's user record; the plug-in reads only its first field.
struct TUserRecord {
  const char* UserName = nullptr;  // NUL-terminated GBK text; null means empty
};

// The host's data module.
struct TdmCall {
  THostConnection* conn = nullptr;  // the host's open connection to the service database
  void* skinList = nullptr;         // the host's skin list; no meaning on this platform
};

// Members in the order the host declares them.
struct THostContext {
  TUserRecord* User = nullptr;
  TdmCall* dmCall = nullptr;
  TLogSink* LogSink = nullptr;
  const char* PackageSet = nullptr;  // package-set selector, NUL-terminated; null means empty
};

}  // namespace mmszolt
