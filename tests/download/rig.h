#pragma once

// One download run in virtual time: the link, the controls, the image and
// the flags a window would own, and a boot loader written down in the test
// that a test can make misbehave at any single command.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "download/download.h"
#include "link/command_link.h"
#include "link/frame.h"
#include "tests/support/fake_controls.h"
#include "tests/support/virtual_target.h"

namespace fw::test {

// An announcement as the boot loader sends it: 11 bytes, length byte 0x0A.
inline Bytes Announcement() {
  return MakeFrame(FromHex("4657424C31303030"));
}

inline std::uint8_t Op(Command command) {
  return static_cast<std::uint8_t>(command);
}

// The CRC the target reports for a block it received: over the complement.
inline std::pair<std::uint8_t, std::uint8_t> InvertedCrc(const Bytes& block) {
  Bytes inverted(block.size());
  for (std::size_t i = 0; i < block.size(); ++i) inverted[i] = static_cast<std::uint8_t>(~block[i]);
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  CalcCrc16(inverted, lo, hi);
  return {lo, hi};
}

// Accepts every command 2 ms after it and answers the check with the CRC of
// what the pieces carried. Announces itself on the first "+" unless told
// otherwise.
class ScriptedLoader {
 public:
  explicit ScriptedLoader(VirtualTarget& target) : m_target(target) {
    m_target.AddResponder([this](const Bytes& sent) { OnSend(sent); });
  }

  // The answer to occurrence `occurrence` (from 1) of `opcode`; nullopt is
  // silence.
  void Answer(Command command, int occurrence, std::optional<Bytes> answer) {
    m_overrides[{Op(command), occurrence}] = std::move(answer);
  }
  void Refuse(Command command, int occurrence = 1) {
    Answer(command, occurrence, MakeFrame({0x01}));
  }
  // 0 never announces.
  void AnnounceOnWake(int n) { m_announce_on = n; }

  int Count(Command command) const {
    const auto it = m_counts.find(Op(command));
    return it == m_counts.end() ? 0 : it->second;
  }

  static constexpr Millis kAnswerDelay{2};

 private:
  void OnSend(const Bytes& sent) {
    if (sent == Bytes{kWakeByte}) {
      if (++m_wakes == m_announce_on)
        m_target.DeliverAfter(kAnswerDelay, Announcement());
      return;
    }
    const std::uint8_t opcode = sent.at(1);
    const int occurrence = ++m_counts[opcode];
    if (opcode == Op(Command::Block))
      m_block.clear();
    if (opcode == Op(Command::Piece))
      m_block.insert(m_block.end(), sent.begin() + 3, sent.end() - 2);
    std::optional<Bytes> answer = MakeFrame({0x00});
    if (opcode == Op(Command::Check)) {
      const auto [lo, hi] = InvertedCrc(m_block);
      answer = MakeFrame({0x00, lo, hi});
    }
    const auto it = m_overrides.find({opcode, occurrence});
    if (it != m_overrides.end())
      answer = it->second;
    if (answer)
      m_target.DeliverAfter(kAnswerDelay, *answer);
  }

  VirtualTarget& m_target;
  std::map<std::pair<std::uint8_t, int>, std::optional<Bytes>> m_overrides;
  std::map<std::uint8_t, int> m_counts;
  Bytes m_block;
  int m_wakes = 0;
  int m_announce_on = 1;
};

// A command as it went out, told from the wake-up byte.
struct SentCommand {
  std::uint8_t opcode;  // 0 for the wake-up byte
  Bytes frame;
  TimePoint at;
};

struct Rig {
  Rig() { target.WireTo(link); }
  // The context and the wiring point into this object.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  DownloadResult Run() { return RunDownload(ctx); }

  // Every command frame sent, wake-up bytes left out.
  std::vector<SentCommand> Commands() const {
    std::vector<SentCommand> out;
    for (const auto& s : target.Sent()) {
      if (s.bytes == Bytes{kWakeByte})
        continue;
      out.push_back({s.bytes.size() > 1 ? s.bytes[1] : std::uint8_t{0}, s.bytes, s.at});
    }
    return out;
  }
  std::vector<std::uint8_t> Opcodes() const {
    std::vector<std::uint8_t> out;
    for (const auto& c : Commands()) out.push_back(c.opcode);
    return out;
  }
  // The block numbers that CmdBlock carried, in order.
  std::vector<int> BlocksSent() const {
    std::vector<int> out;
    for (const auto& c : Commands()) {
      if (c.opcode == Op(Command::Block))
        out.push_back(c.frame.at(2));
    }
    return out;
  }
  int Wakes() const {
    int n = 0;
    for (const auto& s : target.Sent()) n += s.bytes == Bytes{kWakeByte} ? 1 : 0;
    return n;
  }
  // Runs `action` during the wait for occurrence `occurrence` of `command`.
  void DuringWaitFor(Command command, int occurrence, std::function<void()> action) {
    target.AddResponder([this, command, occurrence, action, seen = 0](const Bytes& sent) mutable {
      if (sent.size() > 1 && sent[1] == Op(command) && ++seen == occurrence) {
        target.ActAfter(Millis{1}, action);
      }
    });
  }
  void StopDuringWaitFor(Command command, int occurrence = 1) {
    DuringWaitFor(command, occurrence, [this] { StopRequested = 1; });
  }

  VirtualTarget target;
  CommandLink link{target};
  FakeControls controls;
  Bytes image = Bytes(65536, 0);
  std::uint8_t StopRequested = 0;
  int SyncPos = 0;
  DownloadContext ctx{link, image, StopRequested, controls, SyncPos};
};

struct ScriptedRig : Rig {
  ScriptedLoader loader{target};
};

}  // namespace fw::test
