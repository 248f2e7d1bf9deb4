#include "cli/options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "download/download.h"
#include "link/boot_line.h"
#include "platform/serial/com_port.h"
#include "platform/serial/port_map.h"

namespace fw::cli {

namespace {

// Longest --wake-timeout a timer can hold: QTimer takes int ms.
constexpr double kMaxWakeTimeoutSeconds = 2'000'000.0;

const QString kAllPorts = QStringLiteral("all");

Parsed Usage(const QString& text) {
  Parsed parsed;
  parsed.action = Parsed::Action::Usage;
  parsed.usage_error = text;
  return parsed;
}

// The device as the kernel knows it, so that two names for one device
// compare equal: symlinks followed, a missing path taken as it is.
QString Identity(const QString& device) {
  const QFileInfo info(device);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Edits that turn one name into the other: insertions, deletions,
// substitutions and swaps of two neighbours ("prot" is one from "port").
int EditDistance(const QString& a, const QString& b) {
  const qsizetype n = a.size();
  const qsizetype m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= n; ++i) {
    for (qsizetype j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

QString Dashed(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "unknown option --prot: did you mean --port?"; the suggestion is the one
// option the name begins, or the nearest within two edits that changes
// less than half of it.
QString UnknownOption(const QString& given, const QStringList& known) {
  const QString text = QStringLiteral("unknown option ") + Dashed(given);
  QStringList starting;
  for (const QString& name : known) {
    if (name.size() > 1 && given.size() > 1 && name.startsWith(given))
      starting << name;
  }
  QString best = starting.size() == 1 ? starting.front() : QString();
  if (best.isEmpty() && given.size() > 1) {
    int best_distance = 3;
    for (const QString& name : known) {
      const int distance = EditDistance(given, name);
      if (name.size() > 1 && distance < best_distance && 2 * distance < given.size()) {
        best_distance = distance;
        best = name;
      }
    }
  }
  if (best.isEmpty())
    return text;
  return text + QStringLiteral(": did you mean ") + Dashed(best) + QLatin1Char('?');
}

// "0x08000000" or "134217728".
std::optional<std::uint64_t> ParseAddress(const QString& text) {
  bool ok = false;
  const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
  const QString digits = hex ? text.mid(2) : text;
  // toULongLong() would take a sign or blanks; an address has neither.
  for (const QChar c : digits) {
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool letter = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!digit && !(hex && letter))
      return std::nullopt;
  }
  const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
  if (!ok)
    return std::nullopt;
  return value;
}

// --record, --station, --operator and the --serial options, in that order
// in `o`. The image's own checks (where the field lies) come later.
std::optional<QString> ParseRecordOptions(const QCommandLineParser& parser,
                                          const std::vector<QCommandLineOption>& o,
                                          RecordOptions& records) {
  // A lease of more numbers than a line makes in years is a typo.
  constexpr int kMaxLease = 1'000'000;
  const auto& [record, station, operator_name, serial, start, pool, lease, list, overwrite] =
      std::tie(o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8]);
  records.on = parser.isSet(record) || parser.isSet(serial);
  records.url = parser.value(record);
  records.station = parser.isSet(station) ? parser.value(station) : QSysInfo::machineHostName();
  if (records.station.isEmpty())
    return QStringLiteral("--station needs a name");
  records.operator_name = parser.value(operator_name);
  for (const QCommandLineOption* needs_serial : {&start, &pool, &lease, &list, &overwrite}) {
    if (parser.isSet(*needs_serial) && !parser.isSet(serial))
      return QStringLiteral("--%1 goes with --serial ADDR:FORMAT")
          .arg(needs_serial->names().front());
  }
  if (!parser.isSet(serial))
    return std::nullopt;
  const image::SerialFieldParse field = image::ParseSerialField(parser.value(serial).toStdString());
  if (!field.field)
    return QStringLiteral("--serial %1: %2")
        .arg(parser.value(serial), QString::fromStdString(field.error));
  records.serial = field.field;
  if (parser.isSet(start)) {
    const std::optional<std::uint64_t> n = image::ParseNumber(parser.value(start).toStdString());
    if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      return QStringLiteral(
                 "--serial-start needs a whole number (decimal, or hex with 0x), got '%1'")
          .arg(parser.value(start));
    records.serial_start = *n;
  }
  if (parser.isSet(lease)) {
    bool ok = false;
    records.serial_lease = parser.value(lease).toInt(&ok);
    if (!ok || records.serial_lease < 1 || records.serial_lease > kMaxLease)
      return QStringLiteral("--serial-lease needs a number of serials from 1 to %1, got '%2'")
          .arg(kMaxLease)
          .arg(parser.value(lease));
  }
  records.serial_pool = parser.value(pool);
  if (parser.isSet(pool) && records.serial_pool.isEmpty())
    return QStringLiteral("--serial-pool needs a name");
  records.serial_list = parser.value(list);
  if (parser.isSet(list) && parser.isSet(start))
    return QStringLiteral(
        "--serial-list and --serial-start do not go together: a list gives its "
        "own values");
  if (!parser.isSet(list) && !image::IsNumeric(*records.serial))
    return QStringLiteral("--serial %1: bytes:N takes its values from --serial-list FILE")
        .arg(parser.value(serial));
  records.serial_overwrite = parser.isSet(overwrite);
  return std::nullopt;
}

// --record takes its URL only when one follows (sqlite:..., postgresql://...);
// alone it means the default file. QCommandLineParser knows no optional
// values, so the URL is joined to it here: "--record=URL" or "--record=".
QStringList JoinRecordUrl(const QStringList& arguments) {
  QStringList joined;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg != QLatin1String("--record") && arg != QLatin1String("-record")) {
      joined << arg;
      continue;
    }
    const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
    if (next.startsWith(QLatin1String("sqlite:")) ||
        next.startsWith(QLatin1String("postgresql://")) ||
        next.startsWith(QLatin1String("postgres://"))) {
      joined << QStringLiteral("--record=") + next;
      ++i;
    } else {
      joined << QStringLiteral("--record=");
    }
  }
  return joined;
}

// What --port all takes (see AllFlashPorts).
QStringList AllPorts() {
  QStringList ports;
  for (const platform::PortInfo& info : platform::AllFlashPorts())
    ports << QStringLiteral("COM%1").arg(info.number);
  return ports;
}

// Why --port all found nothing: no port at all, or only ports it leaves
// out, which --list shows all the same.
QString NothingForAll() {
  QStringList left_out;
  QString first;
  for (const platform::PortInfo& port : platform::PresentPorts()) {
    const QString why = platform::LeftOutOfAll(port);
    if (why.isEmpty())
      continue;
    left_out << QStringLiteral("COM%1 (%2)").arg(port.number).arg(why);
    if (first.isEmpty())
      first = QStringLiteral("COM%1").arg(port.number);
  }
  if (left_out.isEmpty())
    return QStringLiteral("--port all: no serial ports found (see fwflash --list)");
  return QStringLiteral("--port all: no serial ports found but %1, which all leaves out; name "
                        "one to flash it: --port %2")
      .arg(left_out.join(QStringLiteral(", ")), first);
}

// --boot-expect and the two that only go with it.
std::optional<QString> ParseBootOptions(const QCommandLineParser& parser,
                                        const QCommandLineOption& expect,
                                        const QCommandLineOption& timeout,
                                        const QCommandLineOption& baud, bool serial_given,
                                        FlashOptions& options) {
  if (!parser.isSet(expect)) {
    for (const QCommandLineOption* other : {&timeout, &baud}) {
      if (parser.isSet(*other))
        return QStringLiteral("--%1 goes only with --boot-expect").arg(other->names().front());
    }
    return std::nullopt;
  }
  station::BootCheck check;
  check.expect = parser.value(expect).toStdString();
  if (check.expect.empty())
    return QStringLiteral("--boot-expect needs the text the firmware's line must hold");
  if (const std::optional<std::string> error = BootTextError(check.expect, serial_given))
    return QStringLiteral("--boot-expect '%1': %2")
        .arg(parser.value(expect), QString::fromStdString(*error));
  if (parser.isSet(timeout)) {
    bool ok = false;
    const double seconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxWakeTimeoutSeconds)
      return QStringLiteral("--boot-timeout needs a number of seconds above 0, got '%1'")
          .arg(parser.value(timeout));
    check.timeout = Millis(static_cast<Millis::rep>(std::ceil(seconds * 1000.0)));
  }
  if (parser.isSet(baud)) {
    bool ok = false;
    const int rate = parser.value(baud).toInt(&ok);
    if (!ok || rate <= 0)
      return QStringLiteral("--boot-baud needs a whole number of baud, got '%1'")
          .arg(parser.value(baud));
    check.baud = rate;
  }
  options.boot = check;
  return std::nullopt;
}

}  // namespace

Parsed ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption port_option(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
  const QCommandLineOption list_option(QStringLiteral("list"));
  const QCommandLineOption trace_option(QStringLiteral("trace"));
  const QCommandLineOption json_option(QStringLiteral("json"));
  const QCommandLineOption loop_option(QStringLiteral("loop"));
  const QCommandLineOption wake_option(QStringLiteral("wake-timeout"), QString(),
                                       QStringLiteral("SECONDS"));
  const QCommandLineOption baud_option(QStringLiteral("baud"), QString(), QStringLiteral("N"));
  const QCommandLineOption step_sleep_option(QStringLiteral("step-sleep"), QString(),
                                             QStringLiteral("MS"));
  const QCommandLineOption format_option(QStringLiteral("format"), QString(),
                                         QStringLiteral("FORMAT"));
  const QCommandLineOption base_option(QStringLiteral("base"), QString(), QStringLiteral("ADDR"));
  const QCommandLineOption strict_option(QStringLiteral("strict"));
  const QCommandLineOption record_option(QStringLiteral("record"), QString(), QStringLiteral("URL"),
                                         QString());
  const QCommandLineOption station_option(QStringLiteral("station"), QString(),
                                          QStringLiteral("NAME"));
  const QCommandLineOption operator_option(QStringLiteral("operator"), QString(),
                                           QStringLiteral("NAME"));
  const QCommandLineOption serial_option(QStringLiteral("serial"), QString(),
                                         QStringLiteral("ADDR:FORMAT"));
  const QCommandLineOption serial_start_option(QStringLiteral("serial-start"), QString(),
                                               QStringLiteral("N"));
  const QCommandLineOption serial_pool_option(QStringLiteral("serial-pool"), QString(),
                                              QStringLiteral("NAME"));
  const QCommandLineOption serial_lease_option(QStringLiteral("serial-lease"), QString(),
                                               QStringLiteral("K"));
  const QCommandLineOption serial_list_option(QStringLiteral("serial-list"), QString(),
                                              QStringLiteral("FILE"));
  const QCommandLineOption serial_overwrite_option(QStringLiteral("serial-overwrite"));
  const QCommandLineOption boot_expect_option(QStringLiteral("boot-expect"), QString(),
                                              QStringLiteral("TEXT"));
  const QCommandLineOption boot_timeout_option(QStringLiteral("boot-timeout"), QString(),
                                               QStringLiteral("SECONDS"));
  const QCommandLineOption boot_baud_option(QStringLiteral("boot-baud"), QString(),
                                            QStringLiteral("N"));
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version_option(
      QStringList{QStringLiteral("V"), QStringLiteral("version")});
  const QList<QCommandLineOption> all_options{port_option,        list_option,
                                              trace_option,       json_option,
                                              loop_option,        wake_option,
                                              baud_option,        step_sleep_option,
                                              format_option,      base_option,
                                              strict_option,      help_option,
                                              version_option,     record_option,
                                              station_option,     operator_option,
                                              serial_option,      serial_start_option,
                                              serial_pool_option, serial_lease_option,
                                              serial_list_option, serial_overwrite_option,
                                              boot_expect_option, boot_timeout_option,
                                              boot_baud_option};
  parser.addOptions(all_options);
  parser.addPositionalArgument(QStringLiteral("IMAGE"), QString());
  // "fwflash /?" asks for the help, as Windows' own programs take it.
  QStringList args = arguments;
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("/?"))
      args[i] = QStringLiteral("--help");
  }
  if (!parser.parse(JoinRecordUrl(args))) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
      QStringList known;
      for (const QCommandLineOption& option : all_options) known << option.names();
      return Usage(UnknownOption(unknown.front(), known));
    }
    return Usage(parser.errorText());
  }

  Parsed parsed;
  if (parser.isSet(help_option)) {
    parsed.action = Parsed::Action::Help;
    return parsed;
  }
  if (parser.isSet(version_option)) {
    parsed.action = Parsed::Action::Version;
    return parsed;
  }
  const QStringList images = parser.positionalArguments();
  if (parser.isSet(list_option)) {
    if (parser.isSet(port_option) || !images.isEmpty())
      return Usage(QStringLiteral("--list takes no port and no image"));
    parsed.action = Parsed::Action::List;
    return parsed;
  }

  if (!parser.isSet(port_option))
    return Usage(QStringLiteral("no --port given"));
  for (const QString& port : parser.values(port_option)) {
    if (port.isEmpty())
      return Usage(QStringLiteral("--port needs a port"));
    if (port == kAllPorts) {
      const QStringList all = AllPorts();
      parsed.port_args << all;
      parsed.from_all << all;
      continue;
    }
    parsed.port_args << port;
  }
  if (images.isEmpty())
    return Usage(QStringLiteral("no image given"));
  if (images.size() > 1)
    return Usage(QStringLiteral("more than one image given"));

  FlashOptions& options = parsed.flash;
  options.image = images.front();
  options.trace = parser.isSet(trace_option);
  options.json = parser.isSet(json_option);
  options.loop = parser.isSet(loop_option);
  if (parser.isSet(wake_option)) {
    bool ok = false;
    const double seconds = parser.value(wake_option).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxWakeTimeoutSeconds)
      return Usage(QStringLiteral("--wake-timeout needs a number of seconds above 0, got '%1'")
                       .arg(parser.value(wake_option)));
    options.wake_timeout = Millis(static_cast<Millis::rep>(std::ceil(seconds * 1000.0)));
  }
  if (parser.isSet(baud_option)) {
    // Whether the rate can be made is the port's to say; only a number can be asked for.
    bool ok = false;
    options.baud = parser.value(baud_option).toInt(&ok);
    if (!ok || options.baud < 0)
      return Usage(QStringLiteral("--baud needs a whole number of baud, got '%1'")
                       .arg(parser.value(baud_option)));
  }
  if (parser.isSet(step_sleep_option)) {
    bool ok = false;
    const int ms = parser.value(step_sleep_option).toInt(&ok);
    if (!ok || ms < 0 || ms > kMaxStepSleep.count())
      return Usage(QStringLiteral("--step-sleep needs a whole number of ms from 0 to %1, got '%2'")
                       .arg(kMaxStepSleep.count())
                       .arg(parser.value(step_sleep_option)));
    options.step_sleep = Millis(ms);
  }
  if (parser.isSet(format_option)) {
    options.format = image::FormatFromName(parser.value(format_option).toStdString());
    if (!options.format)
      return Usage(QStringLiteral("--format needs bin, hex, srec or elf, got '%1'")
                       .arg(parser.value(format_option)));
  }
  if (parser.isSet(base_option)) {
    const QString base = parser.value(base_option);
    // Read as decimal, 08000000 is not the address its writer meant; as
    // octal (C's reading) it would be another one again.
    if (base.size() > 1 && base.startsWith(QLatin1Char('0')) &&
        std::all_of(base.begin(), base.end(),
                    [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; })) {
      QString decimal = base;
      while (decimal.size() > 1 && decimal.startsWith(QLatin1Char('0'))) decimal.remove(0, 1);
      return Usage(QStringLiteral("--base %1 is ambiguous with its leading zero: write 0x%1 for "
                                  "hex, or %2 for decimal")
                       .arg(base, decimal));
    }
    options.base = ParseAddress(base);
    if (!options.base)
      return Usage(
          QStringLiteral("--base needs an address, hex with 0x (0x08000000) or decimal, got '%1'")
              .arg(parser.value(base_option)));
  }
  options.strict = parser.isSet(strict_option);
  if (const std::optional<QString> error = ParseRecordOptions(
          parser,
          {record_option, station_option, operator_option, serial_option, serial_start_option,
           serial_pool_option, serial_lease_option, serial_list_option, serial_overwrite_option},
          options.records))
    return Usage(*error);
  if (const std::optional<QString> error = ParseBootOptions(
          parser, boot_expect_option, boot_timeout_option, boot_baud_option,
          options.records.serial.has_value() || !options.records.serial_list.isEmpty(), options))
    return Usage(*error);
  if (options.loop && options.wake_timeout)
    return Usage(
        QStringLiteral("--loop and --wake-timeout do not go together: a looping port waits for "
                       "each next target until stopped"));
  if (parser.values(port_option).contains(kAllPorts) && parsed.port_args.isEmpty())
    return Usage(NothingForAll());
  parsed.action = Parsed::Action::Flash;
  return parsed;
}

std::optional<QString> ResolvePorts(const QStringList& port_args, FlashOptions& options,
                                    const QStringList& from_all) {
  int last_com = 0;
  for (const QString& arg : port_args) {
    if (const std::optional<int> number = platform::ParseComName(arg))
      last_com = std::max(last_com, *number);
  }
  // One look at the ports folder and the system's devices for all of them.
  const std::vector<platform::PortInfo> table =
      last_com > 0 ? platform::ComPortTable(last_com) : std::vector<platform::PortInfo>{};

  options.ports.clear();
  std::vector<QString> identities;
  for (const QString& arg : port_args) {
    PortTarget target;
    target.name = arg;
    target.from_all = from_all.contains(arg);
    if (const std::optional<int> number = platform::ParseComName(arg)) {
      target.name = QStringLiteral("COM%1").arg(*number);
      if (const std::optional<platform::PortInfo> info = platform::ResolveComPort(*number, table))
        target.device = info->device;
    } else {
      target.device = arg;
    }
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
      const PortTarget& other = options.ports[i];
      if (other.name == target.name)
        return QStringLiteral("port %1 is given twice").arg(target.name);
      if (target.device && other.device && identities[i] == Identity(*target.device))
        return QStringLiteral("%1 and %2 are the same device (%3)")
            .arg(other.name, target.name, identities[i]);
    }
    identities.push_back(target.device ? Identity(*target.device) : QString());
    options.ports.push_back(target);
  }
  return std::nullopt;
}

void DescribeAdapters(std::vector<PortTarget>& ports) {
  const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
  for (PortTarget& port : ports) {
    if (!port.device)
      continue;
    for (const QSerialPortInfo& info : available) {
      if (!platform::IsSystemPort(info, *port.device))
        continue;
      port.description = info.description();
      if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        port.vid_pid = QStringLiteral("%1:%2")
                           .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                           .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
      port.serial = info.serialNumber();
    }
  }
}

}  // namespace fw::cli
