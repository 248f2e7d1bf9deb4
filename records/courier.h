#pragma once

// The records server's work for one store, on a thread of its own, so that
// no port ever waits on the server: sending the outbox, leasing numbers.
// Jobs run there one after another with the courier's own connections; a
// caller waits for one at most as long as it says, and a job the server
// does not answer stays there, not in the port. A second thread watches:
// a job unanswered for kNoAnswer, or a server found away, is said once
// through `answering(false, why)`, and its first answer after that through
// `answering(true, {})`.

#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "records/database.h"
#include "records/target.h"

namespace fw::records {

class Courier {
 public:
  // How long a job may wait on the server before it counts as not
  // answering (ms); while idle, the courier asks the server this often
  // whether it is there (ms), so that a stall is noticed between boards.
  static constexpr std::chrono::milliseconds kNoAnswer{2500};
  static constexpr std::chrono::milliseconds kHeartbeat{1500};
  // A posted job that failed is tried again after this (ms).
  static constexpr std::chrono::milliseconds kRetry{2000};

  // The connections a job gets, both opened on the courier's thread when
  // first asked for: the server's (brought to this schema) and the local
  // file's (the outbox). Throws DbError.
  class Lines {
   public:
    virtual ~Lines() = default;
    virtual Connection& Server() = 0;
    virtual Connection& Local() = 0;
  };
  // Jobs own what they use: one may outlive the call that gave it.
  using Job = std::function<void(Lines&)>;
  using Answering = std::function<void(bool answering, const QString& why)>;

  Courier(const Target& target, Answering answering);
  // Asks the threads to end and waits a little for them, then joins them, so
  // that none is still ending while the process ends. A job held by a
  // server that does not answer is left running (see Stranded()).
  ~Courier();
  Courier(const Courier&) = delete;
  Courier& operator=(const Courier&) = delete;

  // Runs `job` after the jobs before it, waiting at most `wait`: nothing
  // once it ran, else what went wrong. A job that did not end in time goes
  // on and lands later (error.gone); while the server does not answer, a
  // call fails at once.
  std::optional<DbError> Call(Job job, std::chrono::milliseconds wait);
  // Queues `job` under `kind` (at most one of a kind waits) and returns; a
  // job that meets a server away is tried again every kRetry.
  void Post(int kind, Job job);
  // What the last job that failed said; empty after a success.
  QString LastError() const;

  // Couriers of this process whose thread was still held by the server
  // when they ended (StrandedThreads()).
  static int Stranded();

  // Shared by the caller and the courier's threads, which may outlive it.
  struct State;

 private:
  std::shared_ptr<State> m_state;
  // The one that uses Qt SQL is a QThread: Qt's cleanup of a thread it did
  // not start, at that thread's end, is not safe on Windows.
  std::unique_ptr<QThread> m_worker;
  std::thread m_watch;
};

// Threads of the records' own (a courier's, the live states' writer) that
// a server that does not answer still held when their owner ended: the
// process must then end without its exit handlers, since such a thread
// still uses Qt SQL. A QThread must not be deleted while it runs, so the
// noted one is kept for the rest of the process.
void NoteStrandedThread(std::unique_ptr<QThread> thread);
int StrandedThreads();

}  // namespace fw::records
