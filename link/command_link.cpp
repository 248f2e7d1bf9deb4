#include "link/command_link.h"

#include "link/frame.h"

namespace fw {

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Accepted:
      return "accepted";
    case Outcome::Refused:
      return "refused";
    case Outcome::Timeout:
      return "unanswered";
    case Outcome::BadCrc:
      return "answer with a bad CRC";
    case Outcome::Busy:
      return "busy";
  }
  return "?";
}

void CommandLink::ApdComPort1Trigger(std::uint16_t Msg, std::uint16_t Data) {
  if (Msg != kMsgDataAvailable)
    return;
  const std::optional<Bytes> taken = m_seam.TakeBytes(Data);
  if (!taken)
    return;
  RxBuffer.insert(RxBuffer.end(), taken->begin(), taken->end());
  // Some targets emit a 0x00 as their transmitter wakes; one per trigger is
  // forgiven, and only at the very start of the buffer.
  if (!RxBuffer.empty() && RxBuffer.front() == 0x00)
    RxBuffer.erase(RxBuffer.begin());
}

namespace {

// Clears the busy flag on every way out of the exchange, exceptions included.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~BusyScope() { m_flag = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

CommandResult CommandLink::SendCommand(const Bytes& frame) {
  if (CommandBusy)
    return {ResultBusy, Outcome::Busy};

  CommandResult result{ResultTimeout, Outcome::Timeout};
  const TimePoint deadline = m_seam.Now() + kAnswerTimeout;
  RxBuffer.clear();
  Bytes raw_answer;
  {
    BusyScope busy(CommandBusy);
    m_seam.Send(frame);
    // The time test comes before the pumping, and the buffer is judged after
    // it, so a frame completed in the last pumping still counts.
    while (m_seam.Now() < deadline) {
      m_seam.PumpStep(deadline);
      if (RxBuffer.empty() || !CheckFrameLength(RxBuffer))
        continue;
      raw_answer = RxBuffer;
      if (CheckFrameCrc(RxBuffer)) {
        LastStatus = RxBuffer[1];
        RxBuffer = ToBytes(BytesToHex(RxBuffer));
        result = {LastStatus, LastStatus == 0 ? Outcome::Accepted : Outcome::Refused};
      } else {
        result = {ResultBadCrc, Outcome::BadCrc};
      }
      break;
    }
    if (result.outcome == Outcome::Timeout)
      raw_answer = RxBuffer;
  }
  if (m_observer)
    m_observer(frame, result, raw_answer);
  return result;
}

}  // namespace fw
