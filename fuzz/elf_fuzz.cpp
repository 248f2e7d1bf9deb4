// The two ELF parsers over the same bytes: libelf (Linux) and ELFIO (the
// Windows build's). Both must take or refuse each file alike and, where
// they take it, give the same chunks: any difference is a finding, since
// one firmware would then flash differently on the two systems.

#include <cstdint>
#include <span>

#include "fuzz/reference.h"
#include "image/elf_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::image;
  const std::span<const std::uint8_t> file(data, size);
  const ReadResult libelf = elf::Chunks(elf::ParseWithLibelf(file), file);
  const ReadResult elfio = elf::Chunks(elf::ParseWithElfio(file), file);
  FW_REQUIRE(libelf.error.has_value() == elfio.error.has_value());
  FW_REQUIRE(libelf.chunks.size() == elfio.chunks.size());
  for (std::size_t i = 0; i < libelf.chunks.size(); ++i) {
    FW_REQUIRE(libelf.chunks[i].address == elfio.chunks[i].address);
    FW_REQUIRE(libelf.chunks[i].data == elfio.chunks[i].data);
    FW_REQUIRE(libelf.chunks[i].origin == elfio.chunks[i].origin);
  }
  return 0;
}
