#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include "platform/serial/timer_resolution.h"

namespace fw::platform {

namespace {

// The finest tick the multimedia timers give, and what a 10 ms pause needs
// to last 10 ms (ms).
constexpr UINT kTickMs = 1;

// Windows 11 no longer grants a process whose windows are minimised or
// hidden (a console program's too) the tick it asked for, unless it opts out
// of that throttling; SetProcessInformation's ProcessPowerThrottling class,
// looked up by name since Windows 10 before 1709 has none. The values are
// those of processthreadsapi.h, which older MinGW headers lack.
void KeepTimerResolutionWhenHidden() {
  struct PowerThrottlingState {
    ULONG version;
    ULONG control_mask;
    ULONG state_mask;
  };
  constexpr int kProcessPowerThrottling = 4;           // PROCESS_INFORMATION_CLASS
  constexpr ULONG kThrottlingVersion = 1;              // PROCESS_POWER_THROTTLING_CURRENT_VERSION
  constexpr ULONG kIgnoreTimerResolution = 0x4;        // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
  using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  static const bool done = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetInformation>(
                                  reinterpret_cast<void*>(::GetProcAddress(kernel, "SetProcessInformation")))
                            : nullptr;
    if (set == nullptr)
      return false;
    // In the control mask and not in the state mask: never throttled.
    PowerThrottlingState state{kThrottlingVersion, kIgnoreTimerResolution, 0};
    return set(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) != FALSE;
  }();
  (void)done;
}

}  // namespace

FineTimerResolution::FineTimerResolution() : m_raised(timeBeginPeriod(kTickMs) == TIMERR_NOERROR) {
  KeepTimerResolutionWhenHidden();
}

FineTimerResolution::~FineTimerResolution() {
  // Each successful begin is ended once, with the same period.
  if (m_raised)
    timeEndPeriod(kTickMs);
}

}  // namespace fw::platform
