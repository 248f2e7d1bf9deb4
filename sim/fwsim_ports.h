#pragma once

// fwsim's entries: the link it makes to its line, and the ports folder's
// COMn entries as the serial layer reads them (platform/serial/
// ports_folder_rule.h), kept for the next simulator once it ends.

#include <string>

namespace fw::fwsim {

// The folder of `path`: "." for a bare name, "/" at the top.
std::string ParentOf(const std::string& path);
// `link` a symbolic link to `target`, its folders made; an existing link is
// replaced (atomically), anything else refused.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);
// `link` removed while it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);
// "COM3" when `link` is the ports folder's entry for COM3, otherwise empty.
std::string PortsFolderName(const std::string& link);
// Another entry for the same number under another case (com1 beside COM1):
// one an ended simulator kept is removed, since this one takes its place;
// any other, when it comes first in name order as the tool reads them,
// wins over `link`, and is returned.
std::string SettleOtherEntries(const std::string& link);
// The COMn entry `link` kept for the next simulator, pointed at a name no
// device has (see the definition).
void KeepEntry(const std::string& link, const std::string& target);

}  // namespace fw::fwsim
