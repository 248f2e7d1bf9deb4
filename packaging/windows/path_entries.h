// A PATH value as Windows keeps it: entries separated by ';', of any
// length. The installer adds its folder as one entry and the uninstaller
// takes exactly that entry away again, so that the value ends as it began,
// byte for byte, whatever else it holds (empty entries, a trailing ';',
// %VARIABLES%, entries in another case).
#pragma once

#include <optional>
#include <string>

namespace fwtool::path_entries {

// True when `entry` names `folder`: compared without regard to case (as
// Windows compares paths) and to one trailing backslash.
bool names(std::wstring_view entry, std::wstring_view folder);

// `path` with `folder` as one more entry at the end (before a trailing
// ';', which stays last), or nothing when an entry already names it.
std::optional<std::wstring> with_entry(const std::wstring& path, const std::wstring& folder);

// `path` without the last entry that names `folder`, and without the ';'
// that `with_entry` put before it, or nothing when no entry names it.
std::optional<std::wstring> without_entry(const std::wstring& path, const std::wstring& folder);

}  // namespace fwtool::path_entries
