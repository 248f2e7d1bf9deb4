/*
 * Shows the station to an operator and lets them start, stop and set it up. A job file becomes
 * m_job, and from it TakeJob makes the results log, the board that holds the counts, and one tile
 * per port. Start hands a copy of the job to the runner, which reports back through the
 * StationSink methods; these change the board first, then redraw the tile or the header from it.
 * The widgets hold no state of their own except the set-up fields, whose text counts only once
 * Lock has checked it. The job, log and board may be replaced only while no port runs.
 */
#include "station_ui/station_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>

namespace fw::station_ui {

namespace {

// The header's clock: the time since Start and the rate, once a second (ms).
constexpr int kClockInterval = 1000;

// Scales the label's own font, so a 10 pt default becomes 16 pt and the figures keep their
// proportion to the rest of the window.
QLabel* Figure(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Lock reads this text back by splitting at the commas and trimming each part, so the separator
// here and the one there must stay the same.
QString Ports(const StationJob& job) {
  return job.ports.join(QStringLiteral(", "));
}

}  // namespace

// Builds the widgets, lays them out, then connects them; a job is not needed yet. The runner is
// kept by reference and must outlive the window, as the destructor still calls it.
StationWindow::StationWindow(StationRunner& runner, QWidget* parent)
    : QWidget(parent), m_runner(runner) {
  // Cancel gives nullopt, while OK on an empty field gives an empty string. Start relies on the
  // difference: it gives up on the first and asks again on the second.
  ask_operator = [this]() -> std::optional<QString> {
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, QStringLiteral("Operator"),
        QStringLiteral("Your name, for the records of the boards you flash:"), QLineEdit::Normal,
        m_last_operator, &ok);
    if (!ok)
      return std::nullopt;
    // Kept only to fill in the next question. The name goes back untrimmed, and Start trims it
    // itself.
    m_last_operator = name.trimmed();
    return name;
  };
  setWindowTitle(QStringLiteral("fwtool Station"));
  resize(1024, 720);

  jobName = Figure(this, QStringLiteral("jobName"));
  imageName = new QLabel(this);
  imageName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error = new QLabel(this);
  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color: #b71c1c; font-weight: bold"));
  error->hide();
  done = Figure(this, QStringLiteral("done"));
  failed = Figure(this, QStringLiteral("failed"));
  yield = Figure(this, QStringLiteral("yield"));
  perHour = Figure(this, QStringLiteral("perHour"));
  elapsed = Figure(this, QStringLiteral("elapsed"));
  failures = new QLabel(this);
  // Reasons are free text: with the format left to be detected, one that looks like markup would
  // be rendered instead of shown as written.
  failures->setTextFormat(Qt::PlainText);
  failures->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // A long reason is cut at the edge rather than widening the window.
  failures->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  startButton = new QPushButton(QStringLiteral("&Start (F5)"), this);
  stopButton = new QPushButton(QStringLiteral("S&top (Esc)"), this);
  copyButton = new QPushButton(QStringLiteral("&Copy report"), this);

  setup = new QGroupBox(QStringLiteral("Set-up (locked)"), this);
  imageEdit = new QLineEdit(setup);
  baseEdit = new QLineEdit(setup);
  portsEdit = new QLineEdit(setup);
  baudEdit = new QLineEdit(setup);
  stepSleepEdit = new QLineEdit(setup);
  formatEdit = new QLineEdit(setup);
  unlockButton = new QPushButton(QStringLiteral("&Unlock..."), setup);
  saveButton = new QPushButton(QStringLiteral("Sa&ve job"), setup);
  openButton = new QPushButton(QStringLiteral("&Open job..."), setup);
  grid = new TileGrid(this);

  auto* figures = new QGridLayout;
  figures->setHorizontalSpacing(28);
  const QStringList captions{QStringLiteral("Done"), QStringLiteral("Failed"),
                             QStringLiteral("Yield"), QStringLiteral("Boards per hour"),
                             QStringLiteral("Since Start")};
  const QList<QLabel*> values{done, failed, yield, perHour, elapsed};
  // Captions and values are paired by index, so a new figure needs an entry at the same place in
  // both lists.
  for (int i = 0; i < values.size(); ++i) {
    figures->addWidget(new QLabel(captions[i], this), 0, i);
    figures->addWidget(values[i], 1, i);
    // The number alone would tell a screen reader nothing; the caption beside it is a separate
    // label.
    values[i]->setAccessibleName(captions[i]);
  }
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(startButton);
  buttons->addWidget(stopButton);
  buttons->addWidget(copyButton);
  buttons->addStretch();
  auto* titles = new QVBoxLayout;
  titles->addWidget(jobName);
  titles->addWidget(imageName);
  titles->addLayout(figures);
  titles->addWidget(error);
  auto* lastFailures = new QVBoxLayout;
  lastFailures->addWidget(new QLabel(QStringLiteral("Last failures"), this));
  lastFailures->addWidget(failures, 1);
  auto* header = new QHBoxLayout;
  header->addLayout(titles, 3);
  header->addLayout(lastFailures, 2);
  header->addLayout(buttons);

  auto* form = new QGridLayout(setup);
  const QList<QPair<QString, QLineEdit*>> fields{{QStringLiteral("Image"), imageEdit},
                                                 {QStringLiteral("Base"), baseEdit},
                                                 {QStringLiteral("Ports"), portsEdit},
                                                 {QStringLiteral("Baud"), baudEdit},
                                                 {QStringLiteral("Step sleep (ms)"), stepSleepEdit},
                                                 {QStringLiteral("Format"), formatEdit}};
  for (int i = 0; i < fields.size(); ++i) {
    auto* caption = new QLabel(fields[i].first, setup);
    caption->setBuddy(fields[i].second);
    fields[i].second->setAccessibleName(fields[i].first);
    // Three fields to a row, each taking a caption column and an edit column. Step sleep, i = 4,
    // gets row 1 and column 2, with its edit in column 3. Edits therefore sit in columns 1, 3 and
    // 5, and the buttons start at 6.
    const int row = i / 3;
    const int column = i % 3 * 2;
    form->addWidget(caption, row, column);
    form->addWidget(fields[i].second, row, column + 1);
  }
  form->setColumnStretch(1, 3);
  form->setColumnStretch(3, 1);
  form->setColumnStretch(5, 1);
  form->addWidget(unlockButton, 0, 6);
  form->addWidget(saveButton, 1, 6);
  form->addWidget(openButton, 0, 7);

  auto* column = new QVBoxLayout(this);
  column->addLayout(header);
  column->addWidget(setup);
  column->addWidget(grid, 1);

  connect(startButton, &QPushButton::clicked, this, &StationWindow::Start);
  connect(stopButton, &QPushButton::clicked, this, &StationWindow::Stop);
  connect(copyButton, &QPushButton::clicked, this, &StationWindow::CopyReport);
  // One button does both, by the state at the time of the click. If Lock refuses, the set-up
  // simply stays unlocked with the typed text in place.
  connect(unlockButton, &QPushButton::clicked, this, [this] {
    if (m_locked)
      Unlock();
    else
      Lock();
  });
  connect(saveButton, &QPushButton::clicked, this, &StationWindow::SaveJob);
  connect(openButton, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open job"), m_job ? QFileInfo(m_job->file).absolutePath() : QString(),
        QStringLiteral("Jobs (*.fwjob);;All files (*)"));
    if (!path.isEmpty())
      OpenJob(path);
  });
  // The shortcuts call the slots directly, not through the buttons, so a disabled button does not
  // hold them back. Start and Stop must keep their own checks.
  connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
          &StationWindow::Start);
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          &StationWindow::Stop);
  m_clock.setInterval(kClockInterval);
  connect(&m_clock, &QTimer::timeout, this, &StationWindow::RefreshHeader);
  // Runs for the life of the window, with or without a job; RefreshHeader copes with both.
  m_clock.start();

  // Needs the fields and buttons made above, as it sets them to match m_locked.
  SetLocked(true);
  RefreshHeader();
}

StationWindow::~StationWindow() {
  // Ports still running would report into a window that is gone.
  m_runner.Stop(StationRunner::StopCause::WindowClosed);
  // The ports' last results are delivered before this returns, and they still need m_board and
  // m_results, which go only after this body ends.
  m_runner.Wait();
}

// Returns true only once the job has been taken over. A file that cannot be loaded, or a station
// still running, leaves the present job, its counts and its log as they were, with the reason in
// the header.
bool StationWindow::OpenJob(const QString& path) {
  QString why;
  std::optional<StationJob> job = LoadJob(path, &why);
  if (!job) {
    ShowError(QStringLiteral("Cannot open the job: %1").arg(why));
    return false;
  }
  if (m_runner.Running()) {
    ShowError(QStringLiteral("Stop the station before opening another job"));
    return false;
  }
  TakeJob(std::move(*job));
  // TakeJob has already overwritten the fields, so text typed for the job before is gone and there
  // is nothing left to check through Lock.
  SetLocked(true);
  return true;
}

// No port may be running: the board and log that the ports report into are replaced here, and both
// callers check that first. The board is a new one, so the counts start again at zero, also when
// Lock brings in a changed set-up.
void StationWindow::TakeJob(StationJob job) {
  m_job = std::move(job);
  error->hide();
  // FWTOOL_VERSION has to be a string literal, since QStringLiteral works on it at compile time.
  QJsonObject stamp{{QStringLiteral("job"), m_job->name},
                    {QStringLiteral("job_file"), m_job->file},
                    {QStringLiteral("image_sha256"), m_job->image_sha256},
                    {QStringLiteral("tool_version"), QStringLiteral(FWTOOL_VERSION)}};
  m_results = std::make_unique<ResultsLog>(m_job->results, stamp);
  std::vector<StationBoard::PortName> names;
  // The order of options.ports sets the index that board, grid and runner all use for a port;
  // skipping an entry here would shift every later one.
  for (const station::PortTarget& port : m_job->options.ports) {
    names.push_back({port.name, port.device.value_or(QStringLiteral("not mapped")), port.serial});
  }
  m_board = std::make_unique<StationBoard>(std::move(names));
  m_board->AllowRetry(m_job->options.reset.has_value());
  grid->SetCount(static_cast<int>(m_board->Tiles().size()));
  for (std::size_t i = 0; i < grid->Tiles().size(); ++i) {
    PortTile* tile = grid->Tiles()[i];
    // A tile that SetCount kept from the job before would still have its old connections, and one
    // click would then act twice.
    tile->disconnect(this);
    connect(tile, &PortTile::retried, this, [this, i] {
      if (m_board && m_board->Tiles().at(i).running)
        m_runner.RetryPort(i);
    });
    // A running port is stopped. A stopped one is started again only while another port keeps the
    // station running; once all have ended, it takes Start.
    connect(tile, &PortTile::toggled, this, [this, i] {
      if (!m_board)
        return;
      if (m_board->Tiles().at(i).running)
        m_runner.StopPort(i);
      else if (m_runner.Running())
        m_runner.StartPort(i);
    });
    RefreshTile(i);
  }
  setWindowTitle(QStringLiteral("fwtool Station - %1").arg(m_job->name));
  ShowSetup();
  RefreshHeader();
}

// Fills the fields from m_job and so drops whatever was typed. Lock calls it even when nothing
// changed, to put the job's own form of each value back.
void StationWindow::ShowSetup() {
  if (!m_job)
    return;
  // The field shows image_given, not the image that the header and the report name, because Lock
  // puts this text back under the job's "image" key.
  imageEdit->setText(m_job->image_given);
  baseEdit->setText(m_job->base);
  portsEdit->setText(Ports(*m_job));
  baudEdit->setText(QString::number(m_job->options.baud));
  stepSleepEdit->setText(QString::number(m_job->options.step_sleep.count()));
  // Empty: told by the file's content.
  formatEdit->setText(m_job->options.format
                          ? QString::fromLatin1(image::FormatName(*m_job->options.format))
                          : QString());
  // setText leaves the cursor at the end, which would show the tail of a long path instead of its
  // start.
  for (QLineEdit* edit : {imageEdit, baseEdit, portsEdit, baudEdit, stepSleepEdit, formatEdit})
    edit->setCursorPosition(0);
}

// Changes only what the window shows and permits. Checking the fields and writing the log entry
// are left to Lock and Unlock.
void StationWindow::SetLocked(bool locked) {
  m_locked = locked;
  // Read-only rather than disabled: an operator can still read and select
  // the set-up, but no click or key changes it.
  for (QLineEdit* edit : {imageEdit, baseEdit, portsEdit, baudEdit, stepSleepEdit, formatEdit})
    edit->setReadOnly(locked);
  setup->setTitle(locked ? QStringLiteral("Set-up (locked)") : QStringLiteral("Set-up (unlocked)"));
  unlockButton->setText(locked ? QStringLiteral("&Unlock...") : QStringLiteral("&Lock"));
  saveButton->setVisible(!locked);
  RefreshHeader();
}

// Does nothing without a job, while a port runs, or once the window has been asked to close. An
// unlocked set-up is locked first, so the run uses values that have been checked.
void StationWindow::Start() {
  if (!m_job || !m_board || m_runner.Running() || m_closing)
    return;
  if (!m_locked && !Lock())
    return;
  // Copied after Lock, which may have replaced m_job. The operator's name goes into the copy
  // alone, so m_job stays unchanged and the next Start asks again.
  StationJob job = *m_job;
  if (job.ask_operator) {
    std::optional<QString> name;
    // Asked again until a name is given; Cancel starts nothing.
    while (!name || name->trimmed().isEmpty()) {
      name = ask_operator();
      if (!name)
        return;
    }
    job.options.records.operator_name = name->trimmed();
  }
  // The board's clock and the "start" entry come before the runner, so that no board's result can
  // be logged ahead of the start it belongs to.
  m_board->Started(QDateTime::currentDateTime());
  QJsonObject start{{QStringLiteral("event"), QStringLiteral("start")}};
  if (!job.options.records.operator_name.isEmpty())
    start.insert(QStringLiteral("operator"), job.options.records.operator_name);
  Log(start);
  QString why;
  if (!m_runner.Start(job, *this, &why)) {
    // Nothing ran: the stop says why, beside the start.
    m_board->Finished(QDateTime::currentDateTime());
    Log({{QStringLiteral("event"), QStringLiteral("stop")}, {QStringLiteral("error"), why}});
    ShowError(QStringLiteral("Not started: %1").arg(why));
    RefreshHeader();
    return;
  }
  for (std::size_t i = 0; i < m_board->Tiles().size(); ++i) RefreshTile(i);
  RefreshHeader();
}

// Only asks the ports to end and returns at once. The "stop" entry is written later, by
// PortStopped, when the last of them has ended.
void StationWindow::Stop() {
  if (!m_runner.Running())
    return;
  m_runner.Stop(StationRunner::StopCause::Stop);
  // The station stops now, as far as the operator is concerned: the time
  // since Start and the rate stand still while the ports end their boards.
  if (m_board)
    m_board->Finished(QDateTime::currentDateTime());
  RefreshHeader();
}

// Allowed while the station runs, since looking changes nothing; Lock turns down a real change
// until the ports have stopped. Cancel is the default answer, so a stray Enter leaves the set-up
// locked.
void StationWindow::Unlock() {
  if (!m_locked || !m_job)
    return;
  const QMessageBox::StandardButton answer = QMessageBox::question(
      this, QStringLiteral("Unlock the set-up"),
      QStringLiteral("Unlock the set-up of %1?\n\nChanges take effect when locked again, and the "
                     "unlock is written to the results.")
          .arg(m_job->name),
      QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Yes)
    return;
  Log({{QStringLiteral("event"), QStringLiteral("unlock")}});
  SetLocked(false);
}

// Turns the fields into a job and takes it over if it differs from the present one. Returns true
// when the set-up is locked afterwards or there is no job; on false, the typed text stays and the
// set-up remains unlocked. It starts from the present job's object, so keys without a field here
// are carried over.
bool StationWindow::Lock() {
  if (m_locked || !m_job)
    return true;
  QJsonObject object = JobObject(*m_job);
  // An emptied field removes its key instead of storing empty text, so the job is checked as if
  // the file did not mention it.
  const auto put = [&object](const char* key, const QString& text) {
    const QString value = text.trimmed();
    if (value.isEmpty())
      object.remove(QLatin1String(key));
    else
      object.insert(QLatin1String(key), value);
  };
  put("image", imageEdit->text());
  put("base", baseEdit->text());
  put("baud", baudEdit->text());
  put("step-sleep", stepSleepEdit->text());
  put("format", formatEdit->text());
  // "COM3, COM4," gives COM3 and COM4: the empty part after the last comma is skipped, and the
  // blank before COM4 is trimmed off below.
  const QStringList ports = portsEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts);
  QJsonArray list;
  for (const QString& port : ports) list.append(port.trimmed());
  // Only the word by itself is stored as plain text; "all, COM3" goes in as a list of two names.
  if (ports.size() == 1 && ports.front().trimmed() == QLatin1String("all"))
    object.insert(QStringLiteral("ports"), QStringLiteral("all"));
  else
    object.insert(QStringLiteral("ports"), list);

  // Checked as a job file is, and compared as the file would hold it, so
  // that "115200" typed for the default is no change; an image file that
  // changed on disk is one.
  QString why;
  std::optional<StationJob> job = MakeJob(m_job->file, object, &why);
  if (!job) {
    QMessageBox::warning(this, QStringLiteral("Set-up"), why);
    return false;
  }
  const bool changed =
      JobObject(*job) != JobObject(*m_job) || job->image_sha256 != m_job->image_sha256;
  // An unchanged set-up can be locked while ports run, as the board and the log are then kept.
  if (changed && m_runner.Running()) {
    QMessageBox::warning(this, QStringLiteral("Set-up"),
                         QStringLiteral("Stop the station before changing its set-up."));
    return false;
  }
  if (changed)
    TakeJob(std::move(*job));
  // Written after TakeJob, so the entry goes to the log of the job now in force and holds that
  // job's set-up.
  Log({{QStringLiteral("event"), QStringLiteral("lock")},
       {QStringLiteral("changed"), changed},
       {QStringLiteral("setup"), JobObject(*m_job)}});
  SetLocked(true);
  ShowSetup();
  return true;
}

// Goes through Lock first, so only a set-up that passed the check reaches the file, and the window
// is locked afterwards even if writing fails.
void StationWindow::SaveJob() {
  if (!m_job || !Lock())
    return;
  QFile file(m_job->file);
  const QByteArray text = QJsonDocument(JobObject(*m_job)).toJson(QJsonDocument::Indented);
  // QFile buffers its writes, so a full disk may show only at the flush; without it here the error
  // would go unreported.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
      !file.flush())
    QMessageBox::warning(this, QStringLiteral("Save job"),
                         QStringLiteral("%1: %2").arg(m_job->file, file.errorString()));
}

void StationWindow::CopyReport() {
  if (!m_board || !m_job)
    return;
  QApplication::clipboard()->setText(m_board->Report(m_job->name, m_job->image, m_job->image_sha256,
                                                     QDateTime::currentDateTime()));
}

// This and the calls after it arrive on the window's thread, with the port's index in the job's
// list. The board must change before the tile is drawn, as RefreshTile reads from it.
void StationWindow::PortRunning(std::size_t port) {
  m_board->PortRunning(port);
  RefreshTile(port);
}

// The tile may go on showing PASS after this: the board decides whether waiting replaces the last
// state.
void StationWindow::Waiting(std::size_t port) {
  m_board->Waiting(port);
  RefreshTile(port);
}

void StationWindow::Flashing(std::size_t port, int percent) {
  m_board->Flashing(port, percent);
  RefreshTile(port);
}

// The one report that changes the counts, hence the header is redrawn too. The board is counted
// before its record is written, so a failing log does not lose it from the tally.
void StationWindow::Ended(std::size_t port, Outcome outcome, const QString& reason,
                          const QJsonObject& record, const QString& board_serial) {
  m_board->Ended(port, outcome, reason, QDateTime::currentDateTime(), board_serial);
  Log(record);
  RefreshTile(port);
  RefreshHeader();
}

void StationWindow::DeviceOpened(std::size_t port, const QString& device) {
  if (!m_board)
    return;
  m_board->DeviceOpened(port, device);
  RefreshTile(port);
}

void StationWindow::RemoveBoard(std::size_t port) {
  m_board->RemoveBoard(port);
  RefreshTile(port);
}

// Leaves the header alone, because the board counts no port error here; that figure rises only
// when a run ends with PortLost.
void StationWindow::Lost(std::size_t port, const QString& reason) {
  m_board->Lost(port, reason);
  RefreshTile(port);
}

void StationWindow::PortStopped(std::size_t port) {
  m_board->PortStopped(port);
  RefreshTile(port);
  bool any = false;
  // This port's flag was cleared just above, so nothing is found running exactly when it was the
  // last.
  for (const TileModel& tile : m_board->Tiles()) any = any || tile.running;
  if (!any) {
    // Has no effect after Stop or a close, which set the end time already; it matters when the
    // ports ended one by one.
    m_board->Finished(QDateTime::currentDateTime());
    Log({{QStringLiteral("event"), QStringLiteral("stop")}});
    // Each tile is also drawn by whether the station runs, so those that stopped earlier need
    // drawing again.
    for (std::size_t i = 0; i < m_board->Tiles().size(); ++i) RefreshTile(i);
  }
  RefreshHeader();
  // A close put off by closeEvent is made good here. It is queued so that the runner's call into
  // this method returns before the window closes.
  if (!any && m_closing)
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void StationWindow::RecordsNote(const QString& note) {
  Log({{QStringLiteral("event"), QStringLiteral("records")}, {QStringLiteral("message"), note}});
  ShowError(note);
}

void StationWindow::closeEvent(QCloseEvent* event) {
  // Each port ends between blocks and its result is written before the
  // window goes; a second close while they end changes nothing.
  if (m_runner.Running()) {
    // Keeps Start and Open job shut while the ports end, and tells PortStopped to close the window
    // after the last one.
    m_closing = true;
    m_runner.Stop(StationRunner::StopCause::WindowClosed);
    if (m_board)
      m_board->Finished(QDateTime::currentDateTime());
    // The window has to stay until then, as the ports' remaining reports are handled here.
    event->ignore();
    return;
  }
  event->accept();
}

// Does nothing without a board or for an index past the grid, whose tile count TakeJob takes from
// the board.
void StationWindow::RefreshTile(std::size_t port) {
  if (!m_board || port >= grid->Tiles().size())
    return;
  grid->Tiles()[port]->Show(m_board->Tiles().at(port), m_runner.Running());
}

// Works everything out anew from the job, the board and the runner, so it can be called at any
// time and in any order with the other updates.
void StationWindow::RefreshHeader() {
  const bool running = m_runner.Running();
  startButton->setEnabled(m_job.has_value() && !running && !m_closing);
  stopButton->setEnabled(running);
  copyButton->setEnabled(m_board != nullptr);
  unlockButton->setEnabled(m_job.has_value());
  openButton->setEnabled(!running && !m_closing);
  jobName->setText(m_job ? m_job->name : QStringLiteral("No job"));
  imageName->setText(
      m_job ? QStringLiteral("%1   SHA-256 %2").arg(m_job->image, m_job->image_sha256.left(16))
            : QStringLiteral("Start fwstation with a job file: fwstation JOB.fwjob"));
  if (!m_board) {
    for (QLabel* label : {done, failed, yield, perHour, elapsed})
      label->setText(QStringLiteral("-"));
    failures->clear();
    return;
  }
  // Taken once, so that the rate and the time since Start belong to the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  done->setText(QString::number(m_board->Done()));
  failed->setText(QString::number(m_board->Failed()));
  const std::optional<double> share = m_board->Yield();
  // 47 done and 3 failed read as "94.0 %"; before the first board there is no share, and a dash
  // stands instead of a misleading 0.
  yield->setText(share ? QString::number(*share, 'f', 1) + QStringLiteral(" %")
                       : QStringLiteral("-"));
  const std::optional<double> rate = m_board->PerHour(now);
  // Whole boards are enough at a glance: 50 boards in 5400 s show as 33 here and as 33.3 in the
  // report.
  perHour->setText(rate ? QString::number(*rate, 'f', 0) : QStringLiteral("-"));
  elapsed->setText(Elapsed(m_board->SecondsRunning(now)));
  QStringList lines;
  for (const FailureNote& note : m_board->Failures())
    lines << QStringLiteral("%1  %2  %3")
                 .arg(note.at.toString(QStringLiteral("HH:mm:ss")), note.port, note.reason);
  failures->setText(lines.isEmpty() ? QStringLiteral("none") : lines.join(QLatin1Char('\n')));
}

// Entries are dropped while no job is open, as there is no log yet. A failed write is not returned
// to the caller: it is shown in the header, and the runner is told to take no more boards.
void StationWindow::Log(QJsonObject entry) {
  if (!m_results)
    return;
  QString why;
  if (m_results->Write(std::move(entry), &why))
    return;
  // A board flashed now would leave no record of it: no port takes another.
  ShowError(QStringLiteral("Results cannot be written, no port takes another board: %1").arg(why));
  m_runner.ResultsLost();
}

// The text stays until another error replaces it or TakeJob hides it; stopping or starting the
// station does not clear it.
void StationWindow::ShowError(const QString& text) {
  error->setText(text);
  error->show();
}

}  // namespace fw::station_ui
