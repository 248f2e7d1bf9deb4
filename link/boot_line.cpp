/*
 * Checks and expands the expected boot text, then looks for it in the bytes a board sends.
 * BootTextError and ExpandBootText scan the text by the same rules and share one table, so the
 * check has to come first. BootLineMatcher gathers bytes in Feed and judges a line in EndLine,
 * once its end has come.
 */
#include "link/boot_line.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace fw {

namespace {

struct Placeholder {
  std::string_view name;
  std::string BootValues::*value;
};
// BootTextError's message spells these names out too and has to follow a change here. Each name
// ends in its only }, so none is the start of another and at most one can match.
constexpr std::array<Placeholder, 3> kPlaceholders{{
    {"{serial}", &BootValues::serial},
    {"{image-crc32}", &BootValues::image_crc32},
    {"{image-sha256}", &BootValues::image_sha256},
}};

bool Printable(unsigned char c) {
  return c >= 0x20 && c < 0x7F;
}

}  // namespace

std::optional<std::string> BootTextError(std::string_view text, bool serial_given) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{')
      continue;
    // Tested before the names, as in ExpandBootText: {{serial} is the plain text {serial}, not a
    // placeholder.
    if (text.substr(i, 2) == "{{") {
      ++i;
      continue;
    }
    const auto known = std::find_if(kPlaceholders.begin(), kPlaceholders.end(),
                                    [&](const Placeholder& p) { return text.substr(i).starts_with(p.name); });
    if (known == kPlaceholders.end()) {
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos)
        return "an unclosed \"{\" (write \"{{\" for a brace of its own)";
      return "an unknown placeholder \"" + std::string(text.substr(i, close - i + 1)) +
             "\" (known: {serial}, {image-crc32}, {image-sha256}; \"{{\" for a brace)";
    }
    if (known->value == &BootValues::serial && !serial_given)
      return "{serial} stands for the board's number, but no board is given one (--serial)";
    // Stops on the closing brace, as the loop's ++i steps past it: {serial} at 5 leaves i at 12.
    i += known->name.size() - 1;
  }
  return std::nullopt;
}

std::string ExpandBootText(std::string_view text, const BootValues& values) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "{{") {
      out += '{';
      ++i;
      continue;
    }
    const auto known = std::find_if(kPlaceholders.begin(), kPlaceholders.end(),
                                    [&](const Placeholder& p) { return text.substr(i).starts_with(p.name); });
    if (text[i] == '{' && known != kPlaceholders.end()) {
      // The value is copied without being scanned again, so a brace inside it stays as it is.
      out += values.*(known->value);
      i += known->name.size() - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string ShownText(std::string_view bytes, std::size_t max) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    std::string piece;
    if (Printable(c)) {
      piece = static_cast<char>(c);
    } else if (c == '\t') {
      piece = " ";
    } else {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02X", c);
      piece = hex.data();
    }
    // A piece goes in whole or not at all, so no escape is cut in half: with max 6, "abc" and byte
    // 0x01 would make 7, which gives "abc...". The dots come on top of max.
    if (out.size() + piece.size() > max) {
      out += "...";
      return out;
    }
    out += piece;
  }
  return out;
}

bool ReadsAsText(std::string_view line) {
  const auto text = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char byte) {
    const auto c = static_cast<unsigned char>(byte);
    return Printable(c) || c == '\t';
  }));
  // In whole numbers: 6 text bytes of 8 pass (24 >= 24), 5 do not (20 < 24).
  return !line.empty() && text * 4 >= line.size() * 3;
}

BootLineMatcher::BootLineMatcher(std::string expected) : m_expected(std::move(expected)) {
  m_partial.reserve(256);
}

bool BootLineMatcher::Feed(const std::uint8_t* data, std::size_t size) {
  // m_partial lives on between calls, so a line may arrive in several pieces.
  for (std::size_t i = 0; i < size && !m_matched; ++i) {
    ++m_bytes;
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      EndLine();
      continue;
    }
    if (m_partial.size() < kMaxLine)
      m_partial += c;
    else
      m_overlong = true;
  }
  return m_matched;
}

void BootLineMatcher::EndLine() {
  // The LF of a CR LF pair finds nothing held and is not counted as a line.
  if (m_partial.empty() && !m_overlong)
    return;
  ++m_lines;
  if (m_overlong)
    ++m_overlong_lines;
  // An overlong line is no banner, however it began.
  if (!m_overlong && m_partial.find(m_expected) != std::string::npos) {
    m_matched = true;
    m_line = m_partial;
  } else if (ReadsAsText(m_partial)) {
    ++m_text_lines;
    m_line = m_partial;
  }
  m_partial.clear();
  m_overlong = false;
}

}  // namespace fw
