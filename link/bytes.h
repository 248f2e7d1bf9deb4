#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The one byte-string type of the core. Frames, payloads, the image and the
// receive buffer are all Bytes; any value, zero included, may stand anywhere.
// Indexing is the usual C++ 0-based one. The protocol's own descriptions count
// positions from 1, so the few places that read a field by such a position go
// through Mid(), which takes that convention, and nowhere else mixes the two.
using Bytes = std::vector<std::uint8_t>;

// `count` bytes starting at 1-based position `first`, clipped at the end
// (fewer bytes, or none, when the string is too short).
Bytes Mid(const Bytes& s, std::size_t first, std::size_t count);

Bytes ToBytes(std::string_view text);
std::string ToText(const Bytes& bytes);

}  // namespace fw
