#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "cli/stop_signals.h"

namespace fw::cli {

namespace {

// After a closing, a logging off or a shutdown the system ends the process
// as soon as the handler returns, and by itself some 5 s after the event
// anyway: this long the ports get to stop and the summaries to go out (ms).
constexpr DWORD kClosingGraceMs = 4000;
// Then this long for main() to return with its own status (ms).
constexpr DWORD kExitGraceMs = 1000;

// The one instance's callback; the handler runs on a thread of its own.
std::mutex g_mutex;
std::function<void(int)>* g_on_signal = nullptr;
// Set when the instance ends, for a handler that waits out a closing.
HANDLE g_finished = nullptr;
// Requests so far: the second ends the process.
std::atomic<int> g_requests{0};

// The event as the number StopName knows.
int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

BOOL WINAPI OnControl(DWORD event) {
  if (g_requests.fetch_add(1) > 0) {
    // At once, with the status Windows gives a program that Ctrl-C ended;
    // nothing of the run is waited for, as after a second SIGINT on Linux.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  HANDLE finished = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_on_signal != nullptr && *g_on_signal)
      (*g_on_signal)(SignalOf(event));
    finished = g_finished;
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    return TRUE;
  if (finished != nullptr && ::WaitForSingleObject(finished, kClosingGraceMs) == WAIT_OBJECT_0)
    ::Sleep(kExitGraceMs);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : m_on_signal(std::move(on_signal)) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_requests.store(0);
  g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_on_signal = &m_on_signal;
  m_ok = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_on_signal = nullptr;
  if (g_finished != nullptr) {
    // A handler that still waits gets its answer; the handle goes with the
    // process, as the handler may hold it yet.
    ::SetEvent(g_finished);
    g_finished = nullptr;
  }
}

QString StopName(int signal) {
  switch (signal) {
    case SIGINT:
      return QStringLiteral("Ctrl-C");
    case SIGBREAK:
      return QStringLiteral("Ctrl-Break");
    default:
      return QStringLiteral("closing the console");
  }
}

}  // namespace fw::cli
