// The plug-in's 17 exports as the host sees them. Booleans are one byte (0 or 1),
// counts 32-bit signed, the owner window a 32-bit handle (an X11 window id here;
// 0 means none). Text buffers belong to the host, which makes them large enough
// for the whole text and its NUL. No exception ever leaves an export.
#pragma once

#include <cstdint>

#include "mmszolt/host.h"

#pragma GCC visibility push(default)
extern "C" {

// Ordinals of the original export table, for reference.
// send family
void StartMMSZOLTSendThread(mmszolt::THostContext* host);  // 14
bool MMSZOLTSendThreadIsRun();                             // 13
std::int32_t GetMMSZOLTSendCount();                        // 12
void StopMMSZOLTSendThread();                              // 11
void FreeMMSZOLTSendThread();                              // 10

// failure-report family
void StartSPMMSZOLTReceiveThread(mmszolt::THostContext* host);  // 6
bool SPMMSZOLTReceiveThreadIsRun();                             // 5
std::int32_t GetSPMMSZOLTUpCount();                             // 4
std::int32_t GetSPMMSZOLTFailCount();                           // 3
void EndSPMMSZOLTReceiveThread();                               // 2
void FreeSPMMSZOLTReceiveThread();                              // 1

// configuration family
void GetMMSZOLTPipe(std::int32_t ignored, char* buffer);                  // 17
bool MMSZOLTUseSend();                                                    // 16
bool MMSZOLTProcessFail();                                                // 7
void MMSZOLTSet(std::uint32_t ownerWindow, mmszolt::THostContext* host);  // 15

// version family
void GetMMSZOLTVersion(char* buffer);                                              // 8
bool CheckMMSZOLTVersion(std::uint32_t ownerWindow, mmszolt::THostContext* host);  // 9
}
#pragma GCC visibility pop

// Function pointer types, for hosts that resolve the exports with dlsym.
namespace mmszolt::exports {
using StartThreadFn = void (*)(THostContext*);
using BoolFn = bool (*)();
using CountFn = std::int32_t (*)();
using VoidFn = void (*)();
using GetPipeFn = void (*)(std::int32_t, char*);
using SetFn = void (*)(std::uint32_t, THostContext*);
using GetVersionFn = void (*)(char*);
using CheckVersionFn = bool (*)(std::uint32_t, THostContext*);
}  // namespace mmszolt::exports
