/*
 * Plays a row of simulated boards behind one line, and turns a line of text into the plan for one
 * of them. Time comes from the caller: OnBytes first advances the fixture to the arrival time,
 * then feeds the boot loader byte by byte and may take the board away in between. A board leaves
 * through TakeAway, which files its record and sets the time from which Advance may put on the
 * next. While the fixture is empty m_arrival holds that time; with neither a board nor an arrival
 * it is over.
 */
#include "sim/fixture.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <utility>

#include "download/download.h"

namespace fw::sim {
namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr)
    *error = std::move(text);
}

bool ParseCount(const std::string& text, long& value) {
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  // from_chars accepts a minus sign and stops at the first character it cannot use, so the sign
  // and the end are checked here: "-5" and "20ms" both fail.
  return !text.empty() && ec == std::errc() && end == last && value >= 0;
}

}  // namespace

std::optional<BoardPlan> ParseBoardPlan(const std::string& line, std::string* error) {
  BoardPlan plan;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    // Only the first '=' splits the word, so a value may contain more of them. Without one the
    // whole word is the key and the value is empty.
    const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    const std::string quoted = "board '" + line + "': ";
    long number = 0;
    if (key == "fault") {
      std::string fault_error;
      const std::optional<Fault> fault = ParseFault(value, &fault_error);
      if (!fault) {
        SetError(error, quoted + fault_error);
        return std::nullopt;
      }
      plan.faults.push_back(*fault);
    } else if (key == "after" || key == "before") {
      // The fault syntax names the command and its occurrence; the kind in
      // front is only there to borrow the parser.
      std::string point_error;
      const std::optional<Fault> point = ParseFault("silent@" + value, &point_error);
      if (!point || point->occurrence == 0) {
        SetError(error, quoted + key + " '" + value + "': expected CMD#N with N from 1");
        return std::nullopt;
      }
      // A later after= or before= replaces an earlier one, while fault= words add up.
      plan.swap = SwapPoint{point->opcode, point->occurrence, key == "before"};
    } else if (key == "announce") {
      std::string habit_error;
      const std::optional<AnnounceHabit> habit = ParseAnnounceHabit(value, &habit_error);
      if (!habit) {
        SetError(error, quoted + habit_error);
        return std::nullopt;
      }
      plan.habit = *habit;
    } else if ((key == "stay" || key == "gap" || key == "wake-after") &&
               ParseCount(value, number)) {
      // A bad number fails the condition of this branch, so "stay=x" ends in the error below like
      // an unknown word. wake-after=0 is raised to 1.
      if (key == "stay")
        plan.stay = Millis{number};
      else if (key == "gap")
        plan.gap = Millis{number};
      else
        plan.wake_after = static_cast<int>(std::max(1L, number));
    } else {
      SetError(error, quoted + "'" + word +
                          "' is none of after=CMD#N before=CMD#N stay=MS gap=MS wake-after=N "
                          "announce=HABIT fault=FAULT");
      return std::nullopt;
    }
  }
  return plan;
}

Fixture::Fixture(std::vector<BoardPlan> plans, std::optional<BoardPlan> endless)
    : m_plans(std::move(plans)), m_endless(std::move(endless)) {
  PutOn();
}

void Fixture::PutOn() {
  // Cleared even when no board is left to put on, because Over needs both the board and the
  // arrival to be empty.
  m_arrival.reset();
  if (m_next >= static_cast<int>(m_plans.size()) && !m_endless)
    return;
  // A copy, since the endless plan has to serve again for later boards. The loader is built from
  // it before it is moved into the seat.
  BoardPlan plan = m_next < static_cast<int>(m_plans.size()) ? m_plans[m_next] : *m_endless;
  BootLoader loader(plan.faults, plan.wake_after, plan.habit);
  loader.SetFirmware(plan.firmware);
  m_board.emplace(Seated{m_next, std::move(plan), std::move(loader)});
  ++m_next;
}

BoardRecord Fixture::Record(const Seated& board, const char* why) {
  const BootLoader& loader = board.loader;
  BoardRecord record;
  record.index = board.index;
  record.announcements = loader.Announcements();
  record.openings = loader.Openings();
  record.commands = static_cast<int>(loader.Received().size());
  record.ignored = static_cast<int>(loader.Ignored().size());
  record.finished = loader.Finished();
  record.bytes_after_finish = board.bytes_after_finish;
  record.announced_only = loader.Announcements() > 0 && loader.Received().empty();
  record.gone = why;
  record.flash = loader.Flash();
  return record;
}

// Needs a board on the fixture. The record and the gap are read from it, so the reset comes last
// and ends every reference to it.
void Fixture::TakeAway(const char* why, TimePoint at) {
  m_gone.push_back(Record(*m_board, why));
  m_arrival = at + m_board->plan.gap;
  m_board.reset();
}

bool Fixture::Swap(TimePoint at) {
  if (!m_board)
    return false;
  TakeAway("swap", at);
  return true;
}

// Compares the counts from before the byte with those after it. The occurrence alone would still
// match on later bytes that complete nothing.
bool Fixture::AtSwapPoint(const Seated& board, std::size_t commands_before,
                          int wakes_before) const {
  if (!board.plan.swap)
    return false;
  const SwapPoint& point = *board.plan.swap;
  if (point.opcode == 0)
    return board.loader.Taken(0) != wakes_before && board.loader.Taken(0) == point.occurrence;
  return board.loader.Received().size() != commands_before &&
         board.loader.Received().back()[1] == point.opcode &&
         board.loader.Taken(point.opcode) == point.occurrence;
}

std::vector<Reply> Fixture::OnBytes(const Bytes& in, TimePoint at) {
  Advance(at);
  std::vector<Reply> out;
  // One byte at a time, because a single read can hold the end of one run and the "+" of the next,
  // and the board may go in the middle of it.
  for (std::uint8_t byte : in) {
    if (!m_board)
      break;  // lost: nothing is on the fixture
    Seated& board = *m_board;
    if (board.loader.Finished()) {
      // The boot loader has handed over to the firmware, which ignores the
      // line; a "+" is a station looking for the next board.
      if (byte != kWakeByte)
        ++board.bytes_after_finish;
      continue;
    }
    const std::size_t commands_before = board.loader.Received().size();
    const int wakes_before = board.loader.Taken(0);
    std::vector<Reply> replies = board.loader.OnBytes(Bytes{byte});
    if (board.loader.Taken(0) != wakes_before) {
      // A "+" ends the run only if commands came since the previous "+". With 3 commands since
      // then, 3 differs from 0 and the run is over; a repeated "+" without commands leaves the
      // counts equal. The first end stays, so a later run does not prolong the stay.
      if (commands_before != board.commands_at_plus && !board.run_ended)
        board.run_ended = at;
      board.commands_at_plus = commands_before;
    }
    if (board.loader.Finished() && !board.run_ended)
      board.run_ended = at;
    if (AtSwapPoint(board, commands_before, wakes_before)) {
      if (!board.plan.swap->before_answer)
        out.insert(out.end(), replies.begin(), replies.end());
      // Leaves the fixture empty for the rest of this chunk, even with a gap of 0, since the next
      // board waits for an Advance.
      TakeAway("swap point", at);
      continue;
    }
    out.insert(out.end(), replies.begin(), replies.end());
  }
  return out;
}

bool Fixture::Advance(TimePoint at) {
  bool taken = false;
  if (const std::optional<TimePoint> lifted = NextEvent(); m_board && lifted && at >= *lifted) {
    // Counted from when the stay ran out, not from this call. With a run ended at 0, stay 200 and
    // gap 300, Advance(600) takes the board away as of 200 and puts on the next, due at 500. That
    // one has no ended run yet, so a call removes at most one board.
    TakeAway("stay", *lifted);
    taken = true;
  }
  if (!m_board && m_arrival && at >= *m_arrival)
    PutOn();
  return taken;
}

std::optional<TimePoint> Fixture::NextEvent() const {
  if (!m_board)
    return m_arrival;
  if (!m_board->plan.stay || !m_board->run_ended)
    return std::nullopt;
  return *m_board->run_ended + *m_board->plan.stay;
}

bool Fixture::Over() const {
  return !m_board && !m_arrival;
}

std::vector<BoardRecord> Fixture::Records() const {
  std::vector<BoardRecord> records = m_gone;
  // The board stays on; its record is a snapshot, so this can be called at any time.
  if (m_board)
    records.push_back(Record(*m_board, "end"));
  return records;
}

}  // namespace fw::sim
