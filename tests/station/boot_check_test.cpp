// The boot check after a download, in virtual time: the download runs
// against the simulated boot loader, whose firmware then prints its line
// from what its flash holds (fwsim's --app-banner), and the listener waits
// for it on the same seam. The digests the tool expects come from the
// image, the ones the board prints from its flash: they meet only when
// the flash holds what was sent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/command_link.h"
#include "sim/app_firmware.h"
#include "sim/bootloader.h"
#include "station/boot_check.h"
#include "tests/support/fake_controls.h"
#include "tests/support/virtual_target.h"

namespace fw::test {
namespace {

// Data in blocks 1 to 40; block 0 holds data that is never sent.
Bytes SampleImage() {
  // Byte i is (i * 131 + 7) % 251, so the image opens with 7, 138, 18. As 251 is prime, the
  // pattern repeats only every 251 bytes. Block 0 gets the same pattern rather than zeros, so a
  // digest that wrongly took it in would come out different.
  Bytes image(41 * kBlockSize, 0);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return image;
}

// Turns a fault's text, such as "no-banner@close2", into the form the simulated boot loader takes.
// A text that does not parse fails the test with the parser's error but still returns a default
// fault: gtest's ASSERT macros cannot be used in a function that returns a value.
sim::Fault Fault(const std::string& text) {
  std::string error;
  const std::optional<sim::Fault> fault = sim::ParseFault(text, &error);
  EXPECT_TRUE(fault) << error;
  return fault.value_or(sim::Fault{});
}

// The boot outcome means something only after a finished download, so a caller that expects one
// checks exit first.
struct Checked {
  DownloadExit exit;
  station::BootOutcome boot;
  Millis listened;  // virtual time from CmdClose2 to the check's end
};

// One download and the check after it, as the station runs them.
Checked DownloadAndCheck(const Bytes& image, std::vector<sim::Fault> faults,
                         const sim::AppOptions& app, const std::string& expect,
                         Millis timeout = station::kDefaultBootTimeout) {
  // The adapter and the link are built on the target and the loader, so those two come first and
  // are destroyed last. The firmware is set before the download, since it may start as soon as
  // CmdClose2 is answered.
  VirtualTarget target;
  sim::BootLoader loader(std::move(faults));
  loader.SetFirmware(sim::MakeFirmware(app));
  BootLoaderAdapter adapter(target, loader);
  CommandLink link(target);
  target.WireTo(link);
  std::optional<TimePoint> close2;
  std::size_t close2_rx = 0;
  // Notes when CmdClose2 went out and where in RxBuffer the firmware's own bytes begin, behind the
  // answer. The size test guards the read of the command byte at frame[1]. Should CmdClose2 be
  // sent more than once, the last one counts.
  link.SetExchangeObserver([&](const Bytes& frame, const CommandResult& result, const Bytes&) {
    if (frame.size() >= 2 && frame[1] == static_cast<std::uint8_t>(Command::Close2)) {
      close2 = target.Sent().back().at;
      close2_rx = station::FirmwareBytesFrom(link.RxBuffer, result);
    }
  });
  FakeControls controls;
  std::uint8_t stop = 0;
  int sync = 0;
  DownloadContext ctx{link, image, stop, controls, sync, Millis(0)};
  const DownloadResult result = RunDownload(ctx);
  // Not fatal, as the function must return a value. Without a CmdClose2 the code below falls back
  // to the present time, and listened is then counted from the same kind of fallback.
  EXPECT_TRUE(close2);

  // What to expect is worked out from the image alone, never from the simulated flash. Otherwise a
  // flash with a wrong byte would agree with itself.
  const station::SentDigests digests = station::DigestsOfSent(image);
  const BootValues values{"", digests.crc32, digests.sha256};
  station::BootListener listener(target, ExpandBootText(expect, values));
  // The listener takes over the port's messages first, then gets the bytes the link had already
  // received. Without that feed, a firmware that starts at once would lose its line, or the
  // beginning of it, in the link's buffer.
  target.SetTrigger([&](std::uint16_t Msg, std::uint16_t Data) { listener.Trigger(Msg, Data); });
  listener.Feed(Bytes(link.RxBuffer.begin() + static_cast<std::ptrdiff_t>(close2_rx),
                      link.RxBuffer.end()));
  // The wait counts from CmdClose2, not from this call, so a check that times out gives a listened
  // time of exactly the timeout.
  const station::BootOutcome boot = listener.Listen(
      close2.value_or(target.Now()), timeout, 115200, [] { return false; },
      [&] { return !target.Connected(); });
  return {result.exit, boot,
          std::chrono::duration_cast<Millis>(target.Now() - close2.value_or(target.Now()))};
}

// The text may hold placeholders such as {image-crc32}, which the simulated firmware fills in from
// its flash. The delay is the time from the firmware's start to its line.
sim::AppOptions Banner(std::string text, Millis delay = Millis(100)) {
  sim::AppOptions app;
  app.banner = std::move(text);
  app.delay = delay;
  return app;
}

TEST(BootCheck, EachWayTheFirmwareAnswersEndsItsOwnWay) {
  struct Case {
    const char* name;
    // Kept as text and parsed for each run, so that a case reads like fwsim's command line.
    std::vector<std::string> faults;
    sim::AppOptions app;
    Millis timeout;
    station::BootEnd end;
    std::optional<std::string> line_holds;  // a part of the line seen; nullopt: none seen
  };
  // The tests below expect only "crc=" and the digest, which may stand anywhere in the line. That
  // line_holds also names "app 2.1" shows that the whole line is reported, not just the part that
  // matched.
  const std::string banner = "app 2.1 crc={image-crc32}";
  sim::AppOptions noisy = Banner(banner);
  // 1,048,576 bytes with no newline, so the banner is merely the tail of one line far over the
  // listener's limit of 4096 bytes. Hence Silent is expected, although the right digest did
  // arrive.
  noisy.noise = 1 << 20;
  // A line with another digest does not end the wait: that case too listens to its time-out and
  // then reports OtherLine with the line. The two late cases differ only in the timeout, so the
  // 7000 ms alone turn Silent into Matched. The garbage holds "crc" yet does not count as a line.
  const std::vector<Case> cases{
      {"the good line", {}, Banner(banner), station::kDefaultBootTimeout,
       station::BootEnd::Matched, "app 2.1 crc="},
      {"a firmware that starts at once, its line behind CmdClose2's answer", {},
       Banner(banner, Millis(0)), station::kDefaultBootTimeout, station::BootEnd::Matched,
       "app 2.1 crc="},
      {"a flash that kept a byte wrong reports another digest", {"flash-keeps-wrong@check#7"},
       Banner(banner), station::kDefaultBootTimeout, station::BootEnd::OtherLine, "app 2.1 crc="},
      {"no line", {"no-banner@close2"}, Banner(banner), station::kDefaultBootTimeout,
       station::BootEnd::Silent, std::nullopt},
      {"a line later than the wait", {"banner-late@close2"}, Banner(banner),
       station::kDefaultBootTimeout, station::BootEnd::Silent, std::nullopt},
      {"the late line within a longer wait", {"banner-late@close2"}, Banner(banner), Millis(7000),
       station::BootEnd::Matched, "app 2.1 crc="},
      {"a megabyte of junk without a newline in front of the line", {}, noisy,
       station::kDefaultBootTimeout, station::BootEnd::Silent, std::nullopt},
      {"binary garbage", {}, Banner("\\x81\\x92\\xff\\x00\\x13\\xe0crc"),
       station::kDefaultBootTimeout, station::BootEnd::Silent, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<sim::Fault> faults;
    for (const std::string& f : c.faults) faults.push_back(Fault(f));
    const Checked checked = DownloadAndCheck(SampleImage(), faults, c.app, "crc={image-crc32}",
                                             c.timeout);
    // Fatal, since a boot outcome after a failed download would only mislead; the cases after it
    // are then not run.
    ASSERT_EQ(checked.exit, DownloadExit::Done) << c.name;
    EXPECT_EQ(checked.boot.end, c.end) << c.name << ": "
                                       << station::DescribeBootFailure(checked.boot, c.timeout);
    if (c.line_holds) {
      ASSERT_TRUE(checked.boot.line) << c.name;
      EXPECT_NE(checked.boot.line->find(*c.line_holds), std::string::npos) << c.name;
    } else {
      // gtest evaluates the streamed text only when the check fails, that is when there is a line,
      // so an empty optional is not dereferenced here.
      EXPECT_FALSE(checked.boot.line) << c.name << ": " << *checked.boot.line;
    }
    // A check that passes ends with its line; one that does not, at its time-out.
    if (c.end == station::BootEnd::Matched)
      EXPECT_LT(checked.listened, c.timeout) << c.name;
    else
      EXPECT_EQ(checked.listened, c.timeout) << c.name;
  }
}

TEST(BootCheck, TheLineComesAfterTheFirmwaresStartAndTheMessagesSayWhatCame) {
  const Checked good = DownloadAndCheck(SampleImage(), {}, Banner("app crc={image-crc32}", Millis(250)),
                                        "crc={image-crc32}");
  ASSERT_TRUE(good.boot.Passed());
  ASSERT_TRUE(good.boot.seconds);
  // Its start time and the few bytes' time on the line, nothing of the wait.
  EXPECT_GE(*good.boot.seconds, 0.25);
  // The upper bound leaves 0.05 s for the bytes themselves; a time measured to the end of the wait
  // would be far above it.
  EXPECT_LT(*good.boot.seconds, 0.30);
  EXPECT_NE(station::DescribeBootPass(good.boot).find("\"app crc=" +
                                                      station::DigestsOfSent(SampleImage()).crc32),
            std::string::npos);

  const Checked wrong = DownloadAndCheck(SampleImage(), {Fault("flash-keeps-wrong@check#2")},
                                         Banner("app crc={image-crc32}"), "crc={image-crc32}");
  const std::string said = station::DescribeBootFailure(wrong.boot, station::kDefaultBootTimeout);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // message begins with these words.
  EXPECT_EQ(said.rfind("the firmware reports another image: expected a line holding \"crc=" +
                           station::DigestsOfSent(SampleImage()).crc32 + "\"",
                       0),
            0u)
      << said;
  // 0.10 s is Banner's default delay of 100 ms. The digest after "crc=" is left out, as the test
  // does not work out what the wrong flash gives.
  EXPECT_NE(said.find("the last line seen, 0.10 s after CmdClose2: \"app crc="), std::string::npos)
      << said;

  sim::AppOptions noisy = Banner("app");
  noisy.noise = 1 << 20;
  const Checked flood = DownloadAndCheck(SampleImage(), {}, noisy, "app");
  // Junk and banner together make one overlong line, counted once and not again for every 4096
  // bytes. The byte count still goes on past the limit, so it exceeds the noise by the banner's
  // own bytes.
  EXPECT_EQ(flood.boot.overlong, 1);
  EXPECT_GT(flood.boot.bytes, 1u << 20);
  const std::string flooded = station::DescribeBootFailure(flood.boot, station::kDefaultBootTimeout);
  EXPECT_NE(flooded.find("none of them a line of text (1 line longer than 4096 bytes)"),
            std::string::npos)
      << flooded;
  // Shown cut to a sane length, whatever came.
  EXPECT_LT(flooded.size(), 600u) << flooded;
}

TEST(SentDigests, CoverWhatIsSentAndNothingElse) {
  const Bytes image = SampleImage();
  const station::SentDigests digests = station::DigestsOfSent(image);
  // Hex text: 8 digits for the 32 bits of the CRC, 64 for the 256 bits of the SHA-256.
  EXPECT_EQ(digests.crc32.size(), 8u);
  EXPECT_EQ(digests.sha256.size(), 64u);

  Bytes other_block0 = image;
  other_block0[17] ^= 0xFF;
  Bytes padded = image;
  // Grown past the span that is sent, first with zeros only; past_the_end then sets a byte at
  // kImageSpan + 5, just outside it.
  padded.resize(kImageSpan + 4096, 0);
  Bytes past_the_end = padded;
  past_the_end[kImageSpan + 5] = 0xAA;
  Bytes changed = image;
  // One flipped bit in the first byte of block 1, where sending begins. Together with last_byte,
  // set at kImageSpan - 1, it tests both edges of what the digests cover.
  changed[kBlockSize] ^= 0x01;
  Bytes last_byte(kImageSpan, 0);
  last_byte[kImageSpan - 1] = 1;

  struct Case {
    const char* name;
    Bytes image;
    bool same;
  };
  const std::vector<Case> cases{
      {"block 0 is never sent", other_block0, true},
      {"zeros past the image's end", padded, true},
      {"bytes past block 108 are never sent", past_the_end, true},
      {"the first byte sent", changed, false},
  };
  for (const Case& c : cases) {
    const station::SentDigests d = station::DigestsOfSent(c.image);
    // Both digests are compared in each case, so one that covered a different range than the other
    // would show.
    EXPECT_EQ(d.crc32 == digests.crc32, c.same) << c.name;
    EXPECT_EQ(d.sha256 == digests.sha256, c.same) << c.name;
  }
  // A digest that stopped short of the span's end would take last_byte for all zeros.
  EXPECT_NE(station::DigestsOfSent(last_byte).crc32, station::DigestsOfSent(Bytes()).crc32);
}

}  // namespace
}  // namespace fw::test
