#include "station/process_end.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace fw::station {

void EndProcessNow(int code) {
  // ExitProcess, behind std::_Exit here, still tells every library of the
  // end, and a library's handler can wait on a lock a stopped thread held.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);
}

int EndOfMain(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  EndProcessNow(code);
}

}  // namespace fw::station
