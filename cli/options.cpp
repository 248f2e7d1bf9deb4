#include "cli/options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/exit_codes.h"
#include "download/download.h"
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

// "0x08000000" or "134217728"; a leading 0 is not octal.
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

// What --port all takes: every COMn of the ports folder, and the USB
// adapters the system lists. A built-in UART (/dev/ttyS0 and the like) is
// often the system console, present on most PCs and virtual machines with
// nothing behind it: "+" there forever is not flashing a board. Map it in
// the ports folder, or name it, to have it.
QStringList AllPorts() {
  QStringList usb;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (info.hasVendorIdentifier())
      usb << Identity(info.systemLocation());
  }
  QStringList ports;
  for (const platform::PortInfo& info : platform::ComPortTable()) {
    // As --list: a number whose device is missing is not there to flash.
    if (info.device.isEmpty() || !QFileInfo::exists(info.device))
      continue;
    if (!info.entry.isEmpty() || usb.contains(Identity(info.device)))
      ports << QStringLiteral("COM%1").arg(info.number);
  }
  return ports;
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
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version_option(
      QStringList{QStringLiteral("V"), QStringLiteral("version")});
  const QList<QCommandLineOption> all_options{
      port_option,   list_option, trace_option,      json_option,   loop_option,
      wake_option,   baud_option, step_sleep_option, format_option, base_option,
      strict_option, help_option, version_option};
  parser.addOptions(all_options);
  parser.addPositionalArgument(QStringLiteral("IMAGE"), QString());
  if (!parser.parse(arguments)) {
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
    options.base = ParseAddress(parser.value(base_option));
    if (!options.base)
      return Usage(
          QStringLiteral("--base needs an address, hex with 0x (0x08000000) or decimal, got '%1'")
              .arg(parser.value(base_option)));
  }
  options.strict = parser.isSet(strict_option);
  if (options.loop && options.wake_timeout)
    return Usage(
        QStringLiteral("--loop and --wake-timeout do not go together: a looping port waits for "
                       "each next target until stopped"));
  if (parser.values(port_option).contains(kAllPorts) && parsed.port_args.isEmpty())
    return Usage(QStringLiteral("--port all: no serial ports found (see fwflash --list)"));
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
      if (*number >= 1 && !table[*number - 1].device.isEmpty())
        target.device = table[*number - 1].device;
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
    const QString identity = Identity(*port.device);
    for (const QSerialPortInfo& info : available) {
      if (Identity(info.systemLocation()) != identity)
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

QString HelpText() {
  return QStringLiteral(
             "Usage: fwflash --port PORT [--port PORT ...] [--baud N] [--step-sleep MS]\n"
             "               [--trace] [--json] [--loop] [--wake-timeout SECONDS]\n"
             "               [--format FORMAT] [--base ADDR] [--strict] IMAGE\n"
             "       fwflash --list | --help | --version\n"
             "\n"
             "Writes blocks 1 to %1 of IMAGE, %2 bytes each, into the target through its\n"
             "serial boot loader and checks each block's CRC against the one the target\n"
             "reports. Blocks of all zeros are skipped. The first %2 bytes and everything\n"
             "from byte %3 on are never sent; a raw image shorter than that counts as\n"
             "zeros past its end.\n"
             "\n"
             "IMAGE is raw binary, Intel HEX, S-record or ELF, told by its content. A HEX,\n"
             "S-record or ELF file gives addresses: a byte at address A goes to image byte\n"
             "A - ADDR (--base), bytes no record gives are 0. Of an ELF file fwflash takes\n"
             "what objcopy -O binary would: its allocated sections with contents, at their\n"
             "load addresses. The file is checked whole before any port opens: a bad\n"
             "record, checksum or end, two records giving one address different bytes,\n"
             "an ELF file without a loadable segment and data below the base address\n"
             "end fwflash with exit status %9. Data that is not written (in block 0, or\n"
             "past byte %3) is named once before the run, by address, with why.\n"
             "  fwflash --port COM3 firmware.bin\n"
             "  fwflash --port COM3 --base 0x08000000 firmware.hex\n"
             "  fwflash --port COM3 --base 0x08000000 firmware.srec\n"
             "  fwflash --port COM3 --base 0x08000000 firmware.elf\n"
             "The base address is where the target's flash starts (its datasheet's memory\n"
             "map, the FLASH ORIGIN of the linker script, or the lowest address that\n"
             "objdump -h or readelf -l shows for the loaded sections).\n"
             "\n"
             "Options:\n"
             "  --port PORT             COMn, as --list shows it, or a device path such\n"
             "                          as /dev/ttyUSB0; repeat it to flash several ports\n"
             "                          at once; 'all' stands for the ports folder's COMn\n"
             "                          and the USB adapters that --list shows (not\n"
             "                          built-in UARTs such as /dev/ttyS0), skipping\n"
             "                          those held by another program or denied\n"
             "  --baud N                the line rate (default 115200), for a target set\n"
             "                          to another; any rate the port accepts\n"
             "  --step-sleep MS         the pause at the start of each block and after\n"
             "                          each piece, 0 to 100 ms (default 10); the wake-up\n"
             "                          keeps its 10 ms between \"+\" bytes\n"
             "  --list                  list COM1 to COM15 that have a device, with the\n"
             "                          device, its description and its adapter's latency\n"
             "                          timer where known (on stdout)\n"
             "  --trace                 every frame sent and received, in hex, with the\n"
             "                          time since the start in seconds\n"
             "  --json                  the results as JSON Lines on stdout, one object\n"
             "                          per run, instead of the key=value lines; with the\n"
             "                          image's format, base, not-written address ranges\n"
             "                          and flash_sha256, the SHA-256 of the %3 bytes as\n"
             "                          placed\n"
             "  --loop                  station mode: after each run a port waits for the\n"
             "                          next target, also through an unplugged line, until\n"
             "                          Ctrl-C; then a tally per port. After a run that\n"
             "                          did not end done it first waits for that board to\n"
             "                          go: its boot loader silent to \"+\" for 3 s, or\n"
             "                          its line gone and back\n"
             "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
             "                          wake-up within SECONDS; by default it waits until\n"
             "                          stopped, as the window does\n"
             "  --format FORMAT         read IMAGE as bin, hex, srec or elf, whatever its\n"
             "                          content looks like\n"
             "  --base ADDR             the target address of the image's first byte, hex\n"
             "                          with 0x or decimal (default 0); not for raw images\n"
             "  --strict                data that would not be written (in block 0 or past\n"
             "                          byte %3) ends fwflash before the run with exit\n"
             "                          status %9\n"
             "  -h, --help              this text\n"
             "  -V, --version           the version and the guards it was built with\n"
             "\n"
             "Progress and messages go to stderr: a line per port redrawn in place on a\n"
             "terminal, otherwise one line per block written, prefixed with the port when\n"
             "there are several. A failure ends with one line that starts with \"Failed:\"\n"
             "and names the command, the block and piece, and whether it was refused,\n"
             "unanswered, had a bad CRC or another block CRC. stdout carries only the\n"
             "summary of each run, one line of key=value pairs, in the order the ports\n"
             "were given:\n"
             "  port=PORT device=PATH result=done|failed|open-refused|stopped|port-error\n"
             "  blocks_written=N blocks_blank=N data_bytes=N wake_tries=N tx_bytes=N\n"
             "  rx_bytes=N sleeps=N seconds=S step_sleep=MS\n"
             "Opening a port asks the driver for low latency and sets a USB adapter's\n"
             "latency timer to 1 ms; where that cannot be done, fwflash says what it\n"
             "costs and how to fix it for good.\n"
             "Ctrl-C or SIGTERM stops every port at its next block or piece; a command\n"
             "already sent is waited for first. A second Ctrl-C ends fwflash at once,\n"
             "once the summary of every run that has ended is on stdout.\n"
             "\n"
             "Exit status: %4 when every run ended done; otherwise that of the most\n"
             "serious end, in this order: port error, failed, opening refused, stopped.\n"
             "  %4  done: every data block written and its CRC confirmed\n"
             "  %5  failed: a command was refused or unanswered, or a block CRC differed\n"
             "  %6  the boot loader did not accept the opening command CmdOpen1\n"
             "  %7  stopped by Ctrl-C, SIGTERM or --wake-timeout\n"
             "  %8 usage error, also a port given twice or two names for one device\n"
             "  %9 the image cannot be read or is not sound (see IMAGE above),\n"
             "     or, with --strict, has data that would not be written\n"
             "  %10 port error: the port would not open, or failed or vanished in the run;\n"
             "      also when the results could not be written to stdout\n")
      .arg(kLastBlock)
      .arg(kBlockSize)
      .arg(kImageSpan)
      .arg(kExitDone)
      .arg(kExitFailed)
      .arg(kExitOpenRefused)
      .arg(kExitStopped)
      .arg(kExitUsage)
      .arg(kExitImage)
      .arg(kExitPort);
}

}  // namespace fw::cli
