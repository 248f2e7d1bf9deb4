#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "download/download.h"
#include "link/bytes.h"
#include "link/command_link.h"
#include "link/seam.h"
#include "platform/gui/open_dialog.h"
#include "platform/serial/com_port.h"
#include "ui/held_bar_paint.h"

namespace fw::ui {

// What the window is built over besides its widgets. Left empty, it is the
// real program: the link runs over ApdComPort1 and the Qt event loop, the
// COMn table is this machine's, and the ports listed are those that open.
// Tests put a target in virtual time behind the link, give the table, or
// choose which ports exist.
struct FormSetup {
  // Not owned; must outlive the window.
  LinkSeam* seam = nullptr;
  std::optional<std::vector<platform::PortInfo>> port_table;
  std::function<bool(int number)> port_available;
};

// The main window "Tool". Each handler is named after its control and
// event; a click reaches it through a guard that shows whatever escapes in
// the default error report, so no exception leaves a Qt slot.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(FormSetup setup = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  void FormCreate(QObject* Sender);
  void btnOpenFileClick(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Button5Click(QObject* Sender);
  void ApdComPort1Trigger(QObject* CP, quint16 Msg, quint16 TriggerHandle, quint16 Data);

  CommandLink& Link() { return m_link; }
  // True from the start of a download to its end; a second one is refused.
  bool RunInProgress() const { return m_run_depth > 0; }
  // The operator closed the window during a run: it closes once the run ends.
  bool Quitting() const { return m_quitting; }
  // The port list is filled: each COMn was tried, off the GUI thread, or
  // the bound on the tries passed.
  bool PortsListed() const { return m_ports_listed; }

 signals:
  void PortListFilled();

 public:

  QGroupBox* GroupBox1;
  QPushButton* btnOpenFile;
  QLineEdit* edtOpenFilePath;
  QGroupBox* GroupBox2;
  QLabel* Label2;
  QComboBox* ComboBox_COM;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button5;
  QProgressBar* ProgressBar1;

  platform::OpenDialog OpenDialog1;
  platform::ComPort ApdComPort1;

  // 65536 zero bytes until a file is loaded, then exactly the file's bytes.
  Bytes ImageData;
  // n of the COMn taken at the last Open; set before the port is touched.
  std::int32_t PortNumber = 0;
  // Set by Stop and Close, cleared and polled by the download.
  std::uint8_t StopRequested = 0;
  int SyncPos = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The download's view of the widgets.
  class Controls : public DownloadControls {
   public:
    explicit Controls(TForm1& form) : m_form(form) {}
    void SetDownloadEnabled(bool enabled) override;
    void SetStopEnabled(bool enabled) override;
    void SetBarMax(int max) override;
    int BarMax() const override;
    void SetBarPosition(int position) override;
    int BarPosition() const override;
    void SetBarVisible(bool visible) override;
    void ShowFailed() override;

   private:
    TForm1& m_form;
  };

  void CreateControls();
  // Runs a click handler; whatever escapes goes to the default error report.
  void Guarded(const std::function<void()>& handler);
  void ClosePortQuietly();
  // The chosen port's tip after Open: its device, and why it did not open.
  void NoteOpenOutcome(const QString& failure);
  // Throws, with what the file is and how to flash it, unless `content`
  // (the file at `path`) is a raw image: a HEX, S-record or ELF file or
  // something that is no firmware would go to the target as it is.
  void RefuseNonRawImage(const QString& path, const Bytes& content) const;
  // Sizes the window so that its frame measures 557 x 303 px, again each
  // time the frame's margins change (a window manager frames the window a
  // moment after it is shown).
  void FitFrame();
  // Fills the port list from the tries' answers so far (once).
  void FillPortList();

  std::unique_ptr<LinkSeam> m_own_seam;
  LinkSeam& m_seam;
  // In front of m_seam for the run: the bar's paints go into its waits.
  HeldBarPaint m_bar_paint{m_seam};
  CommandLink m_link;
  Controls m_controls{*this};
  std::optional<std::vector<platform::PortInfo>> m_port_table;
  std::function<bool(int)> m_port_available;
  int m_run_depth = 0;
  bool m_quitting = false;
  // Why the line went away during the run under way, if it did: the run
  // then ends as a port error, whatever its last command got.
  std::optional<QString> m_lost_in_run;
  // The frame margins the size was last fitted to; none before the first.
  std::optional<QMargins> m_fitted_frame;
  // The COMn table the list's tips come from, and which numbers answered
  // their try so far, and how (filled by the tries' threads' messages).
  std::vector<platform::PortInfo> m_listed_table;
  std::map<int, bool> m_port_answers;
  bool m_ports_listed = false;
};

}  // namespace fw::ui
