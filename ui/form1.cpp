#include "ui/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "image/file_kind.h"
#include "image/image_file.h"
#include "platform/gui/error_report.h"
#include "platform/gui/file_access.h"
#include "platform/gui/fresh_keys.h"
#include "platform/serial/qt_seam.h"
#include "platform/serial/timer_resolution.h"
#include "ui/cached_progress_bar.h"
#include "ui/placement.h"

namespace fw::ui {

namespace {

// Where the window stands and how big it is, frame included (px).
constexpr QPoint kWindowPlace{312, 110};
constexpr QSize kWindowFrameSize{557, 303};

// The image the window holds before any file is loaded (bytes).
constexpr std::size_t kInitialImageSize = 65536;

// Ports that can ever be listed: COM1 to COM15.
constexpr int kLastListedPort = 15;

// How long the port list waits for the ports' tries: one that has not
// answered by then is left out (ms).
constexpr Millis kPortTryBound{3000};

// Where each port's tip without a failed Open's reason is kept.
constexpr int kPlainTipRole = Qt::UserRole + 1;

// Close lets a run that is waiting see its stop before the port goes (ms).
constexpr Millis kCloseSettle{200};

// The stored range of the bar; every run sets its own.
constexpr int kStoredBarMax = 130;

// After the window's start, when it is shown and waits for the operator (ms).
constexpr int kBarPrepareDelay = 500;

// The conversion error of a port number that is not decimal text.
class ConvertError : public std::runtime_error {
 public:
  explicit ConvertError(const QString& text)
      : std::runtime_error(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()) {}
};

QFont WindowFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  // The face is rarely installed outside its home system; the nearest sans
  // face of the same height keeps the layout's proportions.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QIcon WindowIcon() {
  QIcon icon;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128})
    icon.addFile(QStringLiteral(":/icons/fwtool-%1.png").arg(size), QSize(size, size));
  return icon;
}

// What COMn stands for on this machine, for the list item's tool tip.
QString PortToolTip(int number, const std::vector<platform::PortInfo>& table) {
  const auto found =
      std::find_if(table.begin(), table.end(),
                   [number](const platform::PortInfo& p) { return p.number == number; });
  const QString name = QStringLiteral("COM%1").arg(number);
  if (found == table.end() || found->device.isEmpty())
    return name;
  // Where COMn is the system's own name (Windows), the device adds nothing.
  QString tip = found->device == name ? name : QStringLiteral("%1: %2").arg(name, found->device);
  if (!found->description.isEmpty())
    tip += QLatin1Char('\n') + found->description;
  return tip;
}

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TForm1::TForm1(FormSetup setup, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(this),
      m_own_seam(setup.seam ? nullptr : std::make_unique<platform::QtSeam>(ApdComPort1)),
      m_seam(setup.seam ? *setup.seam : *m_own_seam),
      m_link(m_bar_paint),
      m_port_table(std::move(setup.port_table)),
      m_port_available(std::move(setup.port_available)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tool"));
  // System menu and minimise only: without CustomizeWindowHint Qt adds the
  // maximise button back.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(WindowIcon());
  setFont(WindowFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  move(kWindowPlace);
  resize(kWindowFrameSize);

  CreateControls();

  ApdComPort1.setObjectName(QStringLiteral("ApdComPort1"));
  connect(&ApdComPort1, &platform::ComPort::Trigger, this,
          [this](quint16 Msg, quint16 TriggerHandle, quint16 Data) {
            Guarded([&] { ApdComPort1Trigger(&ApdComPort1, Msg, TriggerHandle, Data); });
          });

  connect(&ApdComPort1, &platform::ComPort::LineWentAway, this, [this](const QString& reason) {
    if (RunInProgress())
      m_lost_in_run = reason;
  });
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  GroupBox1 = Place(new QGroupBox(this), "GroupBox1", 12, 9, 522, 62);
  btnOpenFile =
      Place(new QPushButton(QStringLiteral("Openfile"), GroupBox1), "btnOpenFile", 17, 23, 73, 25);
  edtOpenFilePath = Place(new QLineEdit(GroupBox1), "edtOpenFilePath", 105, 23, 392, 21);

  GroupBox2 = Place(new QGroupBox(this), "GroupBox2", 12, 78, 522, 179);
  Label2 = Place(new QLabel(QStringLiteral("Port"), GroupBox2), "Label2", 12, 32, 49, 13);
  ComboBox_COM = Place(new QComboBox(GroupBox2), "ComboBox_COM", 48, 29, 85, 21);
  ComboBox_COM->setEditable(false);
  Button1 = Place(new QPushButton(QStringLiteral("Open"), GroupBox2), "Button1", 157, 28, 123, 25);
  Button2 = Place(new QPushButton(QStringLiteral("Close"), GroupBox2), "Button2", 301, 29, 123, 25);
  Button3 =
      Place(new QPushButton(QStringLiteral("Download"), GroupBox2), "Button3", 157, 71, 123, 25);
  Button5 = Place(new QPushButton(QStringLiteral("Stop"), GroupBox2), "Button5", 304, 72, 121, 25);
  ProgressBar1 = Place(new CachedProgressBar(GroupBox2), "ProgressBar1", 24, 126, 481, 23);
  m_bar_paint.SetBar(ProgressBar1);
  ProgressBar1->setRange(0, kStoredBarMax);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->hide();
  // Once the window is up and waits for the operator, the bar's pictures of
  // a run are drawn ahead, off the run's steps.
  QTimer::singleShot(
      kBarPrepareDelay, ProgressBar1,
      [bar = static_cast<CachedProgressBar*>(ProgressBar1)] { bar->Prepare(kBarMax, kBarStep); });

  for (QPushButton* b : {Button1, Button2, Button3, Button5}) b->setEnabled(false);

  setTabOrder(btnOpenFile, edtOpenFilePath);
  setTabOrder(edtOpenFilePath, ComboBox_COM);
  setTabOrder(ComboBox_COM, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Button5);

  connect(btnOpenFile, &QPushButton::clicked, this,
          [this] { Guarded([this] { btnOpenFileClick(btnOpenFile); }); });
  connect(Button1, &QPushButton::clicked, this,
          [this] { Guarded([this] { Button1Click(Button1); }); });
  connect(Button2, &QPushButton::clicked, this,
          [this] { Guarded([this] { Button2Click(Button2); }); });
  connect(Button3, &QPushButton::clicked, this, [this] {
    Guarded([this] { Button3Click(Button3); });
    // The close the operator asked for during the run, now that it is over.
    if (m_quitting && !RunInProgress()) {
      ClosePortQuietly();
      close();
    }
  });
  connect(Button5, &QPushButton::clicked, this,
          [this] { Guarded([this] { Button5Click(Button5); }); });
}

void TForm1::Guarded(const std::function<void()>& handler) {
  platform::RunHandler(this, handler, [this](const QString& message) {
    // The operator has asked to leave; a box now would hold the exit up.
    if (m_quitting) {
      qWarning("%s", qPrintable(platform::ReportText(message)));
      return;
    }
    platform::ShowErrorReport(this, message);
  });
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  ImageData.assign(kInitialImageSize, 0);
  // One look at the ports folder and the system's devices serves the list,
  // its tips and every later Open, so a device that goes away meanwhile never
  // passes its number on to another one. One look at the devices other
  // programs have open serves the whole list.
  m_listed_table = m_port_table ? *m_port_table : platform::ComPortTable(kLastListedPort);
  ApdComPort1.SetPortTable(m_listed_table);
  // The closed list shows the chosen port's tip, a failed Open's reason included.
  connect(ComboBox_COM, &QComboBox::currentIndexChanged, this, [this](int index) {
    ComboBox_COM->setToolTip(ComboBox_COM->itemData(index, Qt::ToolTipRole).toString());
  });
  // Each port is tried by opening it, each on a thread of its own: an
  // opening can block for long (a built-in UART with nothing behind it
  // under wine, a Bluetooth link on Windows), and on the GUI thread it
  // would keep the window from appearing. The window is up at once; the
  // list is filled when every try has answered, or at the bound, without
  // the ports still trying. A try that never returns keeps only its own
  // thread.
  const auto open = std::make_shared<const platform::OpenDevices>(platform::OpenDevices::Scan());
  const QPointer<TForm1> self(this);
  for (int n = 1; n <= kLastListedPort; ++n) {
    const std::optional<platform::PortInfo> port = platform::ResolveComPort(n, m_listed_table);
    std::thread([self, n, port, open, available = m_port_available] {
      const bool answer = available ? available(n) : port && platform::IsPortAvailable(*port, *open);
      QMetaObject::invokeMethod(qApp, [self, n, answer] {
        if (!self || self->m_ports_listed)
          return;
        self->m_port_answers[n] = answer;
        if (static_cast<int>(self->m_port_answers.size()) == kLastListedPort)
          self->FillPortList();
      });
    }).detach();
  }
  QTimer::singleShot(kPortTryBound.count(), this, &TForm1::FillPortList);
}

void TForm1::FillPortList() {
  if (m_ports_listed)
    return;
  m_ports_listed = true;
  for (const auto& [n, available] : m_port_answers) {
    if (!available)
      continue;
    ComboBox_COM->addItem(QStringLiteral("COM%1").arg(n));
    const QString tip = PortToolTip(n, m_listed_table);
    ComboBox_COM->setItemData(ComboBox_COM->count() - 1, tip, Qt::ToolTipRole);
    ComboBox_COM->setItemData(ComboBox_COM->count() - 1, tip, kPlainTipRole);
  }
  // Selecting item 0 of an empty list selects nothing.
  ComboBox_COM->setCurrentIndex(ComboBox_COM->count() > 0 ? 0 : -1);
  ComboBox_COM->setToolTip(
      ComboBox_COM->itemData(ComboBox_COM->currentIndex(), Qt::ToolTipRole).toString());
  emit PortListFilled();
}

void TForm1::btnOpenFileClick(QObject* /*Sender*/) {
  OpenDialog1.Options =
      platform::OpenDialog::ofHideReadOnly | platform::OpenDialog::ofPathMustExist |
      platform::OpenDialog::ofFileMustExist | platform::OpenDialog::ofEnableSizing;
  OpenDialog1.Filter = QStringLiteral("*.bin|*.bin");
  OpenDialog1.DefaultExt = QStringLiteral("*.bin");
  if (!OpenDialog1.Execute())
    return;
  // Read whole before anything changes: a file that cannot be read, or that
  // is no raw image, leaves the image, the path shown and Open as they were.
  Bytes loaded = platform::ReadWholeFile(OpenDialog1.FileName());
  RefuseNonRawImage(OpenDialog1.FileName(), loaded);
  ImageData = std::move(loaded);
  edtOpenFilePath->setText(QDir::toNativeSeparators(OpenDialog1.FileName()));
  Button1->setEnabled(true);
}

void TForm1::RefuseNonRawImage(const QString& path, const Bytes& content) const {
  const image::FileKind kind =
      image::Identify(std::span(content).first(std::min(content.size(), image::kHeadBytes)));
  if (kind.format == image::Format::Bin)
    return;
  const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
  if (!kind.format)
    throw std::runtime_error(QStringLiteral("The file \"%1\" is not a firmware image: %2")
                                 .arg(shown, QString::fromStdString(kind.what))
                                 .toStdString());
  // Sent as it is, its text or headers would go to the target as firmware;
  // fwflash reads the format and places it by its addresses.
  const image::SentWindow window{static_cast<std::size_t>(kBlockSize), kImageSpan};
  const image::LoadResult read =
      image::LoadImageFile(std::filesystem::path(path.toStdU16String()), kind.format, 0, window);
  const std::optional<std::uint64_t> lowest = read.image ? read.image->lowest : read.error->lowest;
  const QString base = lowest ? QString::fromStdString(image::AddressText(
                                    image::SuggestedBase(*lowest, window.first_sent)))
                              : QStringLiteral("ADDR");
  const QString port =
      ComboBox_COM->currentText().isEmpty() ? QStringLiteral("COM1") : ComboBox_COM->currentText();
  throw std::runtime_error(
      QStringLiteral("The file \"%1\" is %2, and Openfile loads raw binary images only, byte "
                     "for byte. Flash it with fwflash, which places it by its addresses: "
                     "fwflash --port %3 --base %4 \"%1\"")
          .arg(shown, QString::fromStdString(image::FormatWithArticle(*kind.format)), port, base)
          .toStdString());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  const QString digits = ComboBox_COM->currentText().mid(3);
  bool ok = false;
  const int number = digits.toInt(&ok, 10);
  if (!ok)
    throw ConvertError(digits);
  PortNumber = number;
  try {
    ApdComPort1.SetOpen(false);
    ApdComPort1.SetComNumber(static_cast<std::uint16_t>(PortNumber));
    ApdComPort1.SetOpen(true);
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    NoteOpenOutcome({});
  } catch (const PortError& error) {
    // The port stays closed and the buttons as they were; the operator sees
    // that Close and Download did not come on, and finds why in the port's
    // tool tip rather than in a box.
    NoteOpenOutcome(QString::fromStdString(error.what()));
  }
}

void TForm1::NoteOpenOutcome(const QString& failure) {
  const int index = ComboBox_COM->currentIndex();
  if (index < 0)
    return;
  QString tip = ComboBox_COM->itemData(index, kPlainTipRole).toString();
  if (!failure.isEmpty())
    tip += QStringLiteral("\nOpen failed: ") + failure;
  ComboBox_COM->setItemData(index, tip, Qt::ToolTipRole);
  ComboBox_COM->setToolTip(tip);
}

void TForm1::Button2Click(QObject* /*Sender*/) {
  try {
    if (ApdComPort1.ComNumber() != PortNumber)
      return;
    StopRequested = 1;
    m_seam.Sleep(kCloseSettle);
    m_seam.PassMessages();
    ApdComPort1.SetOpen(false);
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Button5->setEnabled(false);
  } catch (const PortError&) {
    // Closing must not fail in front of the operator; the steps done stand.
  }
}

void TForm1::Button3Click(QObject* /*Sender*/) {
  // Close, Open and Download pressed during a run's wait would start a second
  // run inside the first, both driving one port and one receive buffer.
  if (RunInProgress())
    return;
  ++m_run_depth;
  struct Depth {
    int& depth;
    ~Depth() { --depth; }
  } depth{m_run_depth};
  // A port whose line went away since the last run is opened again here,
  // at the start of a run, and never by a send inside one.
  if (!ApdComPort1.IsOpen() && ApdComPort1.LineLost())
    ApdComPort1.SetOpen(true);
  m_lost_in_run.reset();
  // The run's 10 ms pauses last 10 ms only with a fine timer tick.
  const platform::FineTimerResolution fine_timers;
  DownloadContext ctx{m_link, ImageData, StopRequested, m_controls, SyncPos};
  const DownloadResult result = RunDownload(ctx);
  // Whatever the last command got, its target is gone; a run that went
  // through lost nothing by it (a target may reset after closing).
  if (m_lost_in_run && result.exit != DownloadExit::Done)
    throw PortError(m_lost_in_run->toStdString());
}

void TForm1::Button5Click(QObject* /*Sender*/) {
  ProgressBar1->hide();
  StopRequested = 1;
}

void TForm1::ApdComPort1Trigger(QObject* /*CP*/, quint16 Msg, quint16 /*TriggerHandle*/,
                                quint16 Data) {
  m_link.ApdComPort1Trigger(Msg, Data);
}

void TForm1::ClosePortQuietly() {
  try {
    ApdComPort1.SetOpen(false);
  } catch (const PortError&) {
    // Leaving anyway; the component closes what is left when it goes.
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (RunInProgress()) {
    // Closing under a running download would leave it driving the port with
    // no window. It ends at its next poll, and the window closes then.
    StopRequested = 1;
    m_quitting = true;
    event->ignore();
    return;
  }
  ClosePortQuietly();
  event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without a window manager the frame is known once the window is up.
  if (!m_fitted_frame)
    QTimer::singleShot(0, this, &TForm1::FitFrame);
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager that frames the window moves its inside in the frame.
  FitFrame();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitFrame();
}

void TForm1::FitFrame() {
  if (!isVisible() || windowHandle() == nullptr)
    return;
  // Only a change of the frame refits: the operator's own moving and sizing
  // leave the margins as they are and the window where it was put.
  const QMargins frame = windowHandle()->frameMargins();
  if (m_fitted_frame == frame)
    return;
  m_fitted_frame = frame;
  resize(kWindowFrameSize - QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
  // The fixed place, unless the frame would run past the edge of a small or
  // scaled screen (1280 px at 144 dpi is 853 px wide to Qt).
  const QScreen* on = screen();
  move(PlaceWithin(kWindowPlace, kWindowFrameSize, on ? on->availableGeometry() : QRect()));
}

void TForm1::Controls::SetDownloadEnabled(bool enabled) {
  m_form.Button3->setEnabled(enabled);
}
void TForm1::Controls::SetStopEnabled(bool enabled) {
  m_form.Button5->setEnabled(enabled);
}
void TForm1::Controls::SetBarMax(int max) {
  m_form.ProgressBar1->setMaximum(max);
}
int TForm1::Controls::BarMax() const {
  return m_form.ProgressBar1->maximum();
}
void TForm1::Controls::SetBarPosition(int position) {
  m_form.m_bar_paint.SetValue(position);
}
int TForm1::Controls::BarPosition() const {
  return m_form.ProgressBar1->value();
}
void TForm1::Controls::SetBarVisible(bool visible) {
  if (!visible)
    m_form.m_bar_paint.Release();
  m_form.ProgressBar1->setVisible(visible);
}

void TForm1::Controls::ShowFailed() {
  // The operator has closed the window and will not read it; or the line
  // went away, which the run reports instead once it has returned.
  if (m_form.m_quitting || m_form.m_lost_in_run)
    return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), QStringLiteral("Failed"),
                  QMessageBox::Ok, &m_form);
  box.setObjectName(QStringLiteral("FailedBox"));
  platform::FitTitle(box);
  const platform::FreshKeysOnly fresh_keys(&box);
  box.exec();
}

}  // namespace fw::ui
