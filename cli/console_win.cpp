#include <io.h>
#include <windows.h>

#include <string>

#include "cli/console.h"

namespace fw::cli {

namespace {

// The console behind `stream`, or null for a pipe, a file or none.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1 || handle == -2)
    return nullptr;
  DWORD mode = 0;
  return ::GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0
             ? reinterpret_cast<HANDLE>(handle)
             : nullptr;
}

}  // namespace

ConsoleOutput::ConsoleOutput(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (console == nullptr || ::GetConsoleMode(console, &mode) == 0)
    return;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    m_redraws = true;
    return;
  }
  // Consoles before Windows 10 refuse the flag, and some take the call but
  // not the flag (wine's console, depending on its version): plain lines
  // there, so that no escape sequence shows as text.
  if (::SetConsoleMode(console,
                       mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
    return;
  DWORD now = 0;
  if (::GetConsoleMode(console, &now) == 0 || (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    ::SetConsoleMode(console, mode);
    return;
  }
  m_redraws = true;
  m_handle = console;
  m_mode = mode;
}

ConsoleOutput::~ConsoleOutput() {
  // The console is the shell's too; it gets its mode back.
  if (m_handle != nullptr)
    ::SetConsoleMode(static_cast<HANDLE>(m_handle), m_mode);
}

Utf8Console::Utf8Console() {
  // 0: no console at all (output to files or pipes only).
  const UINT current = ::GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0)
    m_old_code_page = current;
}

Utf8Console::~Utf8Console() {
  if (m_old_code_page != 0)
    ::SetConsoleOutputCP(m_old_code_page);
}

std::optional<int> ConsoleColumns(std::FILE* stream) {
  HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || ::GetConsoleScreenBufferInfo(console, &info) == 0)
    return std::nullopt;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WriteText(std::FILE* stream, std::string_view utf8) {
  HANDLE console = ConsoleOf(stream);
  if (console == nullptr)
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
           std::fflush(stream) == 0;
  // What the C runtime holds goes first, so that the order stays.
  std::fflush(stream);
  if (utf8.empty())
    return true;
  const int size = static_cast<int>(utf8.size());
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
  DWORD written = 0;
  return ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr) != 0;
}

void IgnoreBrokenPipes() {}

}  // namespace fw::cli
