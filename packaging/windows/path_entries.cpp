#include "packaging/windows/path_entries.h"

#include <vector>

namespace fwtool::path_entries {
namespace {

wchar_t folded(wchar_t c) {
  // Paths in PATH are compared as Windows' file system does for the
  // letters that matter here; other letters compare as they are.
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring_view without_trailing_backslash(std::wstring_view s) {
  if (s.size() > 1 && s.back() == L'\\') s.remove_suffix(1);
  return s;
}

std::vector<std::wstring_view> split(std::wstring_view path) {
  std::vector<std::wstring_view> entries;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find(L';', start);
    entries.push_back(path.substr(start, end == std::wstring_view::npos ? end : end - start));
    if (end == std::wstring_view::npos) return entries;
    start = end + 1;
  }
}

std::wstring joined(const std::vector<std::wstring_view>& entries) {
  std::wstring path;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) path += L';';
    path += entries[i];
  }
  return path;
}

}  // namespace

bool names(std::wstring_view entry, std::wstring_view folder) {
  entry = without_trailing_backslash(entry);
  folder = without_trailing_backslash(folder);
  if (entry.size() != folder.size() || entry.empty()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (folded(entry[i]) != folded(folder[i])) return false;
  }
  return true;
}

std::optional<std::wstring> with_entry(const std::wstring& path, const std::wstring& folder) {
  if (path.empty()) return folder;
  auto entries = split(path);
  for (auto entry : entries) {
    if (names(entry, folder)) return std::nullopt;
  }
  // A trailing ';' (an empty last entry) stays last, so that taking the
  // folder away again leaves it where it was.
  if (entries.back().empty()) {
    entries.insert(entries.end() - 1, folder);
  } else {
    entries.push_back(folder);
  }
  return joined(entries);
}

std::optional<std::wstring> without_entry(const std::wstring& path, const std::wstring& folder) {
  auto entries = split(path);
  for (auto i = entries.size(); i-- > 0;) {
    if (names(entries[i], folder)) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      return joined(entries);
    }
  }
  return std::nullopt;
}

}  // namespace fwtool::path_entries
