#include "cli/port_board.h"

#include "cli/console.h"

namespace fw::cli {

PortBoard::PortBoard(std::FILE* out, bool tty, const std::vector<PortTarget>& ports)
    : m_out(out), m_tty(tty), m_single(out, tty) {
  for (const PortTarget& port : ports) m_prefix.push_back(port.name.toStdString() + ": ");
  m_status.resize(ports.size());
  if (const std::optional<int> columns = tty ? ConsoleColumns(out) : std::nullopt;
      columns && *columns > 1)
    m_width = static_cast<std::size_t>(*columns - 1);
}

void PortBoard::Message(std::size_t port, const std::string& text) {
  if (!Several())
    return m_single.Line("fwflash: " + text);
  Line(port, text);
}

void PortBoard::Line(std::size_t port, const std::string& text) {
  if (!Several())
    return m_single.Line(text);
  std::string lines;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    lines += m_prefix[port] + text.substr(begin, end - begin) + "\n";
    if (end == std::string::npos)
      break;
    begin = end + 1;
  }
  // Shown once, where it scrolls: the port's own line below keeps only a
  // bar, until the next one.
  m_status[port].clear();
  if (!m_tty)
    return Write(lines);
  // Erase() before Draw(): the operands of + may be evaluated in any order.
  std::string out = Erase();
  out += lines;
  out += Draw();
  Write(out);
}

void PortBoard::Bar(std::size_t port, const std::string& text) {
  if (!Several())
    return m_single.Bar(text);
  // Without a terminal there are no lines to redraw: only whole lines go out.
  if (!m_tty)
    return;
  m_status[port] = text;
  std::string out = Erase();
  out += Draw();
  Write(out);
}

void PortBoard::ClearBar(std::size_t /*port*/) {
  if (!Several())
    return m_single.ClearBar();
}

void PortBoard::Finish() {
  if (!Several())
    return m_single.ClearBar();
  if (m_tty)
    Write(Erase());
  m_drawn = 0;
}

void PortBoard::Write(const std::string& text) {
  WriteText(m_out, text);
}

std::string PortBoard::Erase() {
  if (m_drawn == 0)
    return {};
  std::string out = "\r";
  if (m_drawn > 1)
    out += "\033[" + std::to_string(m_drawn - 1) + "A";
  m_drawn = 0;
  return out + "\033[J";
}

std::string PortBoard::Draw() {
  std::string out;
  for (std::size_t i = 0; i < m_prefix.size(); ++i) {
    // A wrapped line would throw the cursor arithmetic off.
    std::string line = m_prefix[i] + m_status[i];
    if (line.size() > m_width)
      line.resize(m_width);
    out += (i == 0 ? "" : "\n") + line;
  }
  m_drawn = static_cast<int>(m_prefix.size());
  return out;
}

}  // namespace fw::cli
