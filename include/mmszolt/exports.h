// The plug-in's 17 exports as the host sees them. Booleans are one byte (0 or 1),
// counts 32-bit signed, the owner window a 32-bit handle (an HWND on Windows,
// whose handles fit 32 bits on 64-bit Windows too, an X11 window id on Linux;
// 0 means none). Text buffers belong to the host, which makes them large enough
// for the whole text and its NUL. No exception ever leaves an export.
#pragma once

#include <cstdint>

#include "mmszolt/host.h"

// The exports' calling convention. On 32-bit Windows it is stdcall, the
// convention of the Windows API, which a host written in Delphi or C++Builder
// names for the functions it imports from a DLL (their own default, register,
// is not one GCC can produce); the callee removes its arguments from the stack.
// 64-bit Windows and Linux have one convention only.
#if defined(_WIN32)
#define MMSZOLT_CALL __stdcall
#else
#define MMSZOLT_CALL
#endif

// A host reads the booleans as one byte.
static_assert(sizeof(bool) == 1);

// On Windows the module definition file is the only export list; on Linux the
// version script keeps these names and hides the rest.
#if !defined(_WIN32)
#pragma GCC visibility push(default)
#endif
extern "C" {

// Ordinals of the original export table, for reference.
// send family
void MMSZOLT_CALL StartMMSZOLTSendThread(mmszolt::THostContext* host);  // 14
bool MMSZOLT_CALL MMSZOLTSendThreadIsRun();                             // 13
std::int32_t MMSZOLT_CALL GetMMSZOLTSendCount();                        // 12
void MMSZOLT_CALL StopMMSZOLTSendThread();                              // 11
void MMSZOLT_CALL FreeMMSZOLTSendThread();                              // 10

// failure-report family
void MMSZOLT_CALL StartSPMMSZOLTReceiveThread(mmszolt::THostContext* host);  // 6
bool MMSZOLT_CALL SPMMSZOLTReceiveThreadIsRun();                             // 5
std::int32_t MMSZOLT_CALL GetSPMMSZOLTUpCount();                             // 4
std::int32_t MMSZOLT_CALL GetSPMMSZOLTFailCount();                           // 3
void MMSZOLT_CALL EndSPMMSZOLTReceiveThread();                               // 2
void MMSZOLT_CALL FreeSPMMSZOLTReceiveThread();                              // 1

// configuration family
void MMSZOLT_CALL GetMMSZOLTPipe(std::int32_t ignored, char* buffer);                  // 17
bool MMSZOLT_CALL MMSZOLTUseSend();                                                    // 16
bool MMSZOLT_CALL MMSZOLTProcessFail();                                                // 7
void MMSZOLT_CALL MMSZOLTSet(std::uint32_t ownerWindow, mmszolt::THostContext* host);  // 15

// version family
void MMSZOLT_CALL GetMMSZOLTVersion(char* buffer);                                              // 8
bool MMSZOLT_CALL CheckMMSZOLTVersion(std::uint32_t ownerWindow, mmszolt::THostContext* host);  // 9
}
#if !defined(_WIN32)
#pragma GCC visibility pop
#endif

// Function pointer types, for hosts that resolve the exports by name
// (dlsym, GetProcAddress).
namespace mmszolt::exports {
using StartThreadFn = void(MMSZOLT_CALL*)(THostContext*);
using BoolFn = bool(MMSZOLT_CALL*)();
using CountFn = std::int32_t(MMSZOLT_CALL*)();
using VoidFn = void(MMSZOLT_CALL*)();
using GetPipeFn = void(MMSZOLT_CALL*)(std::int32_t, char*);
using SetFn = void(MMSZOLT_CALL*)(std::uint32_t, THostContext*);
using GetVersionFn = void(MMSZOLT_CALL*)(char*);
using CheckVersionFn = bool(MMSZOLT_CALL*)(std::uint32_t, THostContext*);
}  // namespace mmszolt::exports
