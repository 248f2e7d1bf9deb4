#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "download/download.h"
#include "image/image_chunks.h"
#include "link/seam.h"
#include "platform/serial/line_rate.h"
#include "station/run_settings.h"

namespace fw::cli {

// One port to flash, and the settings of a run, as the station takes them.
using station::PortTarget;

// Every setting of fwflash's flashing: the station's run, and what only the
// command line has (the image file's reading and --json).
struct FlashOptions : station::RunSettings {
  bool json = false;
  // The image file's format when --format gives it; otherwise told by content.
  std::optional<image::Format> format;
  std::optional<std::uint64_t> base;  // --base: the target address of image offset 0
  bool strict = false;                // data that is not written ends fwflash before the run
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
