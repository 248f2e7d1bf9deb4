// fwtool-path: the installer's PATH editor. NSIS strings stop at 1,024
// characters, and a PATH read into one is lost past that length, so the
// installer hands the edit to this program, which reads the value whole,
// of any length, and writes it back only then.
//   fwtool-path add|remove user|all FOLDER
// Exit status: 0 changed, 3 nothing to do (add: already there; remove: not
// there), 1 left alone because the value could not be read or written, 2
// usage.
#include <windows.h>

#include <cstdio>
#include <string>

#include "packaging/windows/path_entries.h"

namespace {

constexpr int kChanged = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNothingToDo = 3;
// How long Explorer and the other top-level windows get to take in the new
// environment (ms); one that does not answer is not waited for longer.
constexpr UINT kBroadcastTimeoutMs = 5000;

struct Value {
  bool exists = false;
  DWORD type = REG_EXPAND_SZ;
  std::wstring text;
};

void say(const wchar_t* what, LONG error) {
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::fwprintf(stderr, L"fwtool-path: %ls: %ls\n", what, message ? message : L"unknown error");
  if (message) LocalFree(message);
}

// Reads the value whole, as stored (%VARIABLES% not expanded), or says why
// it could not. The size is asked again when the value grew in between.
bool read_value(HKEY key, Value& value) {
  DWORD bytes = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    LONG status = RegQueryValueExW(key, L"Path", nullptr, &value.type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) {
      value = Value{};
      return true;
    }
    if (status != ERROR_SUCCESS) {
      say(L"reading Path", status);
      return false;
    }
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
      std::fwprintf(stderr, L"fwtool-path: Path is not a string value (type %lu); left alone\n",
                    static_cast<unsigned long>(value.type));
      return false;
    }
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, L"Path", nullptr, &value.type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (status == ERROR_MORE_DATA) {
      bytes = got;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      say(L"reading Path", status);
      return false;
    }
    buffer.resize(got / sizeof(wchar_t));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    value.exists = true;
    value.text = std::move(buffer);
    return true;
  }
  std::fwprintf(stderr, L"fwtool-path: Path kept changing while being read; left alone\n");
  return false;
}

bool write_value(HKEY key, const Value& before, const std::wstring& text) {
  LONG status;
  if (text.empty() && before.exists) {
    // Only the folder was there: the value goes, as it was before.
    status = RegDeleteValueW(key, L"Path");
  } else {
    status = RegSetValueExW(key, L"Path", 0, before.exists ? before.type : REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) {
    say(L"writing Path", status);
    return false;
  }
  // Programs started from Explorer from now on see the new PATH.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, kBroadcastTimeoutMs, nullptr);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: fwtool-path add|remove user|all FOLDER\n");
    return kUsage;
  }
  const std::wstring action = argv[1], scope = argv[2], folder = argv[3];
  const bool add = action == L"add";
  if ((!add && action != L"remove") || (scope != L"user" && scope != L"all") || folder.empty()) {
    std::fwprintf(stderr, L"usage: fwtool-path add|remove user|all FOLDER\n");
    return kUsage;
  }
  HKEY root = scope == L"user" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const wchar_t* subkey = scope == L"user" ? L"Environment"
                                           : L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    say(L"opening the environment's key", status);
    return kFailed;
  }
  Value before;
  int result = kFailed;
  if (read_value(key, before)) {
    namespace pe = fwtool::path_entries;
    const auto after = add ? pe::with_entry(before.text, folder) : pe::without_entry(before.text, folder);
    if (!after) {
      result = kNothingToDo;
    } else if (write_value(key, before, *after)) {
      result = kChanged;
    }
  }
  RegCloseKey(key);
  return result;
}
