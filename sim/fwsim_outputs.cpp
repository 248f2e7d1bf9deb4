#include "sim/fwsim_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sim/fwsim_line.h"
#include "sim/fwsim_options.h"

namespace fw::fwsim {

std::string StatsJson(const Stats& s) {
  // Figures to the microsecond; a time that did not come is null.
  const auto seconds = [](std::optional<double> v) -> nlohmann::json {
    if (!v)
      return nullptr;
    return std::round(*v * 1e6) / 1e6;
  };
  const double mean =
      s.turnaround_count == 0 ? 0 : s.turnaround_sum_ms / static_cast<double>(s.turnaround_count);
  nlohmann::ordered_json stats;
  stats["first_wake_s"] = seconds(s.first_wake_s);
  stats["last_answer_s"] = seconds(s.last_answer_s);
  stats["first_byte"] = s.first_byte ? nlohmann::json(*s.first_byte) : nlohmann::json(nullptr);
  stats["commands"] = s.commands;
  stats["rx_bytes"] = s.rx_bytes;
  stats["tx_bytes"] = s.tx_bytes;
  stats["turnaround_count"] = s.turnaround_count;
  stats["turnaround_mean_ms"] = seconds(mean);
  stats["turnaround_max_ms"] = seconds(s.turnaround_max_ms);
  return stats.dump(2) + "\n";
}

std::string BoardJson(const sim::BoardRecord& b) {
  nlohmann::ordered_json board;
  board["board"] = b.index;
  board["announcements"] = b.announcements;
  board["openings"] = b.openings;
  board["commands"] = b.commands;
  board["ignored"] = b.ignored;
  board["finished"] = b.finished;
  board["bytes_after_finish"] = b.bytes_after_finish;
  board["announced_only"] = b.announced_only;
  board["gone"] = b.gone;
  // On one line, spaced as the log has always been ("key": value, ...);
  // text that is not UTF-8 is written with the replacement character
  // rather than refused: the log is for reading.
  std::string line = "{";
  for (const auto& [key, value] : board.items()) {
    if (line.size() > 1)
      line += ", ";
    line += nlohmann::json(key).dump() + ": " +
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return line + "}\n";
}

// Temporary file, then rename: whoever reads FILE sees the old dump or the
// whole new one, never a part.
bool WriteDump(const std::string& path, const Bytes& flash, std::string& error) {
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno("open " + temp);
    return false;
  }
  if (!WriteAll(fd, flash.data(), flash.size())) {
    error = Errno("write " + temp);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  if (close(fd) != 0) {
    error = Errno("close " + temp);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = Errno("rename " + temp + " to " + path);
    unlink(temp.c_str());
    return false;
  }
  return true;
}
}  // namespace fw::fwsim
