#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/port_board.h"

namespace fw::cli {

// The hand-over from the ports to stderr. The ports post from their own
// threads and never wait for the terminal: a thread of its own writes
// (and may block in a write that nobody reads). What waits is bounded:
// each port's progress bar is latest-wins, and its lines are kept up to
// kMaxWaitingLines, the oldest dropped beyond that (and counted, so a
// reader that comes back is told), so memory stays flat however long
// stderr stays blocked.
class DisplayQueue {
 public:
  static constexpr std::size_t kMaxWaitingLines = 256;

  DisplayQueue(std::FILE* out, bool tty, const std::vector<PortTarget>& ports);
  // Leaves a writer still blocked behind (see Drain).
  ~DisplayQueue();
  DisplayQueue(const DisplayQueue&) = delete;
  DisplayQueue& operator=(const DisplayQueue&) = delete;

  void Message(std::size_t port, const std::string& text);
  void Line(std::size_t port, const std::string& text);
  void Bar(std::size_t port, const std::string& text);
  void ClearBar(std::size_t port);

  // Writes out what is waiting and leaves the screen with the messages
  // only. True once all of it is written; false when the writer is still
  // blocked at `deadline` (nobody reads stderr), and then the writer is
  // left to the end of the program.
  bool Drain(std::chrono::steady_clock::time_point deadline);

 private:
  struct Item {
    enum class Kind { Message, Line, ClearBar } kind;
    std::string text;
  };
  struct Waiting {
    std::deque<Item> items;
    std::optional<std::string> bar;
    std::size_t dropped = 0;
  };

  void Push(std::size_t port, Item item);
  void Write();

  PortBoard m_board;  // the writer's only
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Waiting> m_waiting;
  bool m_finish = false;
  bool m_writer_done = false;  // everything written, the writer has ended
  std::thread m_writer;
};

}  // namespace fw::cli
