#pragma once

// The window over a target in virtual time: the simulated boot loader
// answers through a VirtualTarget, so a whole run, its 10 ms sleeps and
// 1500 ms waits included, costs microseconds. COM1 is a real pseudo-
// terminal, so Open and Close drive the real port component.

#include <gtest/gtest.h>
#include <QtTest/QTest>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bootloader.h"
#include "tests/support/virtual_target.h"
#include "tests/ui/test_support.h"
#include "ui/form1.h"

namespace fw::test {

// The four buttons and the bar, as the state table has them.
struct Buttons {
  bool open, close, download, stop, bar;
  bool operator==(const Buttons&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Buttons& b) {
  const auto on = [](bool v) { return v ? "on" : "off"; };
  return out << "{Open " << on(b.open) << ", Close " << on(b.close) << ", Download "
             << on(b.download) << ", Stop " << on(b.stop) << ", bar "
             << (b.bar ? "shown" : "hidden") << "}";
}

inline constexpr std::uint8_t kWake = 0;  // OnSend's name for the wake-up byte

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { m_ports.Map(1, m_com1.SlavePath()); }

  // The window, created now so that it lists the ports mapped so far.
  void Build(const std::vector<std::string>& faults = {},
             std::function<bool(int)> port_available = {}) {
    std::vector<sim::Fault> parsed;
    for (const std::string& text : faults) {
      std::string error;
      const std::optional<sim::Fault> fault = sim::ParseFault(text, &error);
      ASSERT_TRUE(fault) << error;
      parsed.push_back(*fault);
    }
    // Ours first: an action due at a send runs before the answer arrives.
    m_target.AddResponder([this](const Bytes& sent) { OnSent(sent); });
    m_loader.emplace(parsed, 1, m_habit);
    m_adapter.emplace(m_target, *m_loader);

    ui::FormSetup setup;
    setup.seam = &m_target;
    setup.port_table = m_port_table;
    setup.port_available = std::move(port_available);
    m_form = std::make_unique<ui::TForm1>(setup);
    m_target.SetTrigger([this](std::uint16_t Msg, std::uint16_t Data) {
      m_form->ApdComPort1Trigger(&m_form->ApdComPort1, Msg, 0, Data);
    });
    m_form->OpenDialog1.SetRunner([this](const platform::OpenDialog& dialog, QWidget*) {
      m_dialog_options.push_back(dialog.Options);
      m_dialog_filter = dialog.Filter;
      m_dialog_ext = dialog.DefaultExt;
      return m_dialog_answer;
    });
    m_form->show();
    ASSERT_TRUE(WaitForPortList(*m_form));
  }

  ui::TForm1& Form() { return *m_form; }

  static void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  // The dialog answers `path`, or is cancelled for nullopt.
  void Openfile(std::optional<QString> path) {
    m_dialog_answer = std::move(path);
    Click(m_form->btnOpenFile);
  }
  QString LoadImage(const Bytes& image, const QString& name = QStringLiteral("image.bin")) {
    const QString path = m_files.Write(name, image);
    Openfile(path);
    return path;
  }
  void SelectPort(const QString& text) {
    const int index = m_form->ComboBox_COM->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    m_form->ComboBox_COM->setCurrentIndex(index);
  }

  // Why the window's port is not open, for failure messages: tries again.
  std::string OpenFailure() {
    try {
      m_form->ApdComPort1.SetOpen(true);
      m_form->ApdComPort1.SetOpen(false);
      return "it opens now";
    } catch (const PortError& error) {
      return error.what();
    }
  }

  Buttons State() const {
    return {m_form->Button1->isEnabled(), m_form->Button2->isEnabled(),
            m_form->Button3->isEnabled(), m_form->Button5->isEnabled(),
            m_form->ProgressBar1->isVisible()};
  }

  // Runs `action` once, when the `occurrence`-th command with `opcode` (or
  // wake-up byte, for kWake) has just been sent and its answer is awaited.
  void OnSend(std::uint8_t opcode, int occurrence, std::function<void()> action) {
    m_triggers.push_back({opcode, occurrence, std::move(action)});
  }
  int SentCount(std::uint8_t opcode) const {
    const auto found = m_counts.find(opcode);
    return found == m_counts.end() ? 0 : found->second;
  }

  // Block n of the simulated target's flash, and of an image.
  Bytes FlashBlock(int n) const { return Slice(m_loader->Flash(), n); }
  static Bytes Slice(const Bytes& image, int n) {
    return Bytes(image.begin() + n * kBlockSize, image.begin() + (n + 1) * kBlockSize);
  }

  ScopedPortsFolder m_ports;
  // The COMn table the window starts with; this machine's when empty.
  std::optional<std::vector<platform::PortInfo>> m_port_table;
  Pty m_com1;
  ImageFiles m_files;
  ModalCatcher m_boxes;
  VirtualTarget m_target;
  std::optional<sim::BootLoader> m_loader;
  // How the target repeats its announcement; set before Build.
  sim::AnnounceHabit m_habit;
  std::optional<BootLoaderAdapter> m_adapter;
  std::unique_ptr<ui::TForm1> m_form;

  std::optional<QString> m_dialog_answer;
  std::vector<platform::OpenDialog::OptionSet> m_dialog_options;
  QString m_dialog_filter;
  QString m_dialog_ext;

 private:
  struct Trigger {
    std::uint8_t opcode;
    int occurrence;
    std::function<void()> action;
  };

  void OnSent(const Bytes& sent) {
    const std::uint8_t opcode =
        sent.size() == 1 && sent[0] == kWakeByte ? kWake : (sent.size() >= 2 ? sent[1] : 0xFF);
    const int count = ++m_counts[opcode];
    for (Trigger& t : m_triggers) {
      if (t.action && t.opcode == opcode && t.occurrence == count) {
        m_target.ActAfter(Millis{0}, std::move(t.action));
        t.action = nullptr;
      }
    }
  }

  std::vector<Trigger> m_triggers;
  std::map<std::uint8_t, int> m_counts;
};

}  // namespace fw::test
