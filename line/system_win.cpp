#include "line/system.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>

namespace fw::line {

namespace {

std::function<void()>* g_stop = nullptr;
std::atomic<bool> g_asked{false};

// Time the console's closing leaves Serve() to end before the handler
// returns and the system ends the process (ms).
constexpr DWORD kClosingGraceMs = 3000;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (!g_asked.exchange(true) && g_stop)
        (*g_stop)();
      if (event == CTRL_CLOSE_EVENT)
        Sleep(kClosingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ListenSocketOptions(std::uintptr_t socket) {
  // Windows' own way to keep another program off the port: SO_REUSEADDR
  // there would let one take it over.
  const BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

StopRequests::StopRequests(std::function<void()> stop) : m_stop(std::move(stop)) {
  g_asked = false;
  g_stop = &m_stop;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  g_stop = nullptr;
}

bool OpenInBrowser(const QString& url) {
  const HINSTANCE started = ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(url.utf16()),
                                          nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecute's documented test of success: a value above 32.
  return reinterpret_cast<INT_PTR>(started) > 32;
}

}  // namespace fw::line
