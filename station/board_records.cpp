#include "station/board_records.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <optional>
#include <thread>

#include "image/serial_field.h"
#include "link/boot_line.h"
#include "link/seam.h"
#include "records/live_state.h"
#include "records/store.h"
#include "records/target.h"
#include "station/exit_codes.h"
#include "station/live_state_events.h"

namespace fw::station {

namespace {

// While the server is away and the station has no number left, or another
// process holds the local file, a port asks again this often (ms).
constexpr std::chrono::milliseconds kOutageRetry{200};
// How soon a port waiting through an outage notices Ctrl-C (ms).
constexpr std::chrono::milliseconds kStopCheck{50};
// How long a port's writer of the local file waits for another process
// before the port says so and tries again, watching for a stop (ms).
constexpr int kPortBusyMs = 1000;
// After a stop, how much longer a finished run's row is tried while
// another process holds the file (ms).
constexpr std::chrono::milliseconds kBusyAfterStop{1000};
// At the station's end: how long a lease request not yet answered, and the
// outbox's last send, may wait for the server (ms). Whatever is not sent
// stays in the outbox, durable, for the next run.
constexpr std::chrono::milliseconds kEndLeaseWait{200};
constexpr std::chrono::milliseconds kEndSendWait{500};
// The first send of a station, before any port opens (ms).
constexpr std::chrono::milliseconds kStartSendWait{5000};

QString Hex(const Bytes& bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
          .toHex());
}

}  // namespace

struct RecordPlan {
  records::StoreConfig config;
  records::RunStart start;  // the image's part of every row
  Bytes image;              // the shared image
  std::size_t serial_offset = 0;
  // Each port's state for a page over the records, off the ports' path.
  std::shared_ptr<records::LiveWriter> live;
};

RecordsReady PrepareRecords(const LineSettings& options, const image::FlashImage& image,
                            bool open_database) {
  const RecordOptions& ro = options.records;
  auto plan = std::make_shared<RecordPlan>();
  RecordsReady ready;
  const auto fail = [&](int code, const QString& text) {
    ready.exit_code = code;
    ready.error = text;
    return ready;
  };
  QString error;
  const std::optional<records::Target> target = records::ParseTarget(ro.url, &error);
  if (!target)
    return fail(kExitUsage, QStringLiteral("--record: ") + error);
  records::StoreConfig& config = plan->config;
  config.target = *target;
  config.station = ro.station;
  config.tool_version = QCoreApplication::applicationVersion();

  if (ro.serial) {
    const image::SerialField& field = *ro.serial;
    const image::FieldPlace place = image::PlaceField(field, image.base.value_or(0));
    if (!place.offset)
      return fail(kExitUsage,
                  QStringLiteral("--serial: ") + QString::fromStdString(place.error));
    plan->serial_offset = *place.offset;
    const std::size_t size = image::FieldSize(field);
    if (!ro.serial_overwrite && image::OverlapsData(image.buffer, *place.offset, size))
      return fail(
          kExitUsage,
          QStringLiteral("--serial: the field at %1 (%2 bytes) overlaps the image's own "
                         "data (nonzero bytes at image offsets %3 to %4); --serial-overwrite "
                         "writes the number over them")
              .arg(QString::fromStdString(image::AddressText(field.address)))
              .arg(size)
              .arg(*place.offset)
              .arg(*place.offset + size - 1));
    records::SerialPlan serials;
    serials.field = field;
    serials.start = ro.serial_start;
    serials.lease = ro.serial_lease;
    if (!ro.serial_list.isEmpty()) {
      QFile file(ro.serial_list);
      if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(kExitImage, QStringLiteral("--serial-list: cannot read \"%1\": %2")
                                             .arg(ro.serial_list, file.errorString()));
      QTextStream in(&file);
      // One value a line; blank lines and # comments are no values.
      for (int line = 1; !in.atEnd(); ++line) {
        const QString value = in.readLine().trimmed();
        if (value.isEmpty() || value.startsWith(QLatin1Char('#')))
          continue;
        if (!image::ListValueBytes(field, value.toStdString()))
          return fail(kExitImage,
                      QStringLiteral("--serial-list %1 line %2: '%3' is not a value "
                                     "of %4")
                          .arg(ro.serial_list)
                          .arg(line)
                          .arg(value, QString::fromStdString(image::SerialFormatText(field))));
        if (const qsizetype earlier = serials.list.indexOf(value); earlier >= 0)
          return fail(kExitImage,
                      QStringLiteral("--serial-list %1 line %2: '%3' is there twice; "
                                     "each value goes to one board")
                          .arg(ro.serial_list)
                          .arg(line)
                          .arg(value));
        serials.list << value;
      }
      if (serials.list.isEmpty())
        return fail(kExitSerial,
                    QStringLiteral("--serial-list %1 holds no value").arg(ro.serial_list));
    }
    serials.pool = !ro.serial_pool.isEmpty()   ? ro.serial_pool
                   : !ro.serial_list.isEmpty() ? QFileInfo(ro.serial_list).fileName()
                                               : QFileInfo(options.image).fileName();
    config.serials = serials;
  }

  records::RunStart& start = plan->start;
  start.image_path = options.image;
  start.image_sha256 = image::FileSha256(options.image);
  start.image_format = QString::fromLatin1(image::FormatName(image.format));
  if (image.base)
    start.image_base = QString::fromStdString(image::AddressText(*image.base));
  start.operator_name = ro.operator_name;
  plan->image = image.buffer;
  if (!open_database) {
    ready.plan = std::move(plan);
    return ready;
  }

  try {
    records::Store store(config);
    store.Prepare();
    QString ignored;
    store.Send(&ignored, kStartSendWait);
  } catch (const records::DbError& e) {
    return fail(e.exhausted ? kExitSerial : kExitPort,
                QStringLiteral("records: ") + e.text);
  }
  plan->live = std::make_shared<records::LiveWriter>(config.target, config.station);
  ready.plan = std::move(plan);
  return ready;
}

QStringList DescribeRecordPlan(const RecordPlan& plan) {
  QStringList lines;
  const records::Target& target = plan.config.target;
  lines << QStringLiteral("records: a row per board into %1")
               .arg(target.kind == records::Target::Kind::Postgres ? target.pg.shown
                                                                   : target.sqlite_path);
  if (const std::optional<records::SerialPlan>& serials = plan.config.serials) {
    const std::size_t size = image::FieldSize(serials->field);
    QString from = serials->list.isEmpty()
                       ? QStringLiteral("the pool %1, from %2 on for a new pool")
                             .arg(serials->pool)
                             .arg(serials->start)
                       : QStringLiteral("the %1 values of the list (pool %2)")
                             .arg(serials->list.size())
                             .arg(serials->pool);
    lines << QStringLiteral(
                 "serial: %1 at %2 (image bytes %3 to %4), each board's number from "
                 "%5; none is taken in a dry run")
                 .arg(QString::fromStdString(image::SerialFormatText(serials->field)),
                      QString::fromStdString(image::AddressText(serials->field.address)))
                 .arg(plan.serial_offset)
                 .arg(plan.serial_offset + size - 1)
                 .arg(from);
  }
  return lines;
}

PortRecords::PortRecords(std::shared_ptr<const RecordPlan> plan, const PortTarget& target)
    : m_plan(std::move(plan)), m_target(target) {
  try {
    // The server was checked before any port opened; an outage since then
    // is met like any other.
    // What the courier says of the server goes to this port's events,
    // from the courier's thread (fwflash's display takes lines from any).
    m_store = std::make_unique<records::Store>(
        m_plan->config, false,
        [sink = m_events](bool answering, const QString& why) {
          station::PortEvents* events = sink->load();
          if (events == nullptr)
            return;
          events->Message(answering
                              ? std::string("the records server answers again: the outbox goes "
                                            "to it")
                              : QStringLiteral("the records server does not answer (%1): boards "
                                               "go on while this station's lease lasts, their "
                                               "records wait in the outbox")
                                    .arg(why)
                                    .toStdString());
        },
        kPortBusyMs);
  } catch (const records::DbError& e) {
    m_open_error = e.text;
  }
}

PortRecords::~PortRecords() {
  m_store.reset();
  m_events->store(nullptr);
}

bool PortRecords::BeforeRun(const std::string& run_id, const std::string& device,
                            const std::function<bool()>& stopping, PortEvents& events,
                            const Bytes** image, int* exit_code, std::string* why) {
  m_events->store(&events);
  m_stopping = stopping;
  if (!m_store) {
    *why = "records: " + m_open_error.toStdString();
    *exit_code = kExitPort;
    return false;
  }
  records::RunStart start = m_plan->start;
  start.port = m_target.name;
  start.device = QString::fromStdString(device);
  start.adapter_serial = m_target.serial;
  start.adapter_vid_pid = m_target.vid_pid;
  start.started_at = QDateTime::currentDateTimeUtc();
  // Called inside the transaction that writes the row, with the number.
  const auto board_image = [&](const std::optional<records::Serial>& serial) {
    m_image =
        serial ? image::Patched(m_plan->image, m_plan->serial_offset, serial->bytes) : Bytes();
    m_flash_sha256 = image::FlashSha256(serial ? m_image : m_plan->image);
    return m_flash_sha256;
  };
  bool told = false;
  bool told_busy = false;
  for (;;) {
    const records::Store::Begun begun =
        m_store->Begin(QString::fromStdString(run_id), start, board_image);
    switch (begun.status) {
      case records::Store::Status::Ready:
        m_serial.reset();
        if (begun.serial) {
          const records::SerialPlan& plan = *m_plan->config.serials;
          m_serial = BoardSerial{
              plan.pool.toStdString(), begun.serial->value.toStdString(),
              image::AddressText(plan.field.address), image::SerialFormatText(plan.field),
              Hex(begun.serial->bytes).toStdString()};
          *image = &m_image;
        }
        if (m_plan->live)
          m_plan->live->SetBoard(m_target.name, QString::fromStdString(run_id),
                                 begun.serial ? begun.serial->value : QString());
        if (told)
          events.Message("the records server is back: boards go on");
        if (told_busy)
          events.Message("the records file is free again: boards go on");
        return true;
      case records::Store::Status::Waiting:
        if (begun.busy) {
          if (!told_busy)
            events.Message(QStringLiteral("another process holds %1 (%2); waiting for it")
                               .arg(m_plan->config.target.sqlite_path, begun.error)
                               .toStdString());
          told_busy = true;
        } else if (!told) {
          events.Message(QStringLiteral("no serial number left in this station's lease and the "
                                        "records server is away (%1); waiting for it, %2 rows "
                                        "in the outbox")
                             .arg(begun.error)
                             .arg(m_store->Waiting())
                             .toStdString());
          told = true;
        }
        for (auto waited = std::chrono::milliseconds(0); waited < kOutageRetry && !stopping();
             waited += kStopCheck)
          std::this_thread::sleep_for(kStopCheck);
        if (stopping()) {
          *why = "stopped while waiting for the records server";
          *exit_code = kExitStopped;
          return false;
        }
        continue;
      case records::Store::Status::Exhausted:
        *why = begun.error.toStdString();
        *exit_code = kExitSerial;
        return false;
      case records::Store::Status::Failed:
        *why = "records: " + begun.error.toStdString();
        *exit_code = kExitPort;
        return false;
    }
  }
}

bool PortRecords::KeepTrying(const std::function<bool(QString*, bool*)>& write,
                             station::PortEvents& events, std::string* why) {
  // Another process holding the file is waited for, and said once; after a
  // stop only a little longer.
  bool told_busy = false;
  std::optional<SteadyClock::time_point> stopped_at;
  for (;;) {
    QString error;
    bool busy = false;
    if (write(&error, &busy))
      break;
    if (m_stopping && m_stopping() && !stopped_at)
      stopped_at = SteadyClock::now();
    if (!busy || (stopped_at && SteadyClock::now() - *stopped_at >= kBusyAfterStop)) {
      *why = error.toStdString();
      return false;
    }
    if (!told_busy)
      events.Message(QStringLiteral("another process holds %1 (%2); this port waits for it")
                         .arg(m_plan->config.target.sqlite_path, error)
                         .toStdString());
    told_busy = true;
    std::this_thread::sleep_for(kOutageRetry);
  }
  if (told_busy)
    events.Message("the records file is free again: boards go on");
  return true;
}

bool PortRecords::AfterRun(RunSummary& summary, bool ran, PortEvents& events,
                           std::string* why) {
  const QString run_id = QString::fromStdString(summary.run_id);
  if (!ran) {
    if (KeepTrying([&](QString* error, bool* busy) { return m_store->Drop(run_id, error, busy); },
                   events, why))
      return true;
    *why = "records: " + *why;
    return false;
  }
  summary.serial = m_serial;
  summary.flash_sha256 = m_flash_sha256.toStdString();
  records::RunEnd row;
  row.started_at =
      QDateTime::fromString(QString::fromStdString(summary.started_at), Qt::ISODateWithMs);
  row.result = QString::fromLatin1(ResultName(summary.result));
  row.failure =
      summary.result == RunResult::Done ? QString() : QString::fromStdString(summary.message);
  row.exit_code = summary.exit_code;
  row.blocks_written = summary.blocks_written;
  row.seconds = summary.seconds;
  row.ended_at = QDateTime::fromString(QString::fromStdString(summary.ended_at), Qt::ISODateWithMs);
  row.image_crc32 = QString::fromStdString(summary.sent.crc32);
  row.sent_sha256 = QString::fromStdString(summary.sent.sha256);
  if (const std::optional<station::BootOutcome>& boot = summary.boot) {
    records::BootRecord kept;
    kept.expected = QString::fromStdString(boot->expected);
    kept.end = QString::fromLatin1(station::BootEndName(boot->end));
    if (boot->line)
      kept.text = QString::fromStdString(ShownText(*boot->line, station::kBootTextKept));
    kept.seconds = boot->seconds;
    kept.baud = boot->baud;
    row.boot = kept;
  }
  if (!KeepTrying(
          [&](QString* error, bool* busy) { return m_store->Finish(run_id, row, error, busy); },
          events, why)) {
    *why = "records: the row of this run could not be kept: " + *why;
    return false;
  }
  // The outbox's count, said when it changes while the server is away. A
  // row whose send is merely on its way (nothing has failed) does not wait
  // for the server, and saying so would alarm a line whose server is fine.
  const int waiting = m_store->Waiting();
  const QString failed = m_store->LastSendError();
  if (waiting > 0 && !failed.isEmpty() && waiting != m_told_waiting) {
    events.Message(QStringLiteral("%1 records wait in the outbox for the server (%2)")
                       .arg(waiting)
                       .arg(failed)
                       .toStdString());
    m_told_waiting = waiting;
  } else if (waiting == 0 && m_told_waiting > 0) {
    events.Message("the outbox is sent: no record waits");
    m_told_waiting = 0;
  }
  return true;
}

std::string PortRecords::SerialValue() const {
  return m_serial ? m_serial->value : std::string();
}

std::string PortRecords::TallyNote() {
  const int waiting = m_store ? m_store->Waiting() : 0;
  return waiting > 0 ? QStringLiteral("%1 records wait in the outbox").arg(waiting).toStdString()
                     : std::string();
}

std::function<std::unique_ptr<BoardHooks>(const PortTarget&)> BoardHooksFor(
    std::shared_ptr<const RecordPlan> plan) {
  return [plan](const PortTarget& target) -> std::unique_ptr<BoardHooks> {
    return std::make_unique<PortRecords>(plan, target);
  };
}

std::function<void(const PortTarget&, const station::LiveState&)> LiveStateFor(
    std::shared_ptr<const RecordPlan> plan) {
  if (!plan || !plan->live)
    return {};
  return [plan](const PortTarget& target, const station::LiveState& state) {
    records::PortLive live;
    live.port = target.name;
    live.state = QString::fromStdString(state.state);
    live.percent = state.percent;
    live.detail = QString::fromStdString(state.detail);
    plan->live->Post(live);
  };
}

QString EndRecords(const std::shared_ptr<const RecordPlan>& plan) {
  if (!plan)
    return {};
  try {
    records::Store store(plan->config, false);
    store.EndLease(kEndLeaseWait);
    QString error;
    if (store.Send(&error, kEndSendWait) || store.Waiting() == 0)
      return {};
    return QStringLiteral(
               "%1 records wait in the outbox %2 for the server (%3); they go with "
               "the next run, or now with fwflash records %4 --sync")
        .arg(store.Waiting())
        .arg(plan->config.target.sqlite_path, error, plan->config.target.pg.shown);
  } catch (const records::DbError& e) {
    return QStringLiteral("records: ") + e.text;
  }
}

bool RecordsStillHeld() {
  return records::StrandedThreads() > 0;
}

}  // namespace fw::station
