/*
 * Carries the ports' output to the screen through one writer thread. Ports add lines and bars to
 * their own slot under the mutex; Write takes all slots at once and draws them unlocked, so a slow
 * terminal never holds a port up. Drain sets m_finish and waits for m_writer_done. Both sides wait
 * on the same condition variable, hence notify_all throughout.
 */
#include "cli/display_queue.h"

namespace fw::cli {

DisplayQueue::DisplayQueue(std::FILE* out, bool tty, const std::vector<PortTarget>& ports)
    : m_board(out, tty, ports), m_waiting(ports.size()) {
  // Started in the body, once the members that Write uses are built.
  m_writer = std::thread([this] { Write(); });
}

DisplayQueue::~DisplayQueue() {
  // A writer blocked for good on a stderr nobody reads must not hold the
  // program's end up; the process ends it (ms).
  if (Drain(std::chrono::steady_clock::now() + std::chrono::milliseconds(500)))
    m_writer.join();
  else
    m_writer.detach();
}

void DisplayQueue::Push(std::size_t port, Item item) {
  {
    std::lock_guard lock(m_mutex);
    Waiting& waiting = m_waiting[port];
    // A bar posted before the clear must not be drawn after it, as Write draws bars last.
    if (item.kind == Item::Kind::ClearBar)
      waiting.bar.reset();
    // The 257th waiting line pushes out the first and makes `dropped` 1.
    if (waiting.items.size() >= kMaxWaitingLines) {
      waiting.items.pop_front();
      ++waiting.dropped;
    }
    waiting.items.push_back(std::move(item));
  }
  m_changed.notify_all();
}

void DisplayQueue::Message(std::size_t port, const std::string& text) {
  Push(port, {Item::Kind::Message, text});
}

void DisplayQueue::Line(std::size_t port, const std::string& text) {
  Push(port, {Item::Kind::Line, text});
}

void DisplayQueue::ClearBar(std::size_t port) {
  Push(port, {Item::Kind::ClearBar, {}});
}

void DisplayQueue::Bar(std::size_t port, const std::string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_waiting[port].bar = text;
  }
  m_changed.notify_all();
}

void DisplayQueue::Write() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    const auto pending = [this] {
      for (const Waiting& w : m_waiting) {
        if (!w.items.empty() || w.bar || w.dropped != 0)
          return true;
      }
      return false;
    };
    // The wait checks before it sleeps, so what was posted during the unlocked drawing is not
    // missed.
    m_changed.wait(lock, [&] { return m_finish || pending(); });
    if (!pending()) {
      // m_finish with nothing left: the screen keeps the messages only.
      // Written unlocked, as everything is: a port never waits for stderr.
      lock.unlock();
      m_board.Finish();
      lock.lock();
      // A port may have posted while Finish ran; that is written too, and the screen finished
      // again.
      if (pending())
        continue;
      m_writer_done = true;
      m_changed.notify_all();
      return;
    }
    // The replacement has the same size, so port indexes stay valid for the next Push.
    std::vector<Waiting> taken(m_waiting.size());
    taken.swap(m_waiting);
    lock.unlock();
    for (std::size_t port = 0; port < taken.size(); ++port) {
      Waiting& w = taken[port];
      if (w.dropped != 0)
        m_board.Message(port, std::to_string(w.dropped) +
                                  " lines were not shown: stderr was not read meanwhile");
      for (const Item& item : w.items) {
        switch (item.kind) {
          case Item::Kind::Message:
            m_board.Message(port, item.text);
            break;
          case Item::Kind::Line:
            m_board.Line(port, item.text);
            break;
          case Item::Kind::ClearBar:
            m_board.ClearBar(port);
            break;
        }
      }
      if (w.bar)
        m_board.Bar(port, *w.bar);
    }
    lock.lock();
  }
}

bool DisplayQueue::Drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  m_finish = true;
  m_changed.notify_all();
  // The writer ends once it has written everything and finished the screen.
  return m_changed.wait_until(lock, deadline, [this] { return m_writer_done; });
}

}  // namespace fw::cli
