#include <windows.h>

#include <csignal>
#include <mutex>

#include "cli/stop_signals.h"

#include "station/exit_codes.h"
#include "station/process_end.h"

namespace fw::cli {

namespace {

// After a closing the system ends the process as soon as the handler
// returns, and by itself some 5 s after the event
// anyway: this long the ports get to stop and the summaries to go out (ms).
constexpr DWORD kClosingGraceMs = 4000;
// Then this long for main() to return with its own status (ms).
constexpr DWORD kExitGraceMs = 1000;

// The one instance; the handler runs on threads the system starts.
std::mutex g_mutex;
std::atomic<int>* g_stop = nullptr;
std::function<void(int)>* g_on_second = nullptr;
// Set when the instance ends, for a handler that waits out a closing.
HANDLE g_finished = nullptr;
// Requests so far: the second ends the process.
std::atomic<int> g_requests{0};

// The event as the number SignalName knows.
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
  const int signal = SignalOf(event);
  if (g_requests.fetch_add(1) > 0) {
    {
      const std::lock_guard<std::mutex> lock(g_mutex);
      if (g_on_second != nullptr && *g_on_second)
        (*g_on_second)(signal);
    }
    // At once, without the exit handlers, which could wait for a thread
    // that will never run again, with the status of a stopped run from the
    // exit table, as a second SIGINT ends the program on Linux.
    station::EndProcessNow(station::kExitStopped);
  }
  HANDLE finished = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stop != nullptr)
      g_stop->store(signal);
    finished = g_finished;
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    return TRUE;
  if (finished != nullptr && ::WaitForSingleObject(finished, kClosingGraceMs) == WAIT_OBJECT_0)
    ::Sleep(kExitGraceMs);
  return TRUE;
}

}  // namespace

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    default:
      return "closing the console";
  }
}

StopSignals::StopSignals(std::atomic<int>& stop, std::function<void(int)> on_second)
    : m_stop(stop), m_on_second(std::move(on_second)) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_requests.store(0);
  g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_stop = &m_stop;
  g_on_second = &m_on_second;
  m_ok = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_stop = nullptr;
  g_on_second = nullptr;
  if (g_finished != nullptr) {
    // A handler that still waits gets its answer; the handle goes with the
    // process, as the handler may hold it yet.
    ::SetEvent(g_finished);
    g_finished = nullptr;
  }
}

}  // namespace fw::cli
