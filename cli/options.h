#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "download/download.h"
#include "image/image_chunks.h"
#include "image/serial_field.h"
#include "link/seam.h"
#include "platform/serial/line_rate.h"
#include "station/run_settings.h"

namespace fw::cli {

// One port to flash, and the settings of a run, as the station takes them.
using station::PortTarget;

// --record and --serial: where each run's row goes and where the boards'
// numbers come from.
struct RecordOptions {
  bool on = false;  // --record, or --serial, whose numbers are kept there
  QString url;      // empty: the default SQLite file
  QString station;  // --station; the host name by default
  QString operator_name;
  std::optional<image::SerialField> serial;
  std::uint64_t serial_start = 1;
  QString serial_pool;  // empty: the image's (or the list's) file name
  int serial_lease = 100;
  QString serial_list;  // --serial-list FILE
  bool serial_overwrite = false;
};

// Every setting of fwflash's flashing: the station's run, and what only the
// command line has (the image file's reading and --json).
struct FlashOptions : station::RunSettings {
  bool json = false;
  // The image file's format when --format gives it; otherwise told by content.
  std::optional<image::Format> format;
  std::optional<std::uint64_t> base;  // --base: the target address of image offset 0
  bool strict = false;                // data that is not written ends fwflash before the run
  bool dry_run = false;               // everything up to the ports, which are never opened
  RecordOptions records;
};

// What the command line asks for.
struct Parsed {
  enum class Action { Flash, List, Help, Version, Usage };
  Action action = Action::Usage;
  QString usage_error;  // for Action::Usage
  FlashOptions flash;
  QStringList port_args;  // the --port values, `all` expanded, not yet resolved
  QStringList from_all;   // those of port_args that `all` brought in
};

Parsed ParseCommandLine(const QStringList& arguments);

// Resolves every port of `parsed.port_args` into `options.ports` (the COMn
// table is read once). Returns a usage error when the same port is given
// twice, or two names lead to one device; nothing is opened.
// Those named in `from_all` are marked as taken by --port all. A COMn that
// stands for a built-in serial port (see platform::LeftOutOfAll) gets a line
// in `notes` that says so.
std::optional<QString> ResolvePorts(const QStringList& port_args, FlashOptions& options,
                                    const QStringList& from_all = {}, QStringList* notes = nullptr);

// Fills the adapter's description, VID:PID and serial number where the
// system knows them.
void DescribeAdapters(std::vector<PortTarget>& ports);

QString HelpText();

}  // namespace fw::cli
