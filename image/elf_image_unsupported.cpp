// Builds without libelf read no ELF files and say how to convert one.

#include "image/elf_image.h"

namespace fw::image {

bool ElfSupported() {
  return false;
}

ReadResult ReadElf(std::span<const std::uint8_t>) {
  ReadResult result;
  result.error =
      ReadError{"",
                "this build reads no ELF files (it was built without libelf); convert the file "
                "first, for example objcopy -O ihex firmware.elf firmware.hex, and flash the .hex"};
  return result;
}

}  // namespace fw::image
