#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/bytes.h"

namespace fw {

// CRC-16/MCRF4XX: width 16, poly 0x1021 (applied reflected as 0x8408),
// init 0xFFFF, refin = refout = true, xorout 0x0000, check("123456789") = 0x6F91.
// Computed bit by bit on purpose: inputs are at most one 512-byte block.
bool CalcCrc16(const Bytes& data, std::uint8_t& crc_lo, std::uint8_t& crc_hi);
bool CalcCrc16Buf(const std::uint8_t* data, int count, std::uint8_t& crc_lo, std::uint8_t& crc_hi);

// Longest payload the length byte can describe (255 - 2 trailer bytes).
inline constexpr std::size_t kMaxPayload = 253;

class FrameTooLong : public std::length_error {
 public:
  explicit FrameTooLong(std::size_t payload_size);
};

// Length byte, payload, CRC low, CRC high. A payload over kMaxPayload bytes
// cannot be described by the length byte; it throws FrameTooLong rather than
// produce a frame whose length byte silently wrapped.
Bytes MakeFrame(const Bytes& payload);

// True when `s` is exactly one whole frame by its length byte (CRC not looked at).
bool CheckFrameLength(const Bytes& s);
// True when the last two bytes are the CRC of everything before them.
bool CheckFrameCrc(const Bytes& s);

// Two upper-case hex digits per byte, no separators.
std::string BytesToHex(const Bytes& s);

}  // namespace fw
