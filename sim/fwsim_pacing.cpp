#include "sim/fwsim_pacing.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "link/frame.h"

namespace fw::fwsim {

namespace {

// Start bit, 8 data bits, stop bit.
constexpr long long kBitsPerByte = 10;
// Once the last answer is written: at least 50 ms for the pty to hand the
// bytes over to the slave side, at most 2000 ms for a reader that never
// takes them; looked at every 5 ms meanwhile.
constexpr Millis kDrainMin{50};
constexpr Millis kDrainMax{2000};
constexpr Millis kDrainPoll{5};
// A USB serial adapter hands received bytes over in packets of 64 bytes, two
// of them its own status: once 62 are held they go at once.
constexpr std::size_t kUsbPacketBytes = 62;

class Simulator {
 public:
  Simulator(const Options& options, Line& line)
      : m_options(options),
        m_line(line),
        m_fixture(Plans(options), Endless(options)),
        m_byte_time(options.baud > 0 ? Nanos(kBitsPerByte * 1'000'000'000LL / options.baud)
                                     : Nanos(0)),
        m_usb_latency(Millis(options.usb_latency_ms)),
        m_start(Clock::now()) {}

  static fw::sim::BoardPlan PlainBoard(const Options& options) {
    fw::sim::BoardPlan plan;
    plan.faults = options.faults;
    plan.wake_after = options.wake_after;
    if (options.app)
      plan.firmware = fw::sim::MakeFirmware(*options.app);
    plan.habit = options.habit;
    return plan;
  }
  // Without --fixture: one board, there from the start, whose run ends fwsim.
  static std::vector<fw::sim::BoardPlan> Plans(const Options& options) {
    std::vector<fw::sim::BoardPlan> plans =
        options.fixture ? options.boards : std::vector{PlainBoard(options)};
    // Every board of --boards runs the same firmware.
    if (options.app)
      for (fw::sim::BoardPlan& plan : plans) plan.firmware = fw::sim::MakeFirmware(*options.app);
    return plans;
  }
  static std::optional<fw::sim::BoardPlan> Endless(const Options& options) {
    if (!options.fixture || options.boards_given)
      return std::nullopt;
    return PlainBoard(options);
  }

  int Run() {
    const TimePoint start = m_start;
    const TimePoint deadline = start + std::chrono::duration_cast<Nanos>(
                                           std::chrono::duration<double>(m_options.time_limit_s));
    const Nanos swap_every = std::chrono::duration_cast<Nanos>(
        std::chrono::duration<double>(m_options.swap_every_s));
    TimePoint next_swap = start + swap_every;
    for (;;) {
      TimePoint now = Clock::now();
      if (now >= deadline) {
        Say("time limit of " + FormatSeconds(m_options.time_limit_s) + " s reached");
        return kExitTimeLimit;
      }
      TimePoint next = deadline;
      if (m_options.swap_every_s > 0) {
        if (now >= next_swap) {
          Swap(now);
          next_swap += swap_every;
        }
        next = std::min(next, next_swap);
      }
      if (m_fixture.Advance(now))
        BoardWent("it took no command for a while");
      if (const std::optional<TimePoint> event = m_fixture.NextEvent())
        next = std::min(next, std::max(now, *event));
      switch (Flush(now, next)) {
        case FlushResult::Vanished:
          Say("the line vanishes (fault)");
          return kExitVanished;
        case FlushResult::Failed:
          return kExitSystem;
        case FlushResult::Ok:
          break;
      }
      if (Ended() && m_schedule.empty() && m_unwritten.empty() && m_held.empty()) {
        if (Drained(now))
          return kExitDone;
        next = std::min(next, now + kDrainPoll);
      }

      pollfd fds[2] = {
          {m_line.master, static_cast<short>(POLLIN | (m_unwritten.empty() ? 0 : POLLOUT)), 0},
          {SignalFd(), POLLIN, 0},
      };
      const timespec timeout = PollTimeout(now, next);
      const int ready = ppoll(fds, 2, &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        Say(Errno("poll"));
        return kExitSystem;
      }
      if (fds[1].revents != 0) {
        char signal_number = 0;
        if (read(SignalFd(), &signal_number, 1) == 1 && signal_number == SIGUSR1) {
          if (m_options.fixture)
            Swap(Clock::now());
          continue;
        }
        m_signal = signal_number;
        return kExitSignal;
      }
      if (fds[0].revents & POLLIN) {
        if (!Read(Clock::now()))
          return kExitSystem;
      } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // Cannot happen while the slave is held; better an exit than a spin.
        Say("the pseudo-terminal master reports an error");
        return kExitSystem;
      }
    }
  }

  std::vector<fw::sim::BoardRecord> Boards() const { return m_fixture.Records(); }
  // The signal that stopped the run, 0 when none did.
  int StopSignal() const { return m_signal; }
  Stats RunStats() const {
    Stats stats = m_stats;
    for (const fw::sim::BoardRecord& board : m_fixture.Records())
      stats.commands += static_cast<std::size_t>(board.commands);
    return stats;
  }

 private:
  enum class FlushResult { Ok, Vanished, Failed };

  // Without --fixture the one board's run ends fwsim; with it, the last
  // board of --boards being taken away does.
  bool Ended() const {
    if (m_options.fixture)
      return m_fixture.Over();
    const fw::sim::BootLoader* board = m_fixture.Board();
    // A firmware that stays silent runs on: the line stays.
    return board != nullptr && board->Finished() && !board->BannerWithheld();
  }

  void Swap(TimePoint now) {
    if (m_fixture.Swap(now))
      BoardWent("swapped");
  }

  // What the board still owed the line goes with it; what the adapter
  // holds stays.
  void BoardWent(const char* how) {
    m_schedule.clear();
    if (m_options.verbose)
      Say("board " + std::to_string(m_fixture.Records().size() - 1) + " taken away (" + how + ")");
  }

  // Bytes that leave the line in one write, or the line going away.
  struct Out {
    Bytes bytes;
    bool vanish;
    long baud = 0;  // the rate they go out at; 0: the line's own
  };

  static std::string FormatSeconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
  }

  // Each byte takes one byte time on the line, beginning no earlier than
  // it was read and no earlier than the previous byte had arrived; a
  // command is complete when its last byte has. Replies are scheduled from
  // there, which is all the loader's timing needs.
  bool Read(TimePoint now) {
    std::uint8_t buffer[4096];
    const ssize_t n = read(m_line.master, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      Say(Errno("read " + m_line.path));
      return false;
    }
    if (!m_stats.first_byte && n > 0)
      m_stats.first_byte = buffer[0];
    m_stats.rx_bytes += static_cast<std::uint64_t>(n);
    if (m_answer_out && n > 0) {
      const double ms = std::chrono::duration<double, std::milli>(now - *m_answer_out).count();
      ++m_stats.turnaround_count;
      m_stats.turnaround_sum_ms += ms;
      m_stats.turnaround_max_ms = std::max(m_stats.turnaround_max_ms, ms);
    }
    m_answer_out.reset();
    if (!m_stats.first_wake_s && n > 0 && buffer[0] == '+')
      m_stats.first_wake_s = Seconds(now);
    for (ssize_t i = 0; i < n; ++i) {
      const TimePoint arrival = std::max(now, m_rx_free) + m_byte_time;
      m_rx_free = arrival;
      const fw::sim::BootLoader* board = m_fixture.Board();
      if (!m_options.fixture && (board == nullptr || board->Finished() || board->Vanished()))
        continue;
      const std::size_t received = board != nullptr ? board->Received().size() : 0;
      const std::vector<fw::sim::Reply> replies = m_fixture.OnBytes(Bytes{buffer[i]}, arrival);
      if (m_options.verbose && board != nullptr && board == m_fixture.Board() &&
          board->Received().size() != received) {
        Say("command " + fw::BytesToHex(board->Received().back()));
      }
      Schedule(replies, arrival);
    }
    return true;
  }

  void Schedule(const std::vector<fw::sim::Reply>& replies, TimePoint complete) {
    for (const fw::sim::Reply& reply : replies) {
      const TimePoint at = complete + reply.delay;
      if (m_options.verbose) {
        Say(reply.vanish ? std::string("vanish")
                         : "reply " + fw::BytesToHex(reply.bytes) + " after " +
                               std::to_string(reply.delay.count()) + " ms" +
                               (reply.gap.count() > 0
                                    ? ", " + std::to_string(reply.gap.count()) + " ms apart"
                                    : std::string()));
      }
      // Equal times keep their order of insertion in a multimap.
      if (reply.whole) {
        m_schedule.emplace(at, Out{reply.bytes, false, reply.baud});
      } else {
        for (std::size_t i = 0; i < reply.bytes.size(); ++i)
          m_schedule.emplace(at + static_cast<int>(i) * reply.gap,
                             Out{{reply.bytes[i]}, false, reply.baud});
      }
      if (reply.vanish)
        m_schedule.emplace(at, Out{{}, true});
    }
  }

  // Writes every byte whose time on the line is over by `now`. A byte
  // leaves once its own byte time has passed after the later of its due
  // time and the end of the byte before it. `next` learns when the next
  // one is due.
  FlushResult Flush(TimePoint now, TimePoint& next) {
    if (!m_unwritten.empty()) {
      if (!WriteSome(m_unwritten))
        return FlushResult::Failed;
      if (!m_unwritten.empty())
        return FlushResult::Ok;
    }
    Bytes batch;
    bool vanish = false;
    while (!m_schedule.empty()) {
      const auto it = m_schedule.begin();
      const TimePoint begin = std::max(it->first, m_tx_free);
      if (it->second.vanish) {
        if (begin > now) {
          next = std::min(next, begin);
          break;
        }
        vanish = true;
        break;
      }
      const TimePoint end = begin + m_byte_time * static_cast<int>(it->second.bytes.size());
      if (end > now) {
        next = std::min(next, end);
        break;
      }
      const Bytes bytes = AtReaderRate(it->second);
      if (m_usb_latency > Nanos(0))
        Hold(bytes, begin, batch);
      else
        batch.insert(batch.end(), bytes.begin(), bytes.end());
      m_tx_free = end;
      m_schedule.erase(it);
    }
    if (!m_held.empty()) {
      const TimePoint due = m_held_since + m_usb_latency;
      if (vanish || due <= now) {
        batch.insert(batch.end(), m_held.begin(), m_held.end());
        m_held.clear();
      } else {
        next = std::min(next, due);
      }
    }
    if (!batch.empty()) {
      m_last_write = now;
      m_unwritten = std::move(batch);
      if (!WriteSome(m_unwritten))
        return FlushResult::Failed;
    }
    return vanish ? FlushResult::Vanished : FlushResult::Ok;
  }

  // The adapter's side: each byte is in its buffer once the line has carried
  // it; the buffer goes to the tool when a packet is full, or (in Flush)
  // when the latency timer, started by its first byte, runs out.
  void Hold(const Bytes& bytes, TimePoint begin, Bytes& batch) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (m_held.empty())
        m_held_since = begin + m_byte_time * static_cast<int>(i + 1);
      m_held.push_back(bytes[i]);
      if (m_held.size() >= kUsbPacketBytes) {
        batch.insert(batch.end(), m_held.begin(), m_held.end());
        m_held.clear();
      }
    }
  }

  // What a reader set to another rate than the sender's makes of the
  // bytes: every one wrong, with its high bit set, never a CR or LF; the
  // same for the same bytes. The reader's rate is the pseudo-terminal's, as
  // the tool set it; one that is not a standard rate counts as right.
  Bytes AtReaderRate(const Out& out) const {
    if (out.baud == 0)
      return out.bytes;
    termios tio{};
    if (tcgetattr(m_line.slave, &tio) != 0)
      return out.bytes;
    const long reader = StandardRate(cfgetospeed(&tio));
    if (reader == 0 || reader == out.baud)
      return out.bytes;
    Bytes garbled;
    garbled.reserve(out.bytes.size());
    for (const std::uint8_t byte : out.bytes)
      garbled.push_back(static_cast<std::uint8_t>(0x80 | ((byte * 37u + 0x5Bu) & 0x7Fu)));
    return garbled;
  }

  static long StandardRate(speed_t speed) {
    static constexpr std::pair<speed_t, long> kRates[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& [code, rate] : kRates)
      if (code == speed)
        return rate;
    return 0;
  }

  double Seconds(TimePoint at) const { return std::chrono::duration<double>(at - m_start).count(); }

  // Writes what the master takes now; the rest waits for POLLOUT (only
  // when the slave side's input is full because nobody reads it).
  bool WriteSome(Bytes& bytes) {
    const ssize_t n = write(m_line.master, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      Say(Errno("write " + m_line.path));
      return false;
    }
    bytes.erase(bytes.begin(), bytes.begin() + n);
    m_stats.tx_bytes += static_cast<std::uint64_t>(n);
    if (bytes.empty()) {
      // The turnaround counts from answers to commands only: after the
      // announcement the tool first finishes its wake-up pause.
      const TimePoint out = Clock::now();
      m_stats.last_answer_s = Seconds(out);
      if (const fw::sim::BootLoader* board = m_fixture.Board();
          board != nullptr && !board->Received().empty())
        m_answer_out = out;
    }
    return true;
  }

  // The last answer has reached the reader, or it had its chance.
  bool Drained(TimePoint now) const {
    if (now < m_last_write + kDrainMin)
      return false;
    int waiting = 0;
    if (ioctl(m_line.slave, FIONREAD, &waiting) != 0)
      return true;
    return waiting == 0 || now >= m_last_write + kDrainMax;
  }

  const Options& m_options;
  Line& m_line;
  fw::sim::Fixture m_fixture;
  const Nanos m_byte_time;
  const Nanos m_usb_latency;
  const TimePoint m_start;
  Bytes m_held;  // in the simulated adapter, not yet handed over
  TimePoint m_held_since{};
  // When the last answer was handed over, until the next bytes arrive.
  std::optional<TimePoint> m_answer_out;
  Stats m_stats;
  std::multimap<TimePoint, Out> m_schedule;
  Bytes m_unwritten;
  TimePoint m_rx_free{};
  TimePoint m_tx_free{};
  TimePoint m_last_write{};
  int m_signal = 0;
};

}  // namespace

SimulatorEnd Simulate(const Options& options, Line& line) {
  Simulator simulator(options, line);
  SimulatorEnd end;
  end.code = simulator.Run();
  end.signal = simulator.StopSignal();
  end.boards = simulator.Boards();
  end.stats = simulator.RunStats();
  return end;
}

// How the run ended, for the last line on stderr.
std::string Ending(int code, int signal_number) {
  switch (code) {
    case kExitDone:
      return "the download ran to its end (CmdClose2 answered)";
    case kExitTimeLimit:
      return "the time limit passed";
    case kExitSignal:
      return signal_number == SIGINT    ? "stopped by SIGINT (Ctrl-C)"
             : signal_number == SIGTERM ? "stopped by SIGTERM"
                                        : "stopped by a signal";
    case kExitVanished:
      return "a vanish fault closed the line";
    default:
      return "a system call failed (see above)";
  }
}

}  // namespace fw::fwsim
