#pragma once

// The frames the tool sends to the boot loader and the answers it expects,
// built from the protocol's numbers rather than from the download code, for
// tests that play the tool's side of the line.

#include <algorithm>
#include <array>
#include <cstdint>

#include "download/download.h"
#include "link/frame.h"
#include "link/guards.h"

namespace fw::test {

inline const Bytes kAccepted{0x03, 0x00, 0xD0, 0xDA};  // MakeFrame({0x00})

inline Bytes Open1() {
  return MakeFrame({0x02, OpenGuard[0], OpenGuard[1]});
}
inline Bytes Open2() {
  return MakeFrame({0x05});
}
inline Bytes BlockCmd(int n) {
  return MakeFrame({0x03, static_cast<std::uint8_t>(n)});
}
// Piece k (0 to 3) of a 512-byte block.
inline Bytes PieceCmd(int k, const Bytes& block) {
  // Sized at once: growing a two-byte vector sets off a false -Warray-bounds
  // of GCC 12 at -O3.
  Bytes payload(2 + kPieceSize);
  payload[0] = 0x06;
  payload[1] = static_cast<std::uint8_t>(k);
  std::copy_n(block.begin() + k * kPieceSize, kPieceSize, payload.begin() + 2);
  return MakeFrame(payload);
}
inline Bytes CheckCmd() {
  return MakeFrame({0x04});
}
inline Bytes Close1() {
  return MakeFrame({0x07, CloseGuard[0], CloseGuard[1]});
}
inline Bytes Close2() {
  return MakeFrame({0x08});
}

// The CRC the target reports for a 512-byte block: over its bytes inverted,
// low byte first.
inline std::array<std::uint8_t, 2> InvertedBlockCrc(const Bytes& block) {
  Bytes inverted(block);
  for (std::uint8_t& b : inverted) b = static_cast<std::uint8_t>(~b);
  std::array<std::uint8_t, 2> crc{};
  CalcCrc16Buf(inverted.data(), kBlockSize, crc[0], crc[1]);
  return crc;
}

// The target's answer to CmdCheck after the block was written.
inline Bytes CheckAnswerFor(const Bytes& block) {
  const std::array<std::uint8_t, 2> crc = InvertedBlockCrc(block);
  return MakeFrame({0x00, crc[0], crc[1]});
}

}  // namespace fw::test
