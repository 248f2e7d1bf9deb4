#pragma once

// Each port's state as it is now (waiting, flashing n %, failed ...),
// written into the records' port_states table for a page that shows the
// line. The writes go on a thread of their own with its own connection:
// a port hands its state over and never waits on the database.

#include <QString>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/target.h"

namespace fw::records {

struct PortLive {
  QString port;
  QString state;     // waiting, flashing, failed, stopped, lost, skipped, ended
  int percent = -1;  // flashing: 0 to 100; -1 for none
  QString run_id;    // the board in the port, when known
  QString serial;
  QString detail;    // why it failed, or what it waits for
};

// Which ports' states may be written now: at most one write a port per
// `gap`, the newest state kept for when the gap is over. Pure: the caller
// gives the time.
class LiveThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LiveThrottle(std::chrono::milliseconds gap) : m_gap(gap) {}

  // A new state for `port` came at `now`.
  void Offer(const QString& port, Clock::time_point now);
  // The ports whose newest state is due at `now`; they count as written.
  std::vector<QString> Due(Clock::time_point now);
  // When the next pending state falls due; nothing when none waits.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Entry {
    std::optional<Clock::time_point> written;
    bool pending = false;
  };
  std::chrono::milliseconds m_gap;
  std::map<QString, Entry> m_ports;
};

// At most one write a second a port: a page polling every second shows a
// change within 2 s.
inline constexpr std::chrono::milliseconds kLiveGap{1000};

class LiveWriter {
 public:
  // Starts the writer's thread; its connection is made there, and made
  // again after a failure at most every kLiveRetry.
  LiveWriter(Target target, QString station);
  // Writes what is pending and ends the thread, waiting for it at most
  // kLiveEndWait: a server that does not answer keeps no station from ending.
  ~LiveWriter();
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

  // Takes the port's state; returns at once. Fields of `live` that are
  // empty keep the board last given with SetBoard.
  void Post(const PortLive& live);
  // The board now in the port (its run and number), for the next states.
  void SetBoard(const QString& port, const QString& run_id, const QString& serial);

  // The last write's failure, empty when the last write went in.
  QString LastError();

 private:
  struct Shared;
  void Start();

  std::shared_ptr<Shared> m_shared;
  std::once_flag m_started;
  // A QThread, as it uses Qt SQL: Qt's cleanup of a thread it did not
  // start, at that thread's end, is not safe on Windows.
  std::unique_ptr<QThread> m_thread;
};

// How long a failed connection waits before the next try, and how long a
// station's end waits for the last states to go in.
inline constexpr std::chrono::milliseconds kLiveRetry{5000};
// Short: one Ctrl-C ends a station within 2 s, also while the server stalls.
inline constexpr std::chrono::milliseconds kLiveEndWait{300};

}  // namespace fw::records
