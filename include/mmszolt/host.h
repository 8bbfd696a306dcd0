// The host context: the host's own record that it hands to the plug-in's start
// exports, CheckMMSZOLTVersion and MMSZOLTSet. Host and plug-in are built against
// this one declaration, so the plug-in finds the members where the host put them.
//
// Ownership: the host context and everything reached through it belong to the
// host. The plug-in keeps a reference to the context (never a copy) inside both
// thread groups and every worker, frees and replaces nothing in it, and changes
// nothing except through the log sink's operations. The host keeps the record
// and all it reaches alive and unchanged from a start call until the matching
// free call has returned, and for CheckMMSZOLTVersion and MMSZOLTSet until the
// call returns. None of the references is checked for being absent.
#pragma once

#include "mmszolt/logsink.h"

namespace mmszolt {

namespace db {
class Connection;
}

// The host's user record; the plug-in reads only its first field.
struct TUserRecord {
  const char* UserName = nullptr;  // NUL-terminated GBK text; null means empty
};

// The host's data module.
struct TdmCall {
  db::Connection* conn = nullptr;  // the host's open connection to the service database
  void* skinList = nullptr;        // the host's skin list; no meaning on this platform
};

// Members in the order the host declares them.
struct THostContext {
  TUserRecord* User = nullptr;
  TdmCall* dmCall = nullptr;
  TLogSink* LogSink = nullptr;
  const char* PackageSet = nullptr;  // package-set selector, NUL-terminated; null means empty
};

}  // namespace mmszolt
