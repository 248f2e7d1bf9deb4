#include "cli/options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <cmath>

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
    if (info.device.isEmpty())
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
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version_option(
      QStringList{QStringLiteral("V"), QStringLiteral("version")});
  parser.addOptions({port_option, list_option, trace_option, json_option, loop_option, wake_option,
                     baud_option, step_sleep_option, help_option, version_option});
  parser.addPositionalArgument(QStringLiteral("IMAGE"), QString());
  if (!parser.parse(arguments))
    return Usage(parser.errorText());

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
             "               [--trace] [--json] [--loop] [--wake-timeout SECONDS] IMAGE\n"
             "       fwflash --list | --help | --version\n"
             "\n"
             "Writes blocks 1 to %1 of IMAGE, %2 bytes each, into the target through its\n"
             "serial boot loader and checks each block's CRC against the one the target\n"
             "reports. Blocks of all zeros are skipped. The first %2 bytes and everything\n"
             "from byte %3 on are never sent, so the file is read only up to there; an\n"
             "image shorter than that counts as zeros past its end.\n"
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
             "                          per run, instead of the key=value lines\n"
             "  --loop                  station mode: after each run a port waits for the\n"
             "                          next target, also through an unplugged line, until\n"
             "                          Ctrl-C; then a tally per port. After a run that\n"
             "                          did not end done it first waits for that board to\n"
             "                          go: its boot loader silent to \"+\" for 3 s, or\n"
             "                          its line gone and back\n"
             "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
             "                          wake-up within SECONDS; by default it waits until\n"
             "                          stopped, as the window does\n"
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
             "  %9 the image cannot be read\n"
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
