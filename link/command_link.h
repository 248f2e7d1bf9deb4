#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "link/bytes.h"
#include "link/seam.h"

namespace fw {

// Codes SendCommand returns besides the target's own status byte. They share
// the status byte's range; callers only tell zero from nonzero.
inline constexpr std::uint8_t ResultTimeout = 0x30;
inline constexpr std::uint8_t ResultBadCrc = 0x31;
inline constexpr std::uint8_t ResultBusy = 0x33;

// The port's notice that received bytes are waiting; its Data is their count.
inline constexpr std::uint16_t kMsgDataAvailable = 0x7E01;

// How long an answer may take, counted from just before the frame is written.
inline constexpr Millis kAnswerTimeout{1500};

// What actually happened, for front ends that report more than zero/nonzero.
// A status of 0x31 and a bad CRC share a value but not an outcome.
enum class Outcome { Accepted, Refused, Timeout, BadCrc, Busy };

struct CommandResult {
  std::uint8_t value;  // the status byte or one of the Result* codes
  Outcome outcome;
  bool Ok() const { return value == 0; }
};

const char* OutcomeText(Outcome outcome);

// The receive accumulator and the command exchange. One per port; all of it
// runs on the thread that pumps events.
class CommandLink {
 public:
  explicit CommandLink(LinkSeam& seam) : m_seam(seam) {}

  // Handler of the port's trigger. Takes `Data` bytes and appends them to
  // RxBuffer; a port error drops this trigger's bytes and nothing else.
  void ApdComPort1Trigger(std::uint16_t Msg, std::uint16_t Data);

  // Writes one finished frame and waits for exactly one whole answer frame.
  // Port errors pass on to the caller with CommandBusy cleared.
  CommandResult SendCommand(const Bytes& frame);

  LinkSeam& Seam() { return m_seam; }

  // Called after every exchange with the frame, its result and the raw
  // answer bytes as they stood when the wait ended (for tracing).
  using ExchangeObserver =
      std::function<void(const Bytes& frame, const CommandResult& result, const Bytes& raw_answer)>;
  void SetExchangeObserver(ExchangeObserver observer) { m_observer = std::move(observer); }

  // Received bytes since the last emptying; after a good answer, that
  // answer's hex text (with anything received later appended raw).
  Bytes RxBuffer;
  bool CommandBusy = false;
  std::uint8_t LastStatus = 0;

 private:
  LinkSeam& m_seam;
  ExchangeObserver m_observer;
};

}  // namespace fw
