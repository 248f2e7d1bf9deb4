#pragma once

#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/bytes.h"
#include "platform/serial/line_rate.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/modem_line.h"
#include "platform/serial/open_devices.h"

namespace fw::platform {

// What COMn stands for on this machine.
struct PortInfo {
  int number = 0;       // n of COMn
  QString device;       // path to open, e.g. /dev/ttyUSB0 or a pty
  QString description;  // for tool tips and --list; may be empty
  // The ports-folder entry that maps it, followed again at each opening (a
  // by-id name finds its adapter in another socket); empty for a number
  // given to an enumerated device.
  QString entry;
};

// Linux: $XDG_CONFIG_HOME/fwtool/ports (default ~/.config/fwtool/ports). An
// entry named COMn (any case), usually a symlink, maps COMn to a device.
// Windows has none (empty): COMn is the system's own name.
QString PortsFolder();
// What to tell when no serial port was found, and where to look.
QString NoPortsHint();
// The COMn table. Linux: from one look at the ports folder and one
// enumeration: the ports folder's entries first, then the serial devices the
// system lists (in path order) for the numbers left free, lowest first.
// Windows: the ports the system lists, each under its own name COMn. It
// holds COM1..COM`last` in order, each with its device when it has one, then
// every higher number that has a device.
// Enumerating costs some 20 ms, so a program makes the table once and keeps
// it: a device that goes later leaves its number empty instead of handing it
// to the next device in line.
std::vector<PortInfo> ComPortTable(int last = 15);
// COMn's entry in `table`, when it has a device; on Windows every COMn,
// listed or not, stands for the system's port of that name.
std::optional<PortInfo> ResolveComPort(int number, const std::vector<PortInfo>& table);
// The same against a table made for this one call.
std::optional<PortInfo> ResolveComPort(int number);
// "COMn" (any case) through ResolveComPort, anything else as a device path.
std::optional<QString> ResolvePortArgument(const QString& argument,
                                           const std::vector<PortInfo>& table);
std::optional<QString> ResolvePortArgument(const QString& argument);
// The device a port argument other than COMn names. Linux: one with a slash
// is a path, a relative one from the working folder (made absolute, so that
// what is opened and what a message names is the path tried); a bare name
// is one in /dev, as "ttyUSB0". Windows: the system's name as given.
QString PortPath(const QString& argument);

// Whether the system's `info` is the port that `device` (a path, or on
// Windows a name) opens.
bool IsSystemPort(const QSerialPortInfo& info, const QString& device);

// Present when the device opens read/write for exclusive use, or fails only
// because it is held or access is denied, or when another program has it
// open (`open`, one scan for a whole table); any other failure is absent.
// A device another program has open is not touched.
bool IsPortAvailable(const PortInfo& port, const OpenDevices& open);
// The same for COMn, resolved and scanned for this one call.
bool IsPortAvailable(int number);

// The ports of ComPortTable(last) whose device is there, in order: what
// fwflash --list shows. On Windows also each COM1..COM`last` that the system
// does not list (a virtual port, wine's) but that passes IsPortAvailable.
std::vector<PortInfo> PresentPorts(int last = 15);

// What fwflash --port all takes: the ports PresentPorts gives but those
// LeftOutOfAll names. A built-in UART (/dev/ttyS0 and the like, a
// motherboard's COM1) is often the system console, present on most PCs and
// virtual machines with nothing behind it: "+" there forever is not
// flashing a board; nor is a Bluetooth serial link. Naming one (--port
// COM1) still flashes it; on Linux so does mapping it in the ports folder.
std::vector<PortInfo> AllFlashPorts();
// Why --port all leaves `port` (one of PresentPorts) out, such as "a
// built-in serial port"; empty when it takes it. Linux: neither mapped in
// the ports folder nor a USB adapter. Windows: a built-in UART (ACPI
// PNP0500/PNP0501) or a Bluetooth link (BTHENUM), by the device's instance
// ID.
QString LeftOutOfAll(const PortInfo& port);
// Why this user cannot open `port`'s device, looked at without opening it
// (which could disturb a board behind it); empty when nothing is known to
// stand in the way. Linux: the device's permissions, with the advice an
// opening would give. Windows: nothing to look at (a held port shows when
// opened).
QString CannotOpen(const PortInfo& port);

// The serial component the window owns: 115200 baud, 8N1, no flow control,
// DTR and RTS asserted (where the device supports modem lines).
class ComPort : public QObject {
  Q_OBJECT

 public:
  explicit ComPort(QObject* parent = nullptr);
  ~ComPort() override;

  // The number of the next opening, looked up in the port table; the port is
  // closed when it is set, and a device path set before is forgotten.
  void SetComNumber(std::uint16_t number);
  std::uint16_t ComNumber() const { return m_com_number; }
  // The COMn table numbers are opened by, kept for the component's life. One
  // that is never given is made at the first opening by number.
  void SetPortTable(std::vector<PortInfo> table);
  // Bypasses COMn resolution (the command-line flasher's device paths) until
  // the next SetComNumber; the port is closed when it is set.
  void SetDevicePath(const QString& path);

  // The line rate of the next opening (default 115200 baud). A rate the
  // port refuses, or runs more than 3 % off, makes Open(true) throw.
  void SetBaudRate(qint32 baud) { m_baud = baud; }
  qint32 BaudRate() const { return m_baud; }
  // The line rate of the open port, changed at once (a firmware that talks
  // at another rate than its boot loader), and of later openings. Throws
  // PortError, the port left open at its old rate, when the rate is refused
  // or runs more than 3 % off.
  void ChangeLineRate(qint32 baud);

  // Open(true) opens, or throws PortError with a clear text and stays
  // closed; Open(false) closes and does nothing when already closed.
  // Opening also asks for low latency (see low_latency.h), never failing
  // for it. Only these open the port: it never opens itself again after
  // its line was lost, so a run cannot carry on into whatever device comes
  // up next on the same path.
  void SetOpen(bool open);
  // What the last opening's low-latency requests came to.
  const LowLatency& LowLatencyState() const { return m_low_latency; }
  bool IsOpen() const;
  // Why the line went away, while the port stays closed after it: set when
  // the line is lost, cleared by the next opening, by Open(false) and by a
  // new number or path.
  const QString& LostReason() const { return m_lost_reason; }
  // Why the last Open(true) failed, for a caller that treats a held or
  // denied port otherwise than a missing one; None after a success.
  enum class OpenFailureKind { None, Missing, Held, Denied, Other };
  OpenFailureKind LastOpenFailure() const { return m_open_failure; }
  bool LineLost() const { return !m_lost_reason.isEmpty(); }

  // Queues the bytes and returns at once. Throws PortError, with the reason
  // the line was lost when it was.
  void Send(const Bytes& bytes);
  // The oldest received byte not yet taken; never waits. Throws PortError.
  std::uint8_t TakeByte();
  // Received bytes not yet taken.
  std::size_t BytesWaiting() const;
  // Waits up to `timeout` for received bytes and announces them through
  // Trigger, as the event loop would, but without it: one poll and one read
  // for an answer, nothing else on this thread handled meanwhile. Bytes
  // already waiting are announced at once. False, having waited for
  // nothing, where it cannot wait so (a closed port, a system whose port
  // is read by Qt alone): the caller then waits in the event loop.
  bool WaitForData(std::chrono::nanoseconds timeout);

  // Whether input `line` is asserted; nullopt while closed, or when the
  // device has no modem lines (a pseudo-terminal).
  std::optional<bool> ModemInput(ModemLine line);
  // Asserts or releases output `line` (DTR or RTS); false when the device
  // cannot (no modem lines, closed).
  bool SetModemOutput(ModemLine line, bool asserted);

 signals:
  // Msg 0x7E01 with Data = bytes waiting, raised on this object's thread
  // while it handles events.
  void Trigger(quint16 Msg, quint16 TriggerHandle, quint16 Data);
  // The line went away (device gone, peer closed); the port is closed.
  void LineWentAway(const QString& reason);

 private:
  // Implementation's own; see com_port.cpp.
  QString DevicePath();
  // "COM3 (/dev/ttyUSB0)" while open, else the number or path to open next.
  QString Label() const;
  // ": no such device", " is held by another program", ...; sets the kind.
  QString OpenFailure(const QString& device);
  void Close();
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);
  // The line went away (`why`): closes the port and tells.
  void LoseLine(const QString& why);

  QSerialPort m_port;
  qint32 m_baud = kDefaultLineRate;
  LowLatency m_low_latency;
  std::uint16_t m_com_number = 0;
  std::optional<QString> m_device_path;
  std::optional<std::vector<PortInfo>> m_table;
  // Announces bytes still waiting after a notice's listeners returned.
  QTimer m_reannounce;
  QString m_open_label;
  QString m_lost_reason;
  OpenFailureKind m_open_failure = OpenFailureKind::None;
  // Bytes taken since construction; tells whether a notice was acted on.
  std::uint64_t m_taken = 0;
  // Bytes WaitForData read past Qt, from m_straight_at on; older than any
  // in Qt's queue, as they are read only while that is empty.
  Bytes m_straight;
  std::size_t m_straight_at = 0;
};

}  // namespace fw::platform
