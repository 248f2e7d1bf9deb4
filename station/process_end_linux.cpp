#include "station/process_end.h"

#include <cstdlib>

namespace fw::station {

void EndProcessNow(int code) {
  std::_Exit(code);
}

int EndOfMain(int code) {
  return code;
}

}  // namespace fw::station
