/*
 * Numbers serial devices as COMn and keeps the numbers stable between runs. AssignComNumbers fills
 * its table in three passes of falling priority: folder entries, devices with a remembered number,
 * then the rest in DevicePathLess order. NumbersToRemember turns the finished table into the map
 * that a later AssignComNumbers call can take as by_identity. No state is held between calls, so
 * the caller has to carry that map over.
 */
#include "platform/serial/port_map.h"

#include <algorithm>
#include <set>

#include "platform/serial/ports_folder_rule.h"

namespace fw::platform {

std::optional<int> ParseComName(const QString& name) {
  return ComEntryNumber(name.toStdString());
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
      // The last digit is never skipped, so "000" compares as "0" and not as an empty run.
      qsizetype skip_a = 0;
      qsizetype skip_b = 0;
      while (skip_a + 1 < run_a.size() && run_a[skip_a] == u'0') ++skip_a;
      while (skip_b + 1 < run_b.size() && run_b[skip_b] == u'0') ++skip_b;
      const QStringView digits_a = run_a.mid(skip_a);
      const QStringView digits_b = run_b.mid(skip_b);
      // Comparing lengths and then text avoids converting to an integer, so a digit run of any
      // length cannot overflow.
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
  // The remainders are compared, not the whole sizes, because equal numbers may have used up runs
  // of different length ("01" and "1").
  if ((a.size() - i) != (b.size() - j))
    return (a.size() - i) < (b.size() - j);
  // Equal as numbers (ttyS01, ttyS1): fall back to plain order so the sort stays strict.
  return a < b;
}

std::vector<PortInfo> AssignComNumbers(const std::vector<PortInfo>& mapped,
                                       std::vector<PortInfo> enumerated,
                                       const RememberedNumbers& remembered) {
  std::vector<PortInfo> table;
  std::set<int> taken;
  std::set<QString> mapped_devices;
  for (const PortInfo& entry : mapped) {
    // A skipped entry does not reach mapped_devices, so its device can still get a number below if
    // it is enumerated.
    if (entry.number < 1 || !taken.insert(entry.number).second)
      continue;
    table.push_back(entry);
    mapped_devices.insert(entry.device);
  }
  const auto identity = [&remembered](const PortInfo& device) {
    const auto found = remembered.identity_of_device.find(device.device);
    return found == remembered.identity_of_device.end() ? QString() : found->second;
  };

  std::stable_sort(enumerated.begin(), enumerated.end(), [](const PortInfo& a, const PortInfo& b) {
    return DevicePathLess(a.device, b.device);
  });
  std::erase_if(enumerated, [&mapped_devices](const PortInfo& device) {
    return mapped_devices.count(device.device) != 0;
  });
  // The numbers of devices that are away stay theirs.
  std::set<QString> present;
  // Devices that an entry maps were erased above, so they count as away here and their remembered
  // numbers stay reserved too.
  for (const PortInfo& device : enumerated) present.insert(identity(device));
  std::set<int> kept;
  for (const auto& [id, number] : remembered.by_identity) {
    if (present.count(id) == 0)
      kept.insert(number);
  }
  // New devices wait until each remembered number has been claimed; otherwise a new ttyUSB0 could
  // take the number that ttyUSB1 had before.
  std::vector<PortInfo> unnumbered;
  for (PortInfo& device : enumerated) {
    const auto found = remembered.by_identity.find(identity(device));
    // The insert must stay last: it claims the number, which may happen only once the other tests
    // have passed.
    if (!identity(device).isEmpty() && found != remembered.by_identity.end() && found->second >= 1 &&
        taken.insert(found->second).second) {
      device.number = found->second;
      table.push_back(std::move(device));
    } else {
      unnumbered.push_back(std::move(device));
    }
  }
  int next = 1;
  // With 1 and 3 taken and 2 kept for an absent device, two new devices get 4 and 5.
  for (PortInfo& device : unnumbered) {
    while (taken.count(next) != 0 || kept.count(next) != 0) ++next;
    device.number = next;
    taken.insert(next);
    table.push_back(std::move(device));
  }

  std::sort(table.begin(), table.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
  return table;
}

std::map<QString, int> NumbersToRemember(const std::vector<PortInfo>& table,
                                         const RememberedNumbers& remembered) {
  // Starting from a full copy keeps the numbers of absent devices, which AssignComNumbers needs to
  // hold them free.
  std::map<QString, int> numbers = remembered.by_identity;
  for (const PortInfo& port : table) {
    const auto found = remembered.identity_of_device.find(port.device);
    // Entries keep their numbers by the ports folder; a device an entry
    // took the remembered number of keeps remembering that one.
    if (!port.entry.isEmpty() || found == remembered.identity_of_device.end() ||
        found->second.isEmpty())
      continue;
    numbers.try_emplace(found->second, port.number);
  }
  return numbers;
}

QString WindowsLeftOutKind(const QString& instance_id) {
  const auto starts = [&instance_id](const char* prefix) {
    return instance_id.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
  };
  // The closing backslash makes the whole hardware ID match, so a longer ID that merely begins the
  // same is not taken for a built-in port.
  if (starts("ACPI\\PNP0500\\") || starts("ACPI\\PNP0501\\"))
    return QStringLiteral("a built-in serial port");
  if (starts("BTHENUM\\"))
    return QStringLiteral("a Bluetooth link");
  return {};
}

}  // namespace fw::platform
