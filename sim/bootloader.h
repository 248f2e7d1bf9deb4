#pragma once

// The simulated boot loader's logic, free of any I/O: bytes in, timed
// replies out. fwsim drives it over a pseudo-terminal; the tests drive it
// in virtual time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "link/seam.h"

namespace fw::sim {

enum class FaultKind {
  Refuse,           // status 0x01 instead of 0
  Silent,           // no answer at all
  BadFrameCrc,      // the answer's trailer is wrong
  WrongCheckCrc,    // a check answer with another block CRC
  SwappedCheck,     // a check answer with the CRC high byte first
  LeadingZero,      // 0x00 in front of the answer
  TwoLeadingZeros,  // 0x00 0x00 in front of the answer
  TrailingByte,     // one surplus byte behind the answer
  Split,            // the answer as single bytes with gaps between them
  Late,             // the answer after the tool's 1500 ms wait
  Vanish,           // the line goes away instead of answering
};

// Which command occurrence a fault hits. `opcode` 0 means the wake-up
// (only Vanish and Silent apply there); `occurrence` counts that opcode's
// commands from 1, and 0 means every one.
struct Fault {
  FaultKind kind;
  std::uint8_t opcode;
  int occurrence;
};

// "silent@block#3", "refuse@open1", "vanish@wake", "late@piece#0" ...
// Command names: wake open1 open2 block piece check close1 close2.
std::optional<Fault> ParseFault(const std::string& text, std::string* error);
std::string FaultUsage();

// One write the simulator owes the line, `delay` after the command that
// caused it was complete.
struct Reply {
  Bytes bytes;
  Millis delay{0};
  Millis gap{0};  // between single bytes when nonzero
  bool vanish = false;
};

class BootLoader {
 public:
  explicit BootLoader(std::vector<Fault> faults = {});

  // Bytes from the line, in arrival order; returns what to send back.
  std::vector<Reply> OnBytes(const Bytes& in);

  // Blocks 0..108 as flashed so far: 55,808 bytes, zeros where nothing
  // was written (block 0 never is).
  const Bytes& Flash() const { return m_flash; }
  // True once CmdClose2 was answered: the simulator may end.
  bool Finished() const { return m_finished; }
  // Every complete command frame received, in order (for the tests).
  const std::vector<Bytes>& Received() const { return m_received; }

 private:
  // Implementation's own; see bootloader.cpp.
  std::vector<Fault> m_faults;
  Bytes m_flash;
  Bytes m_pending;
  std::vector<Bytes> m_received;
  bool m_finished = false;
  bool m_announced = false;
  bool m_commanded = false;
  int m_counts[256] = {};
  int m_block = 0;
  Bytes m_block_data;
  unsigned m_pieces_seen = 0;
};

}  // namespace fw::sim
