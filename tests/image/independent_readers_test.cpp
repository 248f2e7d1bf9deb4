// Files as real tools write them, read here and by three independent
// readers: srec_cat (srecord), objcopy and python3-intelhex. Each image the
// readers place must be the one placed here, byte for byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/intel_hex.h"
#include "image/placement.h"
#include "image/srecord.h"

namespace fw::image {
namespace {

constexpr SentWindow kWindow{512, 55808};

enum class Tool { SrecCat, Objcopy, IntelHex };

struct Written {
  const char* name;
  std::string content;  // the file; empty when `writer` makes it
  bool hex;             // Intel HEX, else S-record
  std::uint64_t base;
  std::uint64_t lowest;  // where objcopy's binary starts
  std::vector<Tool> tools;
  // A shell command that writes the file to {OUT} from the raw {BIN}.
  const char* writer = nullptr;
};

void PrintTo(const Written& c, std::ostream* os) {
  *os << c.name;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), value);
  return text;
}

class IndependentReaders : public ::testing::TestWithParam<Written> {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("fwtool-readers-" + std::to_string(getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // What `tool` makes of `file`: the window's bytes from `base` on.
  Bytes Reference(Tool tool, const std::filesystem::path& file) {
    const Written& c = GetParam();
    const std::string out = (m_dir / "reference.bin").string();
    std::filesystem::remove(out);
    std::string command;
    switch (tool) {
      case Tool::SrecCat:
        command = std::string(FWTEST_SREC_CAT) + " '" + file.string() + "' " +
                  (c.hex ? "-intel" : "-motorola") + " -crop " + Hex(c.base) + " " +
                  Hex(c.base + kWindow.end) + " -offset -" + Hex(c.base) + " -o '" + out +
                  "' -binary";
        break;
      case Tool::Objcopy:
        command = std::string(FWTEST_OBJCOPY) + " -I " + (c.hex ? "ihex" : "srec") +
                  " -O binary '" + file.string() + "' '" + out + "'";
        break;
      case Tool::IntelHex:
        command = std::string(FWTEST_PYTHON3) +
                  " -c 'import sys; from intelhex import IntelHex; ih = IntelHex(); "
                  "ih.padding = 0; ih.loadhex(sys.argv[1]); ih.tobinfile(sys.argv[2], "
                  "start=int(sys.argv[3]), size=int(sys.argv[4]))' '" +
                  file.string() + "' '" + out + "' " + std::to_string(c.base) + " " +
                  std::to_string(kWindow.end);
        break;
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Bytes bytes = ReadFile(out);
    if (tool == Tool::Objcopy)  // starts at the lowest address
      bytes.insert(bytes.begin(), c.lowest - c.base, 0);
    bytes.resize(kWindow.end, 0);
    return bytes;
  }

  std::filesystem::path m_dir;
};

TEST_P(IndependentReaders, PlaceTheFileAsItIsPlacedHere) {
  const Written& c = GetParam();
  const std::filesystem::path file = m_dir / (c.hex ? "firmware.hex" : "firmware.srec");
  Bytes raw;
  if (c.writer != nullptr) {
    raw.resize(3000);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::filesystem::path bin = m_dir / "input.bin";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    const std::string command = Replaced(Replaced(c.writer, "{BIN}", "'" + bin.string() + "'"),
                                         "{OUT}", "'" + file.string() + "'");
    ASSERT_EQ(std::system((std::string(FWTEST_SREC_CAT) + " " + command).c_str()), 0) << command;
  } else {
    std::ofstream(file, std::ios::binary) << c.content;
  }
  const Bytes content = ReadFile(file);
  const std::string text(content.begin(), content.end());
  const ReadResult read = c.hex ? ReadIntelHex(text) : ReadSRecord(text);
  ASSERT_FALSE(read.error) << read.error->where << ": " << read.error->what << "\n" << text;
  const Placement placed = Place(read.chunks, c.base, kWindow);
  ASSERT_FALSE(placed.error) << placed.error->what;
  EXPECT_EQ(placed.lowest, c.lowest);
  if (!raw.empty()) {
    // The writer's own input, where it put it.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(),
                           placed.image.begin() + static_cast<std::ptrdiff_t>(c.lowest - c.base)));
  }
  for (const Tool tool : c.tools) {
    SCOPED_TRACE(static_cast<int>(tool));
    EXPECT_TRUE(Reference(tool, file) == placed.image);
  }
}

const std::vector<Tool> kAll{Tool::SrecCat, Tool::Objcopy, Tool::IntelHex};
const std::string kPadded =
    ":020000040800F2\r\n:1002000000112233445566778899AABBCCDDEEFFF6\r\n:00000001FF\r\n\x1A";

INSTANTIATE_TEST_SUITE_P(
    Files, IndependentReaders,
    ::testing::Values(
        // A data record after an extended linear address runs on across
        // 64 KiB (0x0800FFF8 to 0x08010007).
        Written{"HexRecordAcross64KiB",
                ":020000040800F2\n:10FFF800A0A1A2A3A4A5A6A7A8A9AAABACADAEAF81\n:00000001FF\n", true,
                0x08008000, 0x0800FFF8, kAll},
        Written{"HexWithCtrlZAndNulPadding", kPadded + std::string(100, '\0'), true, 0x08000000,
                0x08000200, kAll},
        // srec_cat reads no lone CR line ends; objcopy and intelhex do.
        Written{"HexWithCrOnlyLineEnds",
                ":020000040800F2\r:1002000000112233445566778899AABBCCDDEEFFF6\r:00000001FF\r",
                true,
                0x08000000,
                0x08000200,
                {Tool::Objcopy, Tool::IntelHex}},
        Written{"SRecordWithCrOnlyLineEnds",
                "S107020001020304EC\rS9030000FC\r",
                false,
                0,
                0x200,
                {Tool::Objcopy}},
        // Without a start address srec_cat ends with a count record, not
        // S7, S8 or S9.
        Written{"SRecordWithoutEndFromSrecCat",
                "",
                false,
                0x08000000,
                0x08000200,
                {Tool::SrecCat, Tool::Objcopy},
                "{BIN} -binary -offset 0x08000200 -o {OUT} -motorola -address-length=4"},
        Written{"HexFromSrecCat", "", true, 0x08000000, 0x08000200, kAll,
                "{BIN} -binary -offset 0x08000200 -o {OUT} -intel -output-block-size=16"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::image
