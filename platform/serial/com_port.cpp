#include "platform/serial/com_port.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "link/command_link.h"
#include "link/seam.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

namespace {

// The most one data-available notice can announce: its Data is 16 bits wide.
constexpr qint64 kMaxAnnounced = 0xFFFF;

[[noreturn]] void Fail(const QString& text) {
  throw PortError(text.toStdString());
}

using detail::ComName;

// Qt's first open (its lock file, and the time zone of the lock file's
// times it reads) builds process-wide state that Qt and the C library guard
// in ways a thread checker cannot see: the process's first open, and the
// local time a lock file's times are read in, happen on one thread, before
// any other port opens. Later opens overlap: each writes and syncs its lock
// file, some 7 ms where /run/lock is on disk, which one at a time would
// start the 32nd port of a station a quarter of a second late.
bool OpenFirstAlone(QSerialPort& port) {
  static std::atomic<bool> built{false};
  if (built.load(std::memory_order_acquire))
    return port.open(QIODevice::ReadWrite);
  static std::mutex first;
  const std::lock_guard lock(first);
  if (built.load(std::memory_order_relaxed))
    return port.open(QIODevice::ReadWrite);
  (void)QFileInfo(port.portName()).lastModified().offsetFromUtc();
  const bool opened = port.open(QIODevice::ReadWrite);
  built.store(true, std::memory_order_release);
  return opened;
}

}  // namespace

namespace detail {

QString ComName(int number) {
  return QStringLiteral("COM%1").arg(number);
}

QString EnumeratedDescription(const QSerialPortInfo& info) {
  QStringList parts;
  for (const QString& part : {info.description(), info.manufacturer(), info.serialNumber()}) {
    if (!part.isEmpty())
      parts << part;
  }
  return parts.join(QStringLiteral(", "));
}

// The device an entry stands for. Symlinks are followed to their final target
// because Qt names its lock file after the path it opens: opening the target
// under one name, whichever way it was reached, lets the lock file tell that
// another program holds the device.
QString EntryTarget(const QFileInfo& entry) {
  const QString canonical = entry.canonicalFilePath();
  if (!canonical.isEmpty())
    return canonical;
  // A dangling link still names the device it is waiting for.
  if (entry.isSymLink())
    return entry.symLinkTarget();
  return entry.absoluteFilePath();
}

}  // namespace detail

std::vector<PortInfo> ComPortTable(int last) {
  // Several ports' threads may look their devices up at once, and the
  // system's enumeration (libudev) is not known to be safe from two threads.
  static std::mutex enumeration;
  const std::lock_guard lock(enumeration);
  return detail::SystemPortTable(last);
}

std::optional<PortInfo> ResolveComPort(int number, const std::vector<PortInfo>& table) {
  if (number < 1)
    return std::nullopt;
  return detail::SystemResolveComPort(number, table);
}

std::optional<PortInfo> ResolveComPort(int number) {
  if (number < 1)
    return std::nullopt;
  return ResolveComPort(number, ComPortTable(0));
}

std::optional<QString> ResolvePortArgument(const QString& argument,
                                           const std::vector<PortInfo>& table) {
  const std::optional<int> number = ParseComName(argument);
  if (!number)
    return argument;
  const std::optional<PortInfo> info = ResolveComPort(*number, table);
  if (!info)
    return std::nullopt;
  return info->entry.isEmpty() ? info->device : detail::EntryTarget(QFileInfo(info->entry));
}

std::optional<QString> ResolvePortArgument(const QString& argument) {
  if (!ParseComName(argument))
    return argument;
  return ResolvePortArgument(argument, ComPortTable(0));
}

bool IsPortAvailable(const PortInfo& port, const OpenDevices& open) {
  if (port.device.isEmpty() || !detail::DeviceExists(port.device))
    return false;
  // Present; a probe would open it under the other program's feet.
  if (!open.Holders(port.device).empty())
    return true;
  QSerialPort probe;
  probe.setPortName(port.device);
  if (OpenFirstAlone(probe)) {
    probe.close();
    return true;
  }
  // Held by another program (its lock file or exclusive mode) or access
  // denied: the port exists, and opening it later reports why it fails.
  return detail::RefusedAsHeld(probe.error(), probe.errorString());
}

std::vector<PortInfo> PresentPorts(int last) {
  std::vector<PortInfo> present;
  for (const PortInfo& port : detail::SystemPresentPorts(ComPortTable(last), last)) {
    // A missing device keeps its number (an unplugged adapter, a simulator
    // that has ended) but is not there to flash.
    if (!port.device.isEmpty() && detail::DeviceExists(port.device))
      present.push_back(port);
  }
  return present;
}

std::vector<PortInfo> AllFlashPorts() {
  std::vector<PortInfo> ports;
  for (const PortInfo& port : PresentPorts()) {
    if (LeftOutOfAll(port).isEmpty())
      ports.push_back(port);
  }
  return ports;
}

bool IsPortAvailable(int number) {
  const std::optional<PortInfo> info = ResolveComPort(number);
  return info && IsPortAvailable(*info, OpenDevices::Scan());
}

ComPort::ComPort(QObject* parent) : QObject(parent) {
  m_reannounce.setSingleShot(true);
  m_reannounce.setInterval(0);
  connect(&m_reannounce, &QTimer::timeout, this, &ComPort::OnReadyRead);
  connect(&m_port, &QSerialPort::readyRead, this, &ComPort::OnReadyRead);
  connect(&m_port, &QSerialPort::errorOccurred, this, &ComPort::OnError);
}

ComPort::~ComPort() {
  // Nothing may reach this half-destroyed object while the port shuts down.
  m_port.disconnect(this);
  m_reannounce.stop();
  if (m_port.isOpen())
    m_port.close();
}

void ComPort::SetComNumber(std::uint16_t number) {
  SetOpen(false);
  m_lost_reason.clear();
  m_com_number = number;
  m_device_path.reset();
}

void ComPort::SetPortTable(std::vector<PortInfo> table) {
  m_table = std::move(table);
}

void ComPort::SetDevicePath(const QString& path) {
  SetOpen(false);
  m_lost_reason.clear();
  m_device_path = path;
}

QString ComPort::DevicePath() {
  if (m_device_path)
    return *m_device_path;
  if (!m_table)
    m_table = ComPortTable(0);
  return ResolvePortArgument(ComName(m_com_number), *m_table).value_or(QString());
}

QString ComPort::Label() const {
  if (m_port.isOpen())
    return m_open_label;
  return m_device_path ? *m_device_path : ComName(m_com_number);
}

void ComPort::SetOpen(bool open) {
  if (!open) {
    Close();
    m_lost_reason.clear();
    return;
  }
  if (m_port.isOpen())
    return;

  m_open_failure = OpenFailureKind::Missing;
  const QString device = DevicePath();
  if (device.isEmpty()) {
    if (m_device_path)
      Fail(QStringLiteral("No device path was given"));
    Fail(ComName(m_com_number) + QStringLiteral(": no device is mapped to this port"));
  }
  // Where COMn is the system's own name, the name says it all.
  const QString label = m_device_path || device == ComName(m_com_number)
                            ? device
                            : QStringLiteral("%1 (%2)").arg(ComName(m_com_number), device);

  if (!detail::DeviceExists(device)) {
    // Nothing has come up since the line went: that is what happened to it.
    if (!m_lost_reason.isEmpty())
      Fail(m_lost_reason);
    Fail(label + QStringLiteral(": no such device"));
  }
  // Qt's lock file tells only of programs that take one; two readers on one
  // line would each get part of every answer.
  if (const std::vector<DeviceHolder> holders = OpenDevices::Fresh()->Holders(device);
      !holders.empty()) {
    m_open_failure = OpenFailureKind::Held;
    Fail(QStringLiteral("%1 is held by another program (%2)").arg(label, DescribeHolders(holders)));
  }
  m_port.setPortName(device);
  m_port.setBaudRate(m_baud);
  m_port.setDataBits(QSerialPort::Data8);
  m_port.setParity(QSerialPort::NoParity);
  m_port.setStopBits(QSerialPort::OneStop);
  m_port.setFlowControl(QSerialPort::NoFlowControl);
  if (!OpenFirstAlone(m_port)) {
    const QString reason = OpenFailure(device);
    m_port.clearError();
    Fail(label + reason);
  }
  // Another user's program is hidden from the scan above; one that took the
  // device's lock still tells.
  if (!detail::TakeDeviceLock(m_port)) {
    Close();
    m_open_failure = OpenFailureKind::Held;
    Fail(label + QStringLiteral(" is held by another program (it holds the device's lock)"));
  }
  m_open_label = label;
  m_lost_reason.clear();
  m_open_failure = OpenFailureKind::Other;  // the settings' failures below
  // A driver that tells no rate (0) is taken at its word that it accepted.
  if (const std::optional<std::int64_t> actual = DriverLineRate(m_port.handle());
      actual && *actual > 0 && !LineRateServes(m_baud, *actual)) {
    Close();
    Fail(QStringLiteral("%1 does not accept %2 baud (its driver would run at %3 baud)")
             .arg(label)
             .arg(m_baud)
             .arg(*actual));
  }
  m_low_latency = RequestLowLatency(m_port.handle(), device);

  // Ptys and some adapters have no modem lines; the line works without them.
  const auto assert_line = [this](bool ok, const char* line) {
    if (ok)
      return;
    if (detail::LacksModemLines(m_port.error(), m_port.errorString())) {
      m_port.clearError();
      return;
    }
    const QString text = m_port.errorString();
    Close();
    Fail(QStringLiteral("%1: cannot assert %2: %3").arg(m_open_label, line, text));
  };
  assert_line(m_port.setDataTerminalReady(true), "DTR");
  assert_line(m_port.setRequestToSend(true), "RTS");
  m_open_failure = OpenFailureKind::None;
}

void ComPort::ChangeLineRate(qint32 baud) {
  if (!m_port.isOpen()) {
    m_baud = baud;
    return;
  }
  const qint32 before = m_baud;
  const auto refuse = [&](const QString& why) {
    m_port.setBaudRate(before);
    m_port.clearError();
    Fail(QStringLiteral("%1 does not accept %2 baud (%3)").arg(m_open_label).arg(baud).arg(why));
  };
  if (!m_port.setBaudRate(baud))
    refuse(m_port.errorString());
  if (const std::optional<std::int64_t> actual = DriverLineRate(m_port.handle());
      actual && *actual > 0 && !LineRateServes(baud, *actual))
    refuse(QStringLiteral("its driver would run at %1 baud").arg(*actual));
  m_baud = baud;
}

QString ComPort::OpenFailure(const QString& device) {
  m_open_failure = OpenFailureKind::Other;
  if (detail::RefusedAsHeld(m_port.error(), m_port.errorString())) {
    bool denied = false;
    const QString text = detail::PermissionFailure(device, &denied);
    m_open_failure = denied ? OpenFailureKind::Denied : OpenFailureKind::Held;
    return text;
  }
  switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
      m_open_failure = OpenFailureKind::Missing;
      return QStringLiteral(": no such device");
    case QSerialPort::UnsupportedOperationError:
      // The settings are all standard but the rate.
      return QStringLiteral(" does not accept %1 baud (%2)").arg(m_baud).arg(m_port.errorString());
    default:
      return QStringLiteral(": cannot be opened (%1)").arg(m_port.errorString());
  }
}

void ComPort::Close() {
  m_reannounce.stop();
  m_straight.clear();
  m_straight_at = 0;
  if (m_port.isOpen())
    m_port.close();
  m_port.clearError();
}

bool ComPort::IsOpen() const {
  return m_port.isOpen();
}

void ComPort::Send(const Bytes& bytes) {
  if (!m_port.isOpen())
    Fail(!m_lost_reason.isEmpty() ? m_lost_reason
                                  : Label() + QStringLiteral(": the port is not open"));
  if (bytes.empty())
    return;
  const char* data = reinterpret_cast<const char*>(bytes.data());
  auto size = static_cast<qint64>(bytes.size());
  // Straight to the driver while Qt holds nothing unwritten, where the
  // system lets that save the pump a wake-up; what the driver does not take
  // at once, and any failure, go Qt's way, which reports them as before.
  if (m_port.bytesToWrite() == 0) {
    const std::size_t n = detail::WriteStraight(m_port, data, static_cast<std::size_t>(size));
    data += n;
    size -= static_cast<qint64>(n);
    if (size == 0)
      return;
  }
  if (m_port.write(data, size) != size)
    Fail(QStringLiteral("%1: cannot send (%2)").arg(Label(), m_port.errorString()));
  // Hands the bytes to the driver now rather than at the next event pass; it
  // writes what the driver takes without waiting.
  m_port.flush();
  if (!m_port.isOpen())
    Fail(m_lost_reason);
}

std::uint8_t ComPort::TakeByte() {
  if (!m_port.isOpen())
    Fail(Label() + QStringLiteral(": the port is not open"));
  if (m_straight_at < m_straight.size()) {
    ++m_taken;
    return m_straight[m_straight_at++];
  }
  char byte = 0;
  if (m_port.bytesAvailable() <= 0 || !m_port.getChar(&byte))
    Fail(Label() + QStringLiteral(": no received byte is waiting"));
  ++m_taken;
  return static_cast<std::uint8_t>(byte);
}

std::size_t ComPort::BytesWaiting() const {
  if (!m_port.isOpen())
    return 0;
  return m_straight.size() - m_straight_at + static_cast<std::size_t>(m_port.bytesAvailable());
}

bool ComPort::WaitForData(std::chrono::nanoseconds timeout) {
  if (!m_port.isOpen())
    return false;
  if (BytesWaiting() > 0) {
    m_reannounce.stop();
    OnReadyRead();
    return true;
  }
  m_straight.clear();
  m_straight_at = 0;
  switch (detail::ReadStraight(m_port, timeout, m_straight)) {
    case detail::StraightRead::Unsupported:
      return false;
    case detail::StraightRead::Nothing:
      return true;
    case detail::StraightRead::Received:
      OnReadyRead();
      return true;
    case detail::StraightRead::Gone:
      LoseLine(QStringLiteral("the device went away"));
      return true;
    case detail::StraightRead::Failed:
      LoseLine(QStringLiteral("reading failed"));
      return true;
  }
  return true;
}

void ComPort::OnReadyRead() {
  if (!m_port.isOpen())
    return;
  const auto waiting = static_cast<qint64>(BytesWaiting());
  if (waiting <= 0)
    return;
  const std::uint64_t taken_before = m_taken;
  emit Trigger(kMsgDataAvailable, 0, static_cast<quint16>(std::min(waiting, kMaxAnnounced)));
  detail::AfterDataNotice();
  // Qt raises no readyRead while this slot runs, so bytes beyond what one
  // notice can carry, or that came in meanwhile, would wait for the next
  // arrival. Announce them again, but only when the listeners took something:
  // one that takes nothing must not set off an endless round of notices.
  if (m_port.isOpen() && m_taken != taken_before && BytesWaiting() > 0)
    m_reannounce.start();
}

void ComPort::OnError(QSerialPort::SerialPortError error) {
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
      error != QSerialPort::WriteError)
    return;
  // A vanished device keeps the port open and repeats the error tens of
  // thousands of times a second; the first one ends it.
  if (!m_port.isOpen())
    return;
  // errorString() may still hold the text of an earlier, harmless failure
  // (the modem lines of a pseudo-terminal), so the kind alone says why.
  const QString why = error == QSerialPort::ResourceError ? QStringLiteral("the device went away")
                      : error == QSerialPort::ReadError   ? QStringLiteral("reading failed")
                                                          : QStringLiteral("writing failed");
  LoseLine(why);
}

void ComPort::LoseLine(const QString& why) {
  m_lost_reason = QStringLiteral("%1: the line was lost (%2)").arg(m_open_label, why);
  Close();
  emit LineWentAway(m_lost_reason);
}

std::optional<bool> ComPort::ModemInput(ModemLine line) {
  if (!IsOpen() || !IsInput(line))
    return std::nullopt;
  const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
  if (m_port.error() != QSerialPort::NoError) {
    m_port.clearError();
    return std::nullopt;
  }
  switch (line) {
    case ModemLine::Dsr:
      return pins.testFlag(QSerialPort::DataSetReadySignal);
    case ModemLine::Cts:
      return pins.testFlag(QSerialPort::ClearToSendSignal);
    case ModemLine::Dcd:
      return pins.testFlag(QSerialPort::DataCarrierDetectSignal);
    case ModemLine::Ri:
      return pins.testFlag(QSerialPort::RingIndicatorSignal);
    case ModemLine::Dtr:
    case ModemLine::Rts:
      break;
  }
  return std::nullopt;
}

bool ComPort::SetModemOutput(ModemLine line, bool asserted) {
  if (!IsOpen())
    return false;
  bool ok = false;
  if (line == ModemLine::Dtr)
    ok = m_port.setDataTerminalReady(asserted);
  else if (line == ModemLine::Rts)
    ok = m_port.setRequestToSend(asserted);
  if (!ok)
    m_port.clearError();
  return ok;
}

}  // namespace fw::platform
