/*
 * Plays the boot loader's side of a download and spoils its answers on request. ParseFault and
 * ParseAnnounceHabit turn option text into the settings a BootLoader is built with. OnByte splits
 * the incoming bytes into wake-up bytes for OnWakeByte and whole frames for OnFrame. OnFrame drops
 * frames outside an opened session, counts the rest, has Judge pick a status, lets Apply carry out
 * an accepted command, and then shapes the reply by the faults that hit. Blocks gather in
 * m_block_data and reach m_flash at an accepted check.
 */
#include "sim/bootloader.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

#include "download/download.h"
#include "link/frame.h"
#include "link/guards.h"

namespace fw::sim {
namespace {

// 20 ms between single bytes: the longest faulted answer (a 6-byte check
// answer behind two zeros and with a surplus byte, 9 bytes) ends 160 ms
// after its first byte, well inside the tool's 1500 ms wait.
constexpr Millis kSplitGap{20};
// 2000 ms: 500 ms past the tool's 1500 ms wait, so the answer is surely
// missed, yet short enough for an end-to-end test to see it arrive.
constexpr Millis kLateDelay{2000};
// Not 0x00: a zero behind a frame can happen to pass the tool's CRC check
// of a longer string; 0x55 keeps the fault about the length alone.
constexpr std::uint8_t kSurplusByte = 0x55;
// The byte of a block a flash-keeps-wrong fault changes: one in the middle,
// not the first, which an image's padding often leaves zero.
constexpr std::size_t kKeptWrongAt = 200;

// Also the index in m_counts where "+" bytes are counted. A frame carrying 0 as its opcode is not
// counted there, so it hits no wake fault.
constexpr std::uint8_t kWakeOpcode = 0;
constexpr std::size_t kTrailer = 2;  // CRC low, CRC high

struct CommandName {
  const char* name;
  std::uint8_t opcode;
};
constexpr CommandName kCommands[] = {
    {"wake", kWakeOpcode},
    {"open1", static_cast<std::uint8_t>(Command::Open1)},
    {"open2", static_cast<std::uint8_t>(Command::Open2)},
    {"block", static_cast<std::uint8_t>(Command::Block)},
    {"piece", static_cast<std::uint8_t>(Command::Piece)},
    {"check", static_cast<std::uint8_t>(Command::Check)},
    {"close1", static_cast<std::uint8_t>(Command::Close1)},
    {"close2", static_cast<std::uint8_t>(Command::Close2)},
};

struct KindName {
  const char* name;
  FaultKind kind;
  const char* what;
};
// ParseFault matches these names exactly and FaultUsage prints the texts. The times in the texts
// are written out by hand, so they have to change together with kSplitGap, kLateDelay and
// kBannerLateDelay.
constexpr KindName kKinds[] = {
    {"refuse", FaultKind::Refuse, "answer with status 0x01; the command takes no effect"},
    {"silent", FaultKind::Silent, "give no answer (at wake: do not announce)"},
    {"badcrc", FaultKind::BadFrameCrc, "answer with a wrong frame CRC"},
    {"wrongcrc", FaultKind::WrongCheckCrc, "check only: report another block CRC"},
    {"swapped", FaultKind::SwappedCheck, "check only: report the block CRC high byte first"},
    {"nocrc", FaultKind::NoCheckCrc, "check only: answer with the status alone, no block CRC"},
    {"zero", FaultKind::LeadingZero, "send 0x00 in front of the answer"},
    {"zero2", FaultKind::TwoLeadingZeros, "send 0x00 0x00 in front of the answer"},
    {"trailing", FaultKind::TrailingByte, "send one surplus byte behind the answer"},
    {"split", FaultKind::Split, "send the answer byte by byte, 20 ms apart"},
    {"late", FaultKind::Late, "send the answer 2000 ms late"},
    {"vanish", FaultKind::Vanish, "close the line instead of answering"},
    {"no-banner", FaultKind::NoBanner, "close2 only: the firmware prints no line"},
    {"banner-late", FaultKind::BannerLate, "close2 only: the firmware's line comes 6000 ms late"},
    {"flash-keeps-wrong", FaultKind::FlashKeepsWrong,
     "check only: answer the CRC of the bytes received, but keep one byte changed"},
};

void SetError(std::string* error, std::string text) {
  if (error != nullptr)
    *error = std::move(text);
}

// Takes either table, since the rows of both have a `name`.
std::string JoinNames(const auto& table) {
  std::string names;
  for (const auto& row : table) {
    if (!names.empty())
      names += ' ';
    names += row.name;
  }
  return names;
}

// Payload length each opcode's frame must carry, opcode included.
std::size_t PayloadLength(std::uint8_t opcode) {
  switch (static_cast<Command>(opcode)) {
    case Command::Open1:
    case Command::Close1:
      return 3;
    case Command::Block:
      return 2;
    case Command::Piece:
      // The opcode and the piece index stand in front of the data.
      return 2 + kPieceSize;
    case Command::Open2:
    case Command::Check:
    case Command::Close2:
      return 1;
  }
  // Judge reads 0 as "no such opcode", so a new command needs its length above before it can be
  // accepted.
  return 0;
}

}  // namespace

// Cuts the text at the first '@' and the first '#' behind it, looks up both names, and then
// refuses pairs that could have no effect. In "silent@block#3" the '@' is at 6 and the '#' at 12,
// so the command is the 12 - 6 - 1 = 5 characters from 7 on.
std::optional<Fault> ParseFault(const std::string& text, std::string* error) {
  const std::string quoted = "fault '" + text + "': ";
  const std::size_t at = text.find('@');
  if (at == std::string::npos) {
    SetError(error, quoted + "expected KIND@CMD or KIND@CMD#N");
    return std::nullopt;
  }
  const std::string kind_text = text.substr(0, at);
  const std::size_t hash = text.find('#', at + 1);
  const std::string command_text =
      text.substr(at + 1, hash == std::string::npos ? std::string::npos : hash - at - 1);

  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const KindName& k) { return kind_text == k.name; });
  if (kind == std::end(kKinds)) {
    SetError(error,
             quoted + "unknown kind '" + kind_text + "' (one of: " + JoinNames(kKinds) + ")");
    return std::nullopt;
  }
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandName& c) { return command_text == c.name; });
  if (command == std::end(kCommands)) {
    SetError(error, quoted + "unknown command '" + command_text +
                        "' (one of: " + JoinNames(kCommands) + ")");
    return std::nullopt;
  }

  // Stays 0, which means every occurrence, when the text has no '#'.
  int occurrence = 0;
  if (hash != std::string::npos) {
    const std::string n = text.substr(hash + 1);
    const char* first = n.data();
    const char* last = n.data() + n.size();
    const auto [end, ec] = std::from_chars(first, last, occurrence);
    // from_chars stops at the first character that is no digit, so "3x" is caught by `end !=
    // last`; a number too big for an int is caught by `ec`.
    if (n.empty() || ec != std::errc() || end != last || occurrence < 0) {
      SetError(error, quoted + "occurrence '" + n + "' is not a whole number from 0 (0 = every)");
      return std::nullopt;
    }
  }

  const std::uint8_t opcode = command->opcode;
  if (opcode == kWakeOpcode && kind->kind != FaultKind::Silent && kind->kind != FaultKind::Vanish) {
    SetError(error, quoted + "only silent and vanish apply to wake");
    return std::nullopt;
  }
  // Only a check's answer carries a block CRC, and only a check writes to the flash, so on other
  // commands these kinds would silently do nothing.
  if ((kind->kind == FaultKind::WrongCheckCrc || kind->kind == FaultKind::SwappedCheck ||
       kind->kind == FaultKind::NoCheckCrc || kind->kind == FaultKind::FlashKeepsWrong) &&
      opcode != static_cast<std::uint8_t>(Command::Check)) {
    SetError(error, quoted + kind->name + " only applies to check");
    return std::nullopt;
  }
  if ((kind->kind == FaultKind::NoBanner || kind->kind == FaultKind::BannerLate) &&
      opcode != static_cast<std::uint8_t>(Command::Close2)) {
    SetError(error, quoted + kind->name + " only applies to close2");
    return std::nullopt;
  }
  return Fault{kind->kind, opcode, occurrence};
}

std::string FaultUsage() {
  std::string text =
      "A fault is KIND@CMD or KIND@CMD#N: N counts that command's occurrences from 1\n"
      "(for wake: the \"+\" bytes); without #N, or with #0, it hits every occurrence.\n"
      "Kinds:\n";
  for (const KindName& k : kKinds) {
    const std::string name = k.name;
    // Pads names to a column of 10, so "refuse" gets four spaces; a name of 10 characters or more
    // gets a single space.
    text += "  " + name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') + k.what + "\n";
  }
  text += "Commands: " + JoinNames(kCommands) +
          "\n(only silent and vanish apply to wake)\n"
          "Examples: refuse@open1  silent@block#3  late@check#2  vanish@wake\n"
          "          no-banner@close2  flash-keeps-wrong@check#5\n";
  return text;
}

Bytes AnnouncementFrame() {
  // "BOOT", version 1.0, then the last block number as a 16-bit value, high
  // byte first. The tool looks only at the length; the rest helps a human
  // reading a line trace.
  return MakeFrame({'B', 'O', 'O', 'T', 0x01, 0x00, 0x00, static_cast<std::uint8_t>(kLastBlock)});
}

std::optional<AnnounceHabit> ParseAnnounceHabit(const std::string& text, std::string* error) {
  if (text == "once")
    return AnnounceHabit{AnnounceHabit::Kind::Once, 1};
  if (text == "every")
    return AnnounceHabit{AnnounceHabit::Kind::Every, 1};
  int n = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, n);
  // 1 is refused because it would behave just like "every". The `end == last` test turns away text
  // with anything behind the number.
  if (!text.empty() && ec == std::errc() && end == last && n >= 2)
    return AnnounceHabit{AnnounceHabit::Kind::Nth, n};
  if (error != nullptr)
    *error = "announcement habit '" + text + "': expected once, every or a whole number from 2";
  return std::nullopt;
}

// Gives back the text ParseAnnounceHabit accepts for the same habit.
std::string HabitName(const AnnounceHabit& habit) {
  switch (habit.kind) {
    case AnnounceHabit::Kind::Once:
      return "once";
    case AnnounceHabit::Kind::Every:
      return "every";
    case AnnounceHabit::Kind::Nth:
      break;
  }
  return std::to_string(habit.n);
}

// A `wake_after` below 1 counts as 1, so the first announcement falls due at the first "+" at the
// earliest.
BootLoader::BootLoader(std::vector<Fault> faults, int wake_after, AnnounceHabit habit)
    : m_faults(std::move(faults)),
      m_wake_after(std::max(1, wake_after)),
      m_habit(habit),
      m_flash(kImageSpan, 0),
      m_block_data(kBlockSize, 0) {}

// How the bytes are divided among calls makes no difference: an unfinished frame waits in
// m_pending for the next call.
std::vector<Reply> BootLoader::OnBytes(const Bytes& in) {
  std::vector<Reply> out;
  for (std::uint8_t byte : in) OnByte(byte, out);
  return out;
}

void BootLoader::OnByte(std::uint8_t byte, std::vector<Reply>& out) {
  if (m_vanished)
    return;
  // Only an empty m_pending marks a frame boundary; inside a frame the same byte value is plain
  // data.
  if (m_pending.empty() && byte == kWakeByte) {
    OnWakeByte(out);
    return;
  }
  m_pending.push_back(byte);
  // A length byte below 3 describes a string too short to be a frame; it is
  // still taken whole by its length and refused.
  if (m_pending.size() < static_cast<std::size_t>(m_pending[0]) + 1)
    return;
  const Bytes frame = std::move(m_pending);
  // A moved-from vector has no guaranteed content, and OnByte relies on an empty one to see the
  // next frame boundary.
  m_pending.clear();
  OnFrame(frame, out);
}

// m_announcements counts over the object's whole life, so `wake_after` governs the first
// announcement alone and the habit all later ones. With `wake_after` 3 and a habit of 4, the first
// goes out at the third "+" and the next at the fourth one after that, if no command comes
// between.
bool BootLoader::AnnouncementDue() const {
  if (m_announcements == 0)
    return m_wakes_since >= m_wake_after;
  switch (m_habit.kind) {
    case AnnounceHabit::Kind::Once:
      return false;
    case AnnounceHabit::Kind::Every:
      return true;
    case AnnounceHabit::Kind::Nth:
      break;
  }
  return m_wakes_since >= m_habit.n;
}

void BootLoader::OnWakeByte(std::vector<Reply>& out) {
  // Only a "+" after a taken command ends the session. Further "+" bytes before the first command
  // must leave m_announced set, or the Open1 that follows would be ignored. Clearing m_block is
  // enough to drop the old data, since Apply zeroes m_block_data when a block begins.
  if (m_commanded) {
    m_commanded = false;
    m_announced = false;
    m_opened = false;
    m_block = 0;
    m_pieces_seen = 0;
  }
  const int occurrence = ++m_counts[kWakeOpcode];
  ++m_wakes_since;
  // Tested before AnnouncementDue, so the line can vanish at a "+" that would have got no
  // announcement anyway.
  if (Hits(FaultKind::Vanish, kWakeOpcode, occurrence)) {
    m_vanished = true;
    out.push_back(Reply{{}, Millis{0}, Millis{0}, true});
    return;
  }
  // Returns without resetting m_wakes_since, so a silenced announcement that was due by count is
  // still due at the next "+".
  if (!AnnouncementDue() || Hits(FaultKind::Silent, kWakeOpcode, occurrence))
    return;
  m_announced = true;
  ++m_announcements;
  m_wakes_since = 0;
  out.push_back(Reply{AnnouncementFrame()});
}

// The guard matters for frames with opcode 0: OnFrame passes occurrence 0 for them, and a fault on
// every wake would otherwise match.
bool BootLoader::Hits(FaultKind kind, std::uint8_t opcode, int occurrence) const {
  if (occurrence <= 0)
    return false;
  return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
    return f.kind == kind && f.opcode == opcode &&
           (f.occurrence == 0 || f.occurrence == occurrence);
  });
}

// Decides the status without changing any state, so OnFrame can still refuse the command by a
// fault. The tests run from the outside in: length, CRC, opcode, payload length, then content.
// Each relies on the ones before it, and the first that fails names the status.
BootLoader::Verdict BootLoader::Judge(const Bytes& frame) const {
  // The smallest frame is a length byte, an opcode and two CRC bytes. This also keeps the
  // subtraction below from wrapping around.
  if (frame.size() < 4)
    return {kStatusBadLength, {}};
  if (!CheckFrameCrc(frame))
    return {kStatusBadCrc, {}};
  const std::uint8_t opcode = frame[1];
  const std::size_t expected = PayloadLength(opcode);
  if (expected == 0)
    return {kStatusUnknown, {}};
  // Takes off the length byte and the trailer: an Open1 frame of 6 bytes leaves 6 - 1 - 2 = 3.
  if (frame.size() - 1 - kTrailer != expected)
    return {kStatusBadLength, {}};

  switch (static_cast<Command>(opcode)) {
    case Command::Open1:
      if (frame[2] != OpenGuard[0] || frame[3] != OpenGuard[1])
        return {kStatusBadGuard, {}};
      break;
    case Command::Close1:
      if (frame[2] != CloseGuard[0] || frame[3] != CloseGuard[1])
        return {kStatusBadGuard, {}};
      break;
    case Command::Block:
      if (frame[2] < kFirstBlock || frame[2] > kLastBlock)
        return {kStatusBadBlock, {}};
      break;
    case Command::Piece:
      if (frame[2] > 3)
        return {kStatusBadPiece, {}};
      if (m_block == 0)
        return {kStatusNoBlock, {}};
      break;
    // 0x0F has one bit for each of the four pieces, so they may come in any order and may be
    // repeated.
    case Command::Check: {
      if (m_block == 0 || m_pieces_seen != 0x0F)
        return {kStatusIncomplete, {}};
      // The CRC runs over the complement of each byte, so a zero in the block goes in as 0xFF.
      Bytes inverted(kBlockSize);
      std::transform(m_block_data.begin(), m_block_data.end(), inverted.begin(),
                     [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
      std::uint8_t lo = 0;
      std::uint8_t hi = 0;
      CalcCrc16Buf(inverted.data(), kBlockSize, lo, hi);
      return {kStatusAccepted, {lo, hi}};
    }
    case Command::Open2:
    case Command::Close2:
      break;
  }
  return {kStatusAccepted, {}};
}

// Expects a frame that Judge accepted: the block number and piece index are used as offsets here
// without another test.
void BootLoader::Apply(const Bytes& frame) {
  switch (static_cast<Command>(frame[1])) {
    case Command::Block:
      m_block = frame[2];
      m_pieces_seen = 0;
      std::fill(m_block_data.begin(), m_block_data.end(), 0);
      break;
    // Piece 2 lands at 2 * kPieceSize and sets bit 2, value 4. A repeated piece overwrites its
    // data and leaves the mask as it was.
    case Command::Piece: {
      const int index = frame[2];
      std::copy_n(frame.begin() + 3, kPieceSize, m_block_data.begin() + index * kPieceSize);
      m_pieces_seen |= 1u << index;
      break;
    }
    // The block number is the block's place in the flash: block 108 starts at 108 * 512 = 55,296
    // and fills the last 512 of the 55,808 bytes.
    case Command::Check:
      std::copy(m_block_data.begin(), m_block_data.end(),
                m_flash.begin() + static_cast<std::ptrdiff_t>(m_block) * kBlockSize);
      // Kept before m_block is cleared, because OnFrame needs the number afterwards to place the
      // flash-keeps-wrong change.
      m_last_checked = m_block;
      // The next block has to be announced afresh; a second check of the
      // same data is refused as incomplete.
      m_block = 0;
      m_pieces_seen = 0;
      break;
    case Command::Open1:
    case Command::Open2:
    case Command::Close1:
    case Command::Close2:
      break;
  }
}

// Handles one complete frame, from the session test to the queued reply. The order carries the
// meaning of the faults: what comes before Apply can stop the command, what comes after it changes
// the answer or the stored flash.
void BootLoader::OnFrame(const Bytes& frame, std::vector<Reply>& out) {
  // Faults are chosen by the opcode byte even in a frame that is refused
  // for its CRC or length; a frame too short to carry one matches none.
  const std::uint8_t opcode = frame.size() >= 2 ? frame[1] : kWakeOpcode;
  const bool opening = opcode == static_cast<std::uint8_t>(Command::Open1);
  // Before the session is opened only an Open1 after an announcement gets through. Returning here
  // leaves the counts alone, so ignored frames do not use up a fault's occurrence number.
  if (!m_opened && !(m_announced && opening)) {
    m_ignored.push_back(frame);
    return;
  }
  m_received.push_back(frame);
  m_commanded = true;
  m_wakes_since = 0;
  if (opening)
    ++m_openings;
  const int occurrence = opcode != kWakeOpcode ? ++m_counts[opcode] : 0;
  const auto hit = [&](FaultKind kind) { return Hits(kind, opcode, occurrence); };

  if (hit(FaultKind::Vanish)) {
    m_vanished = true;
    out.push_back(Reply{{}, Millis{0}, Millis{0}, true});
    return;
  }
  // Has to run before Apply, which clears the block and piece mask that a check is judged by.
  const Verdict verdict = Judge(frame);
  const bool refused = hit(FaultKind::Refuse);
  const bool accepted = verdict.status == kStatusAccepted && !refused;
  if (accepted)
    Apply(frame);
  // The block went to the flash as received, then one byte of it changed:
  // a write that failed after the check, which only the firmware can tell.
  if (accepted && opcode == static_cast<std::uint8_t>(Command::Check) &&
      hit(FaultKind::FlashKeepsWrong)) {
    // For block 1 this is 512 + 200 = 712. Flipping a bit makes the byte differ whatever its value
    // was.
    const std::size_t at = static_cast<std::size_t>(m_last_checked) * kBlockSize + kKeptWrongAt;
    m_flash[at] = static_cast<std::uint8_t>(m_flash[at] ^ 0x01);
  }
  if (accepted && opening)
    m_opened = true;
  // The tool does not look at this answer, so the run may end whatever the
  // answer's fault.
  if (verdict.status == kStatusAccepted && opcode == static_cast<std::uint8_t>(Command::Close2)) {
    m_finished = true;
  }
  // The command has already taken effect at this point. Returning also skips StartFirmware, so a
  // silenced Close2 brings no firmware line either.
  if (hit(FaultKind::Silent))
    return;

  Bytes payload{refused ? kStatusRefused : verdict.status};
  // Of the accepted commands only a check has two extra bytes, so every other answer is the status
  // alone.
  if (accepted && verdict.extra.size() == 2 && !hit(FaultKind::NoCheckCrc)) {
    std::uint8_t lo = verdict.extra[0];
    std::uint8_t hi = verdict.extra[1];
    // Both faults may hit the same check; the low byte is then changed first and ends up second.
    if (hit(FaultKind::WrongCheckCrc))
      lo = static_cast<std::uint8_t>(lo ^ 0xFF);
    if (hit(FaultKind::SwappedCheck))
      std::swap(lo, hi);
    payload.push_back(lo);
    payload.push_back(hi);
  }
  Bytes answer = MakeFrame(payload);
  // Comes after MakeFrame, which would otherwise compute a matching CRC, and before the surplus
  // byte is added, while the last byte is still part of the CRC.
  if (hit(FaultKind::BadFrameCrc))
    answer.back() = static_cast<std::uint8_t>(answer.back() ^ 0xFF);
  if (hit(FaultKind::TwoLeadingZeros)) {
    answer.insert(answer.begin(), {0x00, 0x00});
  } else if (hit(FaultKind::LeadingZero)) {
    answer.insert(answer.begin(), 0x00);
  }
  if (hit(FaultKind::TrailingByte))
    answer.push_back(kSurplusByte);

  Reply reply{std::move(answer)};
  // Split wins over whole: each byte, the surplus ones too, arrives on its own.
  if (hit(FaultKind::Split))
    reply.gap = kSplitGap;
  else
    reply.whole = hit(FaultKind::TwoLeadingZeros) || hit(FaultKind::LeadingZero) ||
                  hit(FaultKind::TrailingByte);
  // Independent of the split, so an answer with both faults starts late and then comes byte by
  // byte.
  if (hit(FaultKind::Late))
    reply.delay = kLateDelay;
  out.push_back(std::move(reply));
  // Runs after the answer was queued, so the firmware's line stands behind it in `out`. A refused
  // Close2 starts nothing.
  if (accepted && opcode == static_cast<std::uint8_t>(Command::Close2))
    StartFirmware(hit(FaultKind::NoBanner), hit(FaultKind::BannerLate), out);
}

void BootLoader::StartFirmware(bool no_banner, bool late, std::vector<Reply>& out) {
  // Tests the callback too, since calling an empty std::function throws.
  if (!m_firmware || !m_firmware->banner)
    return;
  if (no_banner) {
    // Reached only when there is a firmware that would have printed, so the flag does not rise on
    // a board without one.
    m_banner_withheld = true;
    return;
  }
  // Made from the flash as it is now, including a byte changed by flash-keeps-wrong, which is how
  // that fault can show in the line.
  Reply line{m_firmware->banner(m_flash)};
  // With the default start time a late line comes after 100 + 6000 = 6100 ms.
  line.delay = m_firmware->delay + (late ? kBannerLateDelay : Millis{0});
  line.baud = m_firmware->baud;
  line.whole = true;
  out.push_back(std::move(line));
}

}  // namespace fw::sim
