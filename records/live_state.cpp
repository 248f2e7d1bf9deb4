#include "records/live_state.h"

#include "records/courier.h"
#include "records/database.h"
#include "records/store.h"

namespace fw::records {

void LiveThrottle::Offer(const QString& port, Clock::time_point /*now*/) {
  m_ports[port].pending = true;
}

std::vector<QString> LiveThrottle::Due(Clock::time_point now) {
  std::vector<QString> due;
  for (auto& [port, entry] : m_ports) {
    if (!entry.pending || (entry.written && now - *entry.written < m_gap))
      continue;
    entry.pending = false;
    entry.written = now;
    due.push_back(port);
  }
  return due;
}

std::optional<LiveThrottle::Clock::time_point> LiveThrottle::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [port, entry] : m_ports) {
    if (!entry.pending)
      continue;
    // Never written: due at once, which is any time already past.
    const Clock::time_point at = entry.written ? *entry.written + m_gap : Clock::time_point{};
    if (!next || at < *next)
      next = at;
  }
  return next;
}

struct LiveWriter::Shared {
  Target target;
  QString station;
  std::mutex mutex;
  std::condition_variable wake;
  bool ending = false;
  bool ended = false;
  LiveThrottle throttle{kLiveGap};
  std::map<QString, PortLive> newest;
  std::map<QString, std::pair<QString, QString>> boards;
  QString error;
  std::optional<Connection> db;
  std::optional<LiveThrottle::Clock::time_point> failed_at;

  void Run();
  void Write(const std::vector<PortLive>& states);
};

namespace {

// Bound on the server's side, so that the writer's thread is not held for
// long by a server that stalls (ms); the target's URL brings the connect
// timeout and the keepalives.
constexpr int kStatementTimeoutMs = 2000;

Connection Open(const Target& target) {
  if (target.kind == Target::Kind::Sqlite)
    return Connection::Sqlite(target.sqlite_path);
  Connection db = Connection::Postgres(target.pg);
  db.Exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs));
  return db;
}

}  // namespace

void LiveWriter::Shared::Write(const std::vector<PortLive>& states) {
  const auto now = LiveThrottle::Clock::now();
  if (!db && failed_at && now - *failed_at < kLiveRetry)
    return;  // the states are dropped: newer ones follow, and only the newest matters
  try {
    if (!db)
      db.emplace(Open(target));
    const QString at = Rfc3339(QDateTime::currentDateTimeUtc());
    for (const PortLive& live : states) {
      db->Exec(QStringLiteral(
                   "INSERT INTO port_states (station, port, state, percent, run_id, serial, "
                   "detail, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT (station, port) DO UPDATE SET state = excluded.state, "
                   "percent = excluded.percent, run_id = excluded.run_id, "
                   "serial = excluded.serial, detail = excluded.detail, "
                   "changed_at = excluded.changed_at"),
               {station, live.port, live.state,
                live.percent < 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(live.percent),
                live.run_id, live.serial, live.detail, at});
    }
    const std::lock_guard lock(mutex);
    error.clear();
  } catch (const DbError& e) {
    // A database without the table (an older schema) or a server away:
    // the ports go on all the same, and the page shows no live state.
    db.reset();
    failed_at = now;
    const std::lock_guard lock(mutex);
    error = e.text;
  }
}

void LiveWriter::Shared::Run() {
  std::unique_lock lock(mutex);
  for (;;) {
    const auto next = throttle.NextDue();
    if (ending) {
      std::vector<PortLive> states;
      for (const QString& port : throttle.Due(LiveThrottle::Clock::now() + kLiveGap))
        states.push_back(newest[port]);
      lock.unlock();
      if (!states.empty())
        Write(states);
      lock.lock();
      ended = true;
      wake.notify_all();
      return;
    }
    if (next)
      wake.wait_until(lock, *next);
    else
      wake.wait(lock);
    std::vector<PortLive> states;
    for (const QString& port : throttle.Due(LiveThrottle::Clock::now()))
      states.push_back(newest[port]);
    if (states.empty())
      continue;
    lock.unlock();
    Write(states);
    lock.lock();
  }
}

LiveWriter::LiveWriter(Target target, QString station) : m_shared(std::make_shared<Shared>()) {
  m_shared->target = std::move(target);
  m_shared->station = std::move(station);
}

void LiveWriter::Start() {
  // Started by the first state, on a port's thread: a program that routes
  // its signals to one thread of its own makes that one before the ports,
  // and every later thread inherits their blocking.
  std::call_once(m_started, [this] {
    m_thread.reset(QThread::create([shared = m_shared] {
      shared->Run();
      shared->db.reset();
    }));
    m_thread->start();
  });
}

LiveWriter::~LiveWriter() {
  if (!m_thread)
    return;
  std::unique_lock lock(m_shared->mutex);
  m_shared->ending = true;
  m_shared->wake.notify_all();
  if (m_shared->wake.wait_for(lock, kLiveEndWait, [&] { return m_shared->ended; })) {
    lock.unlock();
    m_thread->wait();
  } else {
    // Held by a server that does not answer: the thread ends on its own,
    // keeping what it shares alive; the program ends without waiting.
    lock.unlock();
    NoteStrandedThread(std::move(m_thread));
  }
}

void LiveWriter::Post(const PortLive& live) {
  Start();
  const std::lock_guard lock(m_shared->mutex);
  PortLive state = live;
  if (const auto board = m_shared->boards.find(live.port); board != m_shared->boards.end()) {
    if (state.run_id.isEmpty())
      state.run_id = board->second.first;
    if (state.serial.isEmpty())
      state.serial = board->second.second;
  }
  m_shared->newest[live.port] = state;
  m_shared->throttle.Offer(live.port, LiveThrottle::Clock::now());
  m_shared->wake.notify_all();
}

void LiveWriter::SetBoard(const QString& port, const QString& run_id, const QString& serial) {
  const std::lock_guard lock(m_shared->mutex);
  m_shared->boards[port] = {run_id, serial};
}

QString LiveWriter::LastError() {
  const std::lock_guard lock(m_shared->mutex);
  return m_shared->error;
}

}  // namespace fw::records
