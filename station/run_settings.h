#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/seam.h"
#include "platform/serial/line_rate.h"
#include "platform/serial/modem_line.h"
#include "station/boot_check.h"

namespace fw::station {

class BoardHooks;
struct LiveState;

// One port to flash, as given and as resolved before anything opens.
struct PortTarget {
  QString name;                   // as given; COMn upper-cased
  std::optional<QString> device;  // the path to open; absent for an unmapped COMn
  // What the system says about the adapter, filled for the JSON record;
  // empty when unknown (pseudo-terminals, symlinks the enumeration does
  // not list).
  QString description;
  QString vid_pid;  // "0403:6001"
  QString serial;
  // Taken by "all ports" rather than named: one that is held by another
  // program or denied to this user is skipped, not a port error.
  bool from_all = false;
};

// Every setting of a run, the same for each port; each port's runner gets
// a reference to it and changes nothing in it.
struct RunSettings {
  std::vector<PortTarget> ports;  // in the order given
  QString image;                  // the image file's path, named in the opening message
  bool trace = false;             // every frame and answer as Line events
  bool loop = false;              // board after board until stopped
  std::optional<Millis> wake_timeout;
  qint32 baud = platform::kDefaultLineRate;
  Millis step_sleep = kStepSleep;  // the pause at blocks and pieces
  // --present: a board-present switch on this input. Each board's run
  // begins when the line says a board came, and a board is gone when it
  // says so; the announcements are not read for that.
  std::optional<platform::LineSense> present;
  // --reset: this output resets the target into its boot loader, pulsed
  // before each wake-up. Otherwise DTR and RTS stay asserted while open.
  std::optional<platform::LineSense> reset;
  // After a download that ended done, the firmware's line to wait for; a
  // board ends done only with it. Absent: no check.
  std::optional<BootCheck> boot;
  // What asked the ports to stop, from the nonzero value of the stop flag,
  // for "stopped by ..." (a signal's name in fwflash); without it a run
  // says "stopped".
  std::function<std::string(int)> stop_name;
  // Called once on each port's own thread: what is done around each of its
  // runs (see board_hooks.h); nothing without it.
  std::function<std::unique_ptr<BoardHooks>(const PortTarget&)> board_hooks;
  // Told each port's state as it changes (live_state_events.h), on the
  // port's thread; must not block. Nothing without it.
  std::function<void(const PortTarget&, const LiveState&)> live_state;
};

}  // namespace fw::station
