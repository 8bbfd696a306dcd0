// The program's folders, local time, modules and the host's address on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "platform/platform.h"
#include "platform/shared.h"
#include "platform/win32/wide.h"

namespace mmszolt::platform {

std::string win32::ModuleFolder(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return ".";
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // cut off: a longer buffer
  }
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ".";
  return Narrow(std::wstring_view(name).substr(0, slash));
}

std::string ExecutableDir() { return win32::ModuleFolder(nullptr); }

std::string ModuleDir() {
  HMODULE module = nullptr;
  // The module that holds this function, without taking a reference on it.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleDir), &module))
    return ExecutableDir();
  return win32::ModuleFolder(module);
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

void* LoadModule(const std::string& path, std::string& error) {
  std::wstring wide;
  if (!win32::Widen(path, wide)) {
    error = std::system_category().message(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  // The module's own folder is searched for the modules it needs.
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) error = win32::LastError().message();
  return reinterpret_cast<void*>(module);
}

void* ModuleSymbol(void* module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) {
  if (module != nullptr) ::FreeLibrary(static_cast<HMODULE>(module));
}

TModuleHold::TModuleHold() {
  HMODULE module = nullptr;
  // The module of this function, with a reference of its own.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ModuleDir), &module))
    throw std::system_error(win32::LastError(), "cannot keep the module loaded");
  Handle = module;
}

TModuleHold::~TModuleHold() {
  if (Handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(Handle));
}

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote or is empty; backslashes doubled before a
// quote, quotes escaped.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int RunProgram(const std::string& path, const std::vector<std::string>& arguments, std::error_code& error) {
  std::wstring program;
  std::wstring line;
  if (!win32::Widen(path, program)) {
    error = std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
    return -1;
  }
  AppendArgument(line, program);
  for (const auto& argument : arguments) {
    std::wstring wide;
    if (!win32::Widen(argument, wide)) {
      error = std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
      return -1;
    }
    AppendArgument(line, wide);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    error = win32::LastError();
    return -1;
  }
  ::CloseHandle(process.hThread);
  DWORD code = 0;
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.hProcess, &code)) {
    error = win32::LastError();
    code = static_cast<DWORD>(-1);
  }
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

namespace {

// The socket library, started once for the process, on first use, by whichever
// thread comes first (a function-local static is made exactly once). It stays
// started: WSACleanup from a DLL's unload is not allowed to do its work.
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

// The computer's NetBIOS name looked up as a host name, as the platform's own
// programs find their address.
std::string LocalIPv4Address() {
  if (!SocketsStarted()) return {};
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD length = static_cast<DWORD>(name.size());
  if (!::GetComputerNameW(name.data(), &length)) return {};
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (::GetAddrInfoW(name.data(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  const std::string result = shared::FirstIPv4<sockaddr_in>(found, AF_INET);
  ::FreeAddrInfoW(found);
  return result;
}

}  // namespace mmszolt::platform
