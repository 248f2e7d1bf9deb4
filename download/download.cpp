#include "download/download.h"

#include <algorithm>

#include "link/frame.h"
#include "link/guards.h"

namespace fw {

const char* CommandName(Command command) {
  switch (command) {
    case Command::Open1:
      return "CmdOpen1";
    case Command::Open2:
      return "CmdOpen2";
    case Command::Block:
      return "CmdBlock";
    case Command::Piece:
      return "CmdPiece";
    case Command::Check:
      return "CmdCheck";
    case Command::Close1:
      return "CmdClose1";
    case Command::Close2:
      return "CmdClose2";
  }
  return "?";
}

const char* ExitName(DownloadExit exit) {
  switch (exit) {
    case DownloadExit::Done:
      return "done";
    case DownloadExit::StoppedInWakeUp:
      return "stopped during the wake-up";
    case DownloadExit::OpenRefused:
      return "opening command not accepted";
    case DownloadExit::Stopped:
      return "stopped";
    case DownloadExit::Failed:
      return "failed";
  }
  return "?";
}

bool WakeUpRecognised(const Bytes& rx, int& SyncPos) {
  if (rx.size() < 11)
    return false;
  const std::string hex = BytesToHex(rx);
  // The search runs over characters, so "0A" may straddle two bytes.
  const std::size_t found = hex.find("0A");
  SyncPos = found == std::string::npos ? 0 : static_cast<int>(found) + 1;
  const std::string tail = SyncPos == 0 ? hex : hex.substr(static_cast<std::size_t>(SyncPos) - 1);
  return tail.size() >= 22 && tail.starts_with("0A");
}

std::array<std::uint8_t, kBlockSize> ReadBlock(const Bytes& image, int block) {
  std::array<std::uint8_t, kBlockSize> plain{};
  const std::size_t begin = static_cast<std::size_t>(block) * kBlockSize;
  if (begin < image.size()) {
    const std::size_t n = std::min<std::size_t>(kBlockSize, image.size() - begin);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(begin), n, plain.begin());
  }
  return plain;
}

bool BlockHasData(const Bytes& image, int block) {
  const std::array<std::uint8_t, kBlockSize> bytes = ReadBlock(image, block);
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

namespace {

CommandResult Send(CommandLink& link, const Bytes& payload) {
  return link.SendCommand(MakeFrame(payload));
}

// The bar's step: add and hold within 0..Max, as a progress bar does.
void StepBar(DownloadControls& ui) {
  ui.SetBarPosition(std::clamp(ui.BarPosition() + kBarStep, 0, ui.BarMax()));
}

// Every exit but the wake-up one hides the bar; only a failure says so.
DownloadResult Finish(DownloadContext& ctx, DownloadResult result) {
  ctx.controls.SetDownloadEnabled(true);
  ctx.controls.SetStopEnabled(false);
  if (result.exit != DownloadExit::StoppedInWakeUp)
    ctx.controls.SetBarVisible(false);
  if (result.exit == DownloadExit::Failed)
    ctx.controls.ShowFailed();
  return result;
}

DownloadResult CommandFailed(DownloadExit exit, Command command, const CommandResult& result,
                             int block = 0, int piece = -1) {
  DownloadResult r;
  r.exit = exit;
  r.command = command;
  r.result = result;
  r.block = block;
  r.piece = piece;
  return r;
}

DownloadResult Ended(DownloadExit exit, int block = 0) {
  DownloadResult r;
  r.exit = exit;
  r.block = block;
  return r;
}

std::uint8_t Op(Command command) {
  return static_cast<std::uint8_t>(command);
}

// The step's pause, then one message pass.
void Pause(LinkSeam& seam, Millis step_sleep) {
  if (step_sleep > Millis{0})
    seam.Sleep(step_sleep);
  seam.PassMessages();
}

}  // namespace

DownloadResult RunDownload(DownloadContext& ctx) {
  CommandLink& link = ctx.link;
  LinkSeam& seam = link.Seam();
  DownloadControls& ui = ctx.controls;

  // Start.
  ctx.StopRequested = 0;
  link.RxBuffer.clear();
  ui.SetDownloadEnabled(false);
  ui.SetStopEnabled(true);
  ui.SetBarMax(kBarMax);
  ui.SetBarPosition(0);
  ui.SetBarVisible(true);
  seam.PassMessages();
  StepBar(ui);

  // Wake-up: "+" until the announcement is recognised; no time limit.
  while (!ctx.announced) {
    seam.Send(Bytes{kWakeByte});
    seam.PassMessages();
    seam.Sleep(kWakeSleep);
    if (WakeUpRecognised(link.RxBuffer, ctx.SyncPos)) {
      // The announcement recognised answered an earlier "+": a boot loader
      // that answers every "+" has another one under way for the "+" sent
      // since, which would stand in front of the opening command's answer
      // and spoil it. One more pause of the wake-up's rhythm lets it in,
      // and it goes with the buffer below.
      seam.Sleep(kWakeSleep);
      seam.PassMessages();
      break;
    }
    if (ctx.StopRequested != 0)
      return Finish(ctx, Ended(DownloadExit::StoppedInWakeUp));
  }

  // Opening commands.
  link.RxBuffer.clear();
  CommandResult r = Send(link, {Op(Command::Open1), OpenGuard[0], OpenGuard[1]});
  if (!r.Ok())
    return Finish(ctx, CommandFailed(DownloadExit::OpenRefused, Command::Open1, r));
  StepBar(ui);
  r = Send(link, {Op(Command::Open2)});
  if (!r.Ok())
    return Finish(ctx, CommandFailed(DownloadExit::Failed, Command::Open2, r));

  // Blocks 1 to 108; block 0 is never sent.
  for (int n = kFirstBlock; n <= kLastBlock; ++n) {
    if (ctx.StopRequested != 0)
      return Finish(ctx, Ended(DownloadExit::Stopped, n));
    if (ui.BarPosition() == kBarMax)
      ui.SetBarPosition(0);
    StepBar(ui);
    Pause(seam, ctx.step_sleep);

    const std::array<std::uint8_t, kBlockSize> plain = ReadBlock(ctx.ImageData, n);
    std::array<std::uint8_t, kBlockSize> inverted{};
    bool has_data = false;
    for (int i = 0; i < kBlockSize; ++i) {
      inverted[i] = static_cast<std::uint8_t>(~plain[i]);
      has_data = has_data || plain[i] != 0;
    }
    ui.OnBlock(n, has_data);
    if (!has_data)
      continue;

    std::uint8_t crc_lo = 0;
    std::uint8_t crc_hi = 0;
    CalcCrc16Buf(inverted.data(), kBlockSize, crc_lo, crc_hi);

    r = Send(link, {Op(Command::Block), static_cast<std::uint8_t>(n)});
    if (!r.Ok())
      return Finish(ctx, CommandFailed(DownloadExit::Failed, Command::Block, r, n));

    for (int k = 0; k < 4; ++k) {
      Bytes piece(2 + kPieceSize);
      piece[0] = Op(Command::Piece);
      piece[1] = static_cast<std::uint8_t>(k);
      std::copy_n(plain.begin() + k * kPieceSize, kPieceSize, piece.begin() + 2);
      r = Send(link, piece);
      if (!r.Ok())
        return Finish(ctx, CommandFailed(DownloadExit::Failed, Command::Piece, r, n, k));
      if (ctx.StopRequested != 0)
        return Finish(ctx, Ended(DownloadExit::Stopped, n));
      Pause(seam, ctx.step_sleep);
    }

    r = Send(link, {Op(Command::Check)});
    if (!r.Ok())
      return Finish(ctx, CommandFailed(DownloadExit::Failed, Command::Check, r, n));
    // The answer is hex text by now, two characters a byte. In an answer of
    // four or five bytes, characters 5 to 8 would reach into the frame's own
    // CRC trailer, which can equal the block CRC by chance: such a block was
    // never confirmed.
    if (link.RxBuffer.size() < 2 * kCheckAnswerMinFrame) {
      DownloadResult failed = CommandFailed(DownloadExit::Failed, Command::Check, r, n);
      failed.crc_missing = true;
      return Finish(ctx, failed);
    }
    // Its third and fourth bytes are characters 5 to 8, the target's CRC low
    // byte first.
    const Bytes expected = ToBytes(BytesToHex({crc_lo, crc_hi}));
    const Bytes reported = Mid(link.RxBuffer, 5, 4);
    if (reported != expected) {
      DownloadResult failed = CommandFailed(DownloadExit::Failed, Command::Check, r, n);
      failed.crc_mismatch = true;
      failed.crc_expected = ToText(expected);
      failed.crc_reported = ToText(reported);
      return Finish(ctx, failed);
    }
  }

  // Closing commands; the last one's answer is waited for but not judged.
  r = Send(link, {Op(Command::Close1), CloseGuard[0], CloseGuard[1]});
  if (!r.Ok())
    return Finish(ctx, CommandFailed(DownloadExit::Failed, Command::Close1, r));
  Send(link, {Op(Command::Close2)});

  ui.SetDownloadEnabled(true);
  ui.SetStopEnabled(false);
  ui.SetBarPosition(kBarMax);
  seam.PassMessages();
  seam.Sleep(kEndSleep);
  ui.SetBarVisible(false);
  return Ended(DownloadExit::Done);
}

}  // namespace fw
