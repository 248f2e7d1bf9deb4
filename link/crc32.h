#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

// The CRC-32 that zlib's crc32() and PNG compute (reflected, polynomial
// 0xEDB88320, all ones in and out). `crc` carries a previous call's result,
// so a buffer may go through in parts.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace fw
