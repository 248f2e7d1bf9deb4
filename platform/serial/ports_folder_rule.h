#pragma once

// The ports folder's rule, one for the serial layer and for fwsim, which
// makes the entries the serial layer reads: where the folder is, and which
// names in it are COM ports. Standard library only.

#include <optional>
#include <string>
#include <string_view>

namespace fw::platform {

// n of a name "COMn", in any case, with one to five digits up to 65535;
// nothing for any other name. COM0 is a name but no port: callers that
// look for ports skip it.
inline std::optional<int> ComEntryNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 8)
    return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = static_cast<char>(name[i] | 0x20);  // ASCII letters to lower case
    if (c != "com"[i])
      return std::nullopt;
  }
  int number = 0;
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number > 0xFFFF)
    return std::nullopt;
  return number;
}

// The folder of the COMn entries: $XDG_CONFIG_HOME/fwtool/ports, or
// HOME/.config/fwtool/ports when XDG_CONFIG_HOME is unset or relative (the
// base directory rules say a relative value is to be ignored).
inline std::string PortsFolderFor(std::string_view xdg_config_home, std::string_view home) {
  const std::string config = !xdg_config_home.empty() && xdg_config_home.front() == '/'
                                 ? std::string(xdg_config_home)
                                 : std::string(home) + "/.config";
  return config + "/fwtool/ports";
}

}  // namespace fw::platform
