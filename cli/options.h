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

namespace fw::cli {

// One port to flash, as given and as resolved before anything opens.
struct PortTarget {
  QString name;                   // as given; COMn upper-cased
  std::optional<QString> device;  // the path to open; absent for an unmapped COMn
  // What the system says about the adapter, filled for --json; empty when
  // unknown (pseudo-terminals, symlinks the enumeration does not list).
  QString description;
  QString vid_pid;  // "0403:6001"
  QString serial;
  // Taken by --port all rather than named: one that is held by another
  // program or denied to this user is skipped, not a port error.
  bool from_all = false;
};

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

// Every per-run setting, the same for each port; each port's runner gets
// a reference to it and changes nothing in it.
struct FlashOptions {
  std::vector<PortTarget> ports;  // in the order given
  QString image;
  bool trace = false;
  bool json = false;
  bool loop = false;
  std::optional<Millis> wake_timeout;
  qint32 baud = platform::kDefaultLineRate;
  Millis step_sleep = kStepSleep;  // the pause at blocks and pieces
  // The image file's format when --format gives it; otherwise told by content.
  std::optional<image::Format> format;
  std::optional<std::uint64_t> base;  // --base: the target address of image offset 0
  bool strict = false;                // data that is not written ends fwflash before the run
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
// Those named in `from_all` are marked as taken by --port all.
std::optional<QString> ResolvePorts(const QStringList& port_args, FlashOptions& options,
                                    const QStringList& from_all = {});

// Fills the adapter's description, VID:PID and serial number where the
// system knows them.
void DescribeAdapters(std::vector<PortTarget>& ports);

QString HelpText();

}  // namespace fw::cli
