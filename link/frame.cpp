/*
 * Builds outgoing frames and checks received ones, with small byte-string helpers beside them.
 * MakeFrame and CheckFrameCrc both rely on CalcCrc16Buf, so the two directions agree on the CRC
 * and its byte order. Nothing keeps state between calls; a receiver tests the length first, then
 * the CRC.
 */
#include "link/frame.h"

#include <algorithm>

namespace fw {

Bytes Mid(const Bytes& s, std::size_t first, std::size_t count) {
  if (first < 1 || first > s.size())
    return {};
  const std::size_t begin = first - 1;
  // Clipping against what remains avoids computing first + count, which could overflow: 5 bytes,
  // first 4, count 10 gives begin 3 and n 2.
  const std::size_t n = std::min(count, s.size() - begin);
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(begin),
               s.begin() + static_cast<std::ptrdiff_t>(begin + n));
}

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string ToText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool CalcCrc16Buf(const std::uint8_t* data, int count, std::uint8_t& crc_lo, std::uint8_t& crc_hi) {
  std::uint16_t reg = 0xFFFF;
  for (int i = 0; i < count; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out decides whether the polynomial is applied, so bytes enter lowest bit
      // first.
      reg = (reg & 1u) ? static_cast<std::uint16_t>((reg >> 1) ^ 0x8408u)
                       : static_cast<std::uint16_t>(reg >> 1);
    }
  }
  crc_lo = static_cast<std::uint8_t>(reg & 0xFFu);
  crc_hi = static_cast<std::uint8_t>(reg >> 8);
  return true;
}

bool CalcCrc16(const Bytes& data, std::uint8_t& crc_lo, std::uint8_t& crc_hi) {
  return CalcCrc16Buf(data.data(), static_cast<int>(data.size()), crc_lo, crc_hi);
}

FrameTooLong::FrameTooLong(std::size_t payload_size)
    : std::length_error("frame payload of " + std::to_string(payload_size) +
                        " bytes exceeds the 253-byte limit") {}

Bytes MakeFrame(const Bytes& payload) {
  if (payload.size() > kMaxPayload)
    throw FrameTooLong(payload.size());
  Bytes frame;
  frame.reserve(payload.size() + 3);
  // Counts the payload and both CRC bytes but not itself: 3 payload bytes give 5, in a frame of 6.
  frame.push_back(static_cast<std::uint8_t>(payload.size() + 2));
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  CalcCrc16(frame, lo, hi);
  frame.push_back(lo);
  frame.push_back(hi);
  return frame;
}

bool CheckFrameLength(const Bytes& s) {
  if (s.size() < 4)
    return false;
  // Equality also rejects surplus bytes: a length byte of 5 matches 6 bytes, not 7.
  return s.size() == static_cast<std::size_t>(s[0]) + 1;
}

bool CheckFrameCrc(const Bytes& s) {
  // Keeps size() - 2 below from wrapping on short input.
  if (s.size() < 4)
    return false;
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  CalcCrc16Buf(s.data(), static_cast<int>(s.size() - 2), lo, hi);
  return s[s.size() - 2] == lo && s[s.size() - 1] == hi;
}

std::string BytesToHex(const Bytes& s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(s.size() * 2);
  for (std::uint8_t b : s) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace fw
