#include "records/courier.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fw::records {

namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits for the courier's threads before it leaves one to
// a server that does not answer (ms).
constexpr std::chrono::milliseconds kQuitWait{150};
// How often the watch looks at the job in hand (ms).
constexpr std::chrono::milliseconds kWatchStep{100};
// How long the courier's own writer of the outbox waits for another (ms):
// no port waits on it, and a short wait keeps its end prompt.
constexpr int kLocalBusyMs = 2000;
// Job kinds below 0 are the courier's own.
constexpr int kCallKind = -1;
constexpr int kHeartbeatKind = -2;

std::atomic<int> g_stranded{0};

}  // namespace

struct Courier::State {
  Target target;
  Answering answering;

  struct Outcome {
    bool done = false;
    std::optional<DbError> error;
  };
  struct Entry {
    int kind = kCallKind;
    Job job;
    std::shared_ptr<Outcome> outcome;  // a call's, else null
    Clock::time_point not_before;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;  // the worker's: work, or the end
  std::condition_variable done;  // callers' and the end's
  std::deque<Entry> queue;
  bool quit = false;
  int threads_running = 2;
  bool busy = false;
  Clock::time_point busy_since;
  bool ever_ran = false;
  Clock::time_point idle_since = Clock::now();
  bool silent_told = false;  // "does not answer" said, not yet taken back
  QString last_error;

  // Calls `answering` outside the lock.
  void Say(std::unique_lock<std::mutex>& lock, bool yes, const QString& why) {
    const Answering say = answering;
    if (!say)
      return;
    lock.unlock();
    say(yes, why);
    lock.lock();
  }
};

namespace {

class OwnLines : public Courier::Lines {
 public:
  explicit OwnLines(const Target& target) : m_target(target) {}
  Connection& Server() override {
    if (!m_server) {
      Connection server = Connection::Postgres(m_target.pg);
      server.Migrate();
      m_server.emplace(std::move(server));
    }
    return *m_server;
  }
  Connection& Local() override {
    if (!m_local)
      m_local.emplace(Connection::Sqlite(m_target.sqlite_path, kLocalBusyMs));
    return *m_local;
  }
  void ServerLost() { m_server.reset(); }

 private:
  const Target& m_target;
  std::optional<Connection> m_server;
  std::optional<Connection> m_local;
};

void Work(const std::shared_ptr<Courier::State>& state) {
  {
    OwnLines lines(state->target);
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->quit)
        break;
      const Clock::time_point now = Clock::now();
      auto ready = state->queue.end();
      Clock::time_point next = now + Courier::kHeartbeat;
      for (auto it = state->queue.begin(); it != state->queue.end(); ++it) {
        if (it->not_before <= now) {
          ready = it;
          break;
        }
        next = std::min(next, it->not_before);
      }
      Courier::State::Entry entry;
      if (ready != state->queue.end()) {
        entry = std::move(*ready);
        state->queue.erase(ready);
      } else if (state->ever_ran && now - state->idle_since >= Courier::kHeartbeat) {
        entry.kind = kHeartbeatKind;
        entry.job = [](Courier::Lines& l) { l.Server().Exec(QStringLiteral("SELECT 1")); };
      } else {
        if (state->ever_ran)
          next = std::min(next, state->idle_since + Courier::kHeartbeat);
        state->wake.wait_until(lock, next);
        continue;
      }
      state->busy = true;
      state->busy_since = Clock::now();
      lock.unlock();
      std::optional<DbError> error;
      try {
        entry.job(lines);
      } catch (const DbError& e) {
        error = e;
        if (e.gone)
          lines.ServerLost();
      }
      lock.lock();
      state->busy = false;
      state->ever_ran = true;
      state->idle_since = Clock::now();
      if (!error) {
        state->last_error.clear();
        if (state->silent_told) {
          state->silent_told = false;
          state->Say(lock, true, {});
        }
      } else {
        state->last_error = error->text;
        if (error->gone && !state->silent_told) {
          state->silent_told = true;
          state->Say(lock, false, error->text);
        }
        const bool again = entry.kind >= 0 && error->gone &&
                           std::none_of(state->queue.begin(), state->queue.end(),
                                        [&](const auto& e) { return e.kind == entry.kind; });
        if (again) {
          entry.not_before = Clock::now() + Courier::kRetry;
          state->queue.push_back(std::move(entry));
        }
      }
      if (entry.outcome) {
        entry.outcome->error = std::move(error);
        entry.outcome->done = true;
      }
      state->done.notify_all();
    }
    // Connections close here, on their own thread, before the end is told.
    lock.unlock();
  }
  const std::lock_guard lock(state->mutex);
  --state->threads_running;
  state->done.notify_all();
}

void Watch(const std::shared_ptr<Courier::State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->quit) {
    state->wake.wait_for(lock, kWatchStep);
    if (!state->quit && state->busy && !state->silent_told &&
        Clock::now() - state->busy_since >= Courier::kNoAnswer) {
      state->silent_told = true;
      state->last_error = QStringLiteral("%1 has not answered for %2 s")
                              .arg(state->target.pg.shown)
                              .arg(Courier::kNoAnswer.count() / 1000.0);
      state->Say(lock, false, state->last_error);
    }
  }
  --state->threads_running;
  state->done.notify_all();
}

}  // namespace

Courier::Courier(const Target& target, Answering answering)
    : m_state(std::make_shared<State>()) {
  m_state->target = target;
  m_state->answering = std::move(answering);
  m_worker.reset(QThread::create([state = m_state] { Work(state); }));
  m_worker->start();
  m_watch = std::thread([state = m_state] { Watch(state); });
}

Courier::~Courier() {
  std::unique_lock lock(m_state->mutex);
  m_state->quit = true;
  // Nothing is said once the owner is going: its events may go with it.
  m_state->answering = nullptr;
  m_state->wake.notify_all();
  const bool ended =
      m_state->done.wait_for(lock, kQuitWait, [&] { return m_state->threads_running == 0; });
  lock.unlock();
  if (ended) {
    // Both are past their last use of the state: the joins are prompt.
    m_worker->wait();
    m_watch.join();
  } else {
    // The threads keep what they share alive and end on their own; the
    // process ends without waiting for them.
    m_watch.detach();
    NoteStrandedThread(std::move(m_worker));
  }
}

std::optional<DbError> Courier::Call(Job job, std::chrono::milliseconds wait) {
  auto outcome = std::make_shared<State::Outcome>();
  std::unique_lock lock(m_state->mutex);
  if (m_state->busy && m_state->silent_told)
    return DbError{m_state->last_error, true};
  m_state->queue.push_back({kCallKind, std::move(job), outcome, Clock::now()});
  m_state->wake.notify_all();
  if (!m_state->done.wait_for(lock, wait, [&] { return outcome->done; }))
    return DbError{QStringLiteral("%1 did not answer within %2 s")
                       .arg(m_state->target.pg.shown)
                       .arg(static_cast<double>(wait.count()) / 1000.0),
                   true};
  return outcome->error;
}

void Courier::Post(int kind, Job job) {
  const std::lock_guard lock(m_state->mutex);
  for (const State::Entry& entry : m_state->queue) {
    if (entry.kind == kind)
      return;
  }
  m_state->queue.push_back({kind, std::move(job), nullptr, Clock::now()});
  m_state->wake.notify_all();
}

QString Courier::LastError() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->last_error;
}

int Courier::Stranded() {
  return StrandedThreads();
}

void NoteStrandedThread(std::unique_ptr<QThread> thread) {
  // Never destroyed: deleting a QThread that runs is fatal, and the process
  // ends without waiting for it.
  static auto* const kept_mutex = new std::mutex;
  static auto* const kept = new std::vector<std::unique_ptr<QThread>>;
  {
    const std::lock_guard lock(*kept_mutex);
    kept->push_back(std::move(thread));
  }
  g_stranded.fetch_add(1);
}

int StrandedThreads() {
  return g_stranded.load();
}

}  // namespace fw::records
