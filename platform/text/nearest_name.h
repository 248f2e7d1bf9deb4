#pragma once

// The suggestion for a mistyped option, one rule for every program that
// takes options: "unknown option --prot: did you mean --port?". Standard
// library only.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform {

// Edits that turn one name into the other: insertions, deletions,
// substitutions and swaps of two neighbours ("prot" is one from "port").
inline std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Of `known` (names without their dashes), the one `given` begins, or the
// nearest within two edits that changes less than half of it; empty when
// none is, and for names of one letter.
inline std::string NearestName(std::string_view given, const std::vector<std::string>& known) {
  if (given.size() < 2)
    return {};
  std::string best;
  int starting = 0;
  for (const std::string& name : known) {
    if (name.size() > 1 && std::string_view(name).substr(0, given.size()) == given) {
      best = name;
      ++starting;
    }
  }
  if (starting == 1)
    return best;
  best.clear();
  std::size_t best_distance = 3;
  for (const std::string& name : known) {
    const std::size_t distance = EditDistance(given, name);
    if (name.size() > 1 && distance < best_distance && 2 * distance < given.size()) {
      best_distance = distance;
      best = name;
    }
  }
  return best;
}

}  // namespace fw::platform
