#include "station/line_settings.h"

#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "download/download.h"
#include "link/boot_line.h"

namespace fw::station {

namespace {

// Longest --wake-timeout a timer can hold: QTimer takes int ms.
constexpr double kMaxWakeTimeoutSeconds = 2'000'000.0;
// A lease of more numbers than a line makes in years is a typo.
constexpr int kMaxLease = 1'000'000;

// A timeout in seconds, fractions allowed, rounded up to whole ms; nothing
// for what is not a number above 0 that a timer can hold.
std::optional<Millis> ParseSeconds(const QString& text) {
  bool ok = false;
  const double seconds = text.toDouble(&ok);
  if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxWakeTimeoutSeconds)
    return std::nullopt;
  return Millis(static_cast<Millis::rep>(std::ceil(seconds * 1000.0)));
}

// --record, --station, --operator and the --serial options. The image's
// own checks (where the field lies) come later.
std::optional<QString> ApplyRecordOptions(const GivenSettings& given, RecordOptions& records) {
  const auto set = [&given](const char* name) { return given.contains(QLatin1String(name)); };
  const auto value = [&given](const char* name) { return given.value(QLatin1String(name)); };
  records.on = set("record") || set("serial");
  records.url = value("record");
  records.station = set("station") ? value("station") : QSysInfo::machineHostName();
  if (records.station.isEmpty())
    return QStringLiteral("--station needs a name");
  records.operator_name = value("operator");
  for (const char* needs_serial :
       {"serial-start", "serial-pool", "serial-lease", "serial-list", "serial-overwrite"}) {
    if (set(needs_serial) && !set("serial"))
      return QStringLiteral("--%1 goes with --serial ADDR:FORMAT").arg(QLatin1String(needs_serial));
  }
  if (!set("serial"))
    return std::nullopt;
  const image::SerialFieldParse field = image::ParseSerialField(value("serial").toStdString());
  if (!field.field)
    return QStringLiteral("--serial %1: %2")
        .arg(value("serial"), QString::fromStdString(field.error));
  records.serial = field.field;
  if (set("serial-start")) {
    const std::optional<std::uint64_t> n = image::ParseNumber(value("serial-start").toStdString());
    if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      return QStringLiteral(
                 "--serial-start needs a whole number (decimal, or hex with 0x), got '%1'")
          .arg(value("serial-start"));
    records.serial_start = *n;
  }
  if (set("serial-lease")) {
    bool ok = false;
    records.serial_lease = value("serial-lease").toInt(&ok);
    if (!ok || records.serial_lease < 1 || records.serial_lease > kMaxLease)
      return QStringLiteral("--serial-lease needs a number of serials from 1 to %1, got '%2'")
          .arg(kMaxLease)
          .arg(value("serial-lease"));
  }
  records.serial_pool = value("serial-pool");
  if (set("serial-pool") && records.serial_pool.isEmpty())
    return QStringLiteral("--serial-pool needs a name");
  records.serial_list = value("serial-list");
  if (set("serial-list") && set("serial-start"))
    return QStringLiteral(
        "--serial-list and --serial-start do not go together: a list gives its "
        "own values");
  if (!set("serial-list") && !image::IsNumeric(*records.serial))
    return QStringLiteral("--serial %1: bytes:N takes its values from --serial-list FILE")
        .arg(value("serial"));
  records.serial_overwrite = set("serial-overwrite");
  return std::nullopt;
}

// --boot-expect and the two that only go with it. {serial} needs a board
// that is given a number.
std::optional<QString> ApplyBootOptions(const GivenSettings& given, bool serial_given,
                                        std::optional<BootCheck>& boot) {
  const auto set = [&given](const char* name) { return given.contains(QLatin1String(name)); };
  const auto value = [&given](const char* name) { return given.value(QLatin1String(name)); };
  boot.reset();
  if (!set("boot-expect")) {
    for (const char* other : {"boot-timeout", "boot-baud"}) {
      if (set(other))
        return QStringLiteral("--%1 goes only with --boot-expect").arg(QLatin1String(other));
    }
    return std::nullopt;
  }
  BootCheck check;
  check.expect = value("boot-expect").toStdString();
  if (check.expect.empty())
    return QStringLiteral("--boot-expect needs the text the firmware's line must hold");
  if (const std::optional<std::string> error = BootTextError(check.expect, serial_given))
    return QStringLiteral("--boot-expect '%1': %2")
        .arg(value("boot-expect"), QString::fromStdString(*error));
  if (set("boot-timeout")) {
    const std::optional<Millis> timeout = ParseSeconds(value("boot-timeout"));
    if (!timeout)
      return QStringLiteral("--boot-timeout needs a number of seconds above 0, got '%1'")
          .arg(value("boot-timeout"));
    check.timeout = *timeout;
  }
  if (set("boot-baud")) {
    bool ok = false;
    const int rate = value("boot-baud").toInt(&ok);
    if (!ok || rate <= 0)
      return QStringLiteral("--boot-baud needs a whole number of baud, got '%1'")
          .arg(value("boot-baud"));
    check.baud = rate;
  }
  boot = check;
  return std::nullopt;
}

}  // namespace

const std::vector<LineOption>& LineOptions() {
  using Kind = LineOption::Kind;
  static const std::vector<LineOption> options{
      {"wake-timeout", Kind::Value, "SECONDS", false},
      {"baud", Kind::Value, "N"},
      {"step-sleep", Kind::Value, "MS"},
      {"present", Kind::Value, "LINE"},
      {"reset", Kind::Value, "LINE"},
      {"format", Kind::Value, "FORMAT"},
      {"base", Kind::Value, "ADDR"},
      {"strict", Kind::Switch, ""},
      // A station's ports are for flashing; fwflash tells what it would do.
      {"dry-run", Kind::Switch, "", false},
      {"record", Kind::MaybeValue, "URL"},
      {"station", Kind::Value, "NAME"},
      {"operator", Kind::Value, "NAME"},
      {"serial", Kind::Value, "ADDR:FORMAT"},
      {"serial-start", Kind::Value, "N"},
      {"serial-pool", Kind::Value, "NAME"},
      {"serial-lease", Kind::Value, "K"},
      {"serial-list", Kind::Value, "FILE"},
      {"serial-overwrite", Kind::Switch, ""},
      {"boot-expect", Kind::Value, "TEXT"},
      {"boot-timeout", Kind::Value, "SECONDS"},
      {"boot-baud", Kind::Value, "N"},
  };
  return options;
}

const LineOption* FindLineOption(const QString& name) {
  const std::vector<LineOption>& options = LineOptions();
  const auto found = std::find_if(options.begin(), options.end(), [&name](const LineOption& o) {
    return name == QLatin1String(o.name);
  });
  return found == options.end() ? nullptr : &*found;
}

std::optional<QString> ApplyLineSettings(const GivenSettings& given, LineSettings& settings) {
  for (auto it = given.begin(); it != given.end(); ++it) {
    if (FindLineOption(it.key()) == nullptr)
      return QStringLiteral("unknown setting %1").arg(it.key());
  }
  const auto set = [&given](const char* name) { return given.contains(QLatin1String(name)); };
  const auto value = [&given](const char* name) { return given.value(QLatin1String(name)); };
  if (set("wake-timeout")) {
    const std::optional<Millis> timeout = ParseSeconds(value("wake-timeout"));
    if (!timeout)
      return QStringLiteral("--wake-timeout needs a number of seconds above 0, got '%1'")
          .arg(value("wake-timeout"));
    settings.wake_timeout = *timeout;
  }
  if (set("present")) {
    settings.present = platform::ParseLineSense(value("present"), true);
    if (!settings.present)
      return QStringLiteral(
                 "--present needs an input line, DSR, CTS, DCD or RI, with ! in front when "
                 "it is low for a board, got '%1'")
          .arg(value("present"));
  }
  if (set("reset")) {
    settings.reset = platform::ParseLineSense(value("reset"), false);
    if (!settings.reset)
      return QStringLiteral(
                 "--reset needs an output line, DTR or RTS, with ! in front when its pulse "
                 "asserts it, got '%1'")
          .arg(value("reset"));
  }
  if (set("baud")) {
    // Whether the rate can be made is the port's to say; only a number can be asked for.
    bool ok = false;
    settings.baud = value("baud").toInt(&ok);
    if (!ok || settings.baud < 0)
      return QStringLiteral("--baud needs a whole number of baud, got '%1'").arg(value("baud"));
  }
  if (set("step-sleep")) {
    bool ok = false;
    const int ms = value("step-sleep").toInt(&ok);
    if (!ok || ms < 0 || ms > kMaxStepSleep.count())
      return QStringLiteral("--step-sleep needs a whole number of ms from 0 to %1, got '%2'")
          .arg(kMaxStepSleep.count())
          .arg(value("step-sleep"));
    settings.step_sleep = Millis(ms);
  }
  if (set("format")) {
    settings.format = image::FormatFromName(value("format").toStdString());
    if (!settings.format)
      return QStringLiteral("--format needs bin, hex, srec or elf, got '%1'").arg(value("format"));
  }
  if (set("base")) {
    const QString base = value("base");
    // Read as decimal, 08000000 is not the address its writer meant; as
    // octal (C's reading) it would be another one again.
    if (base.size() > 1 && base.startsWith(QLatin1Char('0')) &&
        std::all_of(base.begin(), base.end(),
                    [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; })) {
      QString decimal = base;
      while (decimal.size() > 1 && decimal.startsWith(QLatin1Char('0'))) decimal.remove(0, 1);
      return QStringLiteral(
                 "--base %1 is ambiguous with its leading zero: write 0x%1 for hex, or %2 for "
                 "decimal")
          .arg(base, decimal);
    }
    settings.base = image::ParseNumber(base.toStdString());
    if (!settings.base)
      return QStringLiteral(
                 "--base needs an address, hex with 0x (0x08000000) or decimal, got '%1'")
          .arg(base);
  }
  settings.strict = set("strict");
  settings.dry_run = set("dry-run");
  if (const std::optional<QString> error = ApplyRecordOptions(given, settings.records))
    return error;
  if (const std::optional<QString> error =
          ApplyBootOptions(given, settings.records.serial.has_value(), settings.boot))
    return error;
  if (settings.loop && settings.wake_timeout)
    return QStringLiteral(
        "--loop and --wake-timeout do not go together: a looping port waits for each next "
        "target until stopped");
  return std::nullopt;
}

}  // namespace fw::station
