#pragma once

// A line's settings from key/value pairs: fwflash's long options and a
// station job's keys are one table, filled and checked by one function, so
// that the two front ends take the same settings under the same names and
// say the same of a mistake.

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/file_kind.h"
#include "image/serial_field.h"
#include "station/run_settings.h"

namespace fw::station {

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

// Every setting of a line: the station's run, the image file's reading and
// the records.
struct LineSettings : RunSettings {
  // The image file's format when --format gives it; otherwise told by content.
  std::optional<image::Format> format;
  std::optional<std::uint64_t> base;  // --base: the target address of image offset 0
  bool strict = false;                // data that is not written ends the run before it starts
  bool dry_run = false;               // everything up to the ports, which are never opened
  RecordOptions records;
};

// One setting: fwflash's long option `--name`, and the job's key `name`.
struct LineOption {
  enum class Kind {
    Switch,    // no value: given or not (a job's true or false)
    Value,     // a value always (a job's string or number)
    MaybeValue  // a value or none (--record alone; a job's true or a string)
  };
  const char* name;
  Kind kind;
  const char* value_name;  // "N", "ADDR:FORMAT"; empty for a switch
  // False for what a station does not take: a looping port waits for its
  // next board until stopped (--wake-timeout).
  bool station = true;
};

// Every setting, in the order --help and a written job list them.
const std::vector<LineOption>& LineOptions();
const LineOption* FindLineOption(const QString& name);

// The settings given, by name (without the dashes); a switch or a
// MaybeValue given alone has an empty value.
using GivenSettings = QMap<QString, QString>;

// Fills `settings` from `given` (names LineOptions() knows) and checks them
// as a whole: values of the right form, options that need or exclude each
// other, --station's host-name default. The message names the option as
// fwflash's --name; `settings.loop` is read, not set.
std::optional<QString> ApplyLineSettings(const GivenSettings& given, LineSettings& settings);

}  // namespace fw::station
