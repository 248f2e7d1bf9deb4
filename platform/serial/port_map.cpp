#include "platform/serial/port_map.h"

#include <QRegularExpression>
#include <algorithm>
#include <set>

namespace fw::platform {

std::optional<int> ParseComName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^com([0-9]{1,5})$"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(name);
  if (!match.hasMatch())
    return std::nullopt;
  const int number = match.captured(1).toInt();
  if (number > 0xFFFF)
    return std::nullopt;
  return number;
}

bool DevicePathLess(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype end_a = i;
      qsizetype end_b = j;
      while (end_a < a.size() && a[end_a].isDigit()) ++end_a;
      while (end_b < b.size() && b[end_b].isDigit()) ++end_b;
      // Leading zeros aside, a longer run of digits is the larger number.
      const QStringView run_a = QStringView(a).mid(i, end_a - i);
      const QStringView run_b = QStringView(b).mid(j, end_b - j);
      qsizetype skip_a = 0;
      qsizetype skip_b = 0;
      while (skip_a + 1 < run_a.size() && run_a[skip_a] == u'0') ++skip_a;
      while (skip_b + 1 < run_b.size() && run_b[skip_b] == u'0') ++skip_b;
      const QStringView digits_a = run_a.mid(skip_a);
      const QStringView digits_b = run_b.mid(skip_b);
      if (digits_a.size() != digits_b.size())
        return digits_a.size() < digits_b.size();
      if (const int order = digits_a.compare(digits_b); order != 0)
        return order < 0;
      i = end_a;
      j = end_b;
      continue;
    }
    if (a[i] != b[j])
      return a[i] < b[j];
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j))
    return (a.size() - i) < (b.size() - j);
  // Equal as numbers (ttyS01, ttyS1): fall back to plain order so the sort stays strict.
  return a < b;
}

std::vector<PortInfo> AssignComNumbers(const std::vector<PortInfo>& mapped,
                                       std::vector<PortInfo> enumerated) {
  std::vector<PortInfo> table;
  std::set<int> taken;
  std::set<QString> mapped_devices;
  for (const PortInfo& entry : mapped) {
    if (entry.number < 1 || !taken.insert(entry.number).second)
      continue;
    table.push_back(entry);
    mapped_devices.insert(entry.device);
  }

  std::stable_sort(enumerated.begin(), enumerated.end(), [](const PortInfo& a, const PortInfo& b) {
    return DevicePathLess(a.device, b.device);
  });
  int next = 1;
  for (PortInfo device : enumerated) {
    if (mapped_devices.count(device.device) != 0)
      continue;
    while (taken.count(next) != 0) ++next;
    device.number = next;
    taken.insert(next);
    table.push_back(std::move(device));
  }

  std::sort(table.begin(), table.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
  return table;
}

QString WindowsLeftOutKind(const QString& instance_id) {
  const auto starts = [&instance_id](const char* prefix) {
    return instance_id.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
  };
  if (starts("ACPI\\PNP0500\\") || starts("ACPI\\PNP0501\\"))
    return QStringLiteral("a built-in serial port");
  if (starts("BTHENUM\\"))
    return QStringLiteral("a Bluetooth link");
  return {};
}

}  // namespace fw::platform
