#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "station_ui/job_file.h"
#include "station_ui/results_log.h"
#include "station_ui/station_board.h"
#include "station_ui/station_runner.h"
#include "station_ui/tile_grid.h"

namespace fw::station_ui {

// The station window: the job and the tally above, the locked set-up, and
// a tile per port. It shows what the station's ports report and writes
// their results; the ports themselves run in the station library.
class StationWindow : public QWidget, public StationSink {
  Q_OBJECT

 public:
  // `runner` must outlive the window.
  explicit StationWindow(StationRunner& runner, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Opens the job file, locked. On an error the window keeps what it had
  // and shows the error; false then.
  bool OpenJob(const QString& path);
  const std::optional<StationJob>& Job() const { return m_job; }
  const StationBoard* Board() const { return m_board.get(); }
  bool Locked() const { return m_locked; }
  // What the window says is wrong, empty when nothing is.
  QString ErrorText() const { return error->isHidden() ? QString() : error->text(); }

  void Start();
  void Stop();
  void Unlock();
  // Takes the edited set-up as the job; false, with a box, when it is not one.
  bool Lock();
  void CopyReport();

  // StationSink
  void PortRunning(std::size_t port) override;
  void Waiting(std::size_t port) override;
  void Flashing(std::size_t port, int percent) override;
  void Ended(std::size_t port, Outcome outcome, const QString& reason, const QJsonObject& record,
             const QString& board_serial) override;
  void RemoveBoard(std::size_t port) override;
  void Lost(std::size_t port, const QString& reason) override;
  void PortStopped(std::size_t port) override;
  void DeviceOpened(std::size_t port, const QString& device) override;
  void RecordsNote(const QString& note) override;

  // How Start asks the operator's name when the job wants it asked
  // ("operator": true): the name, or nothing when the operator cancels.
  // A box by default; tests answer it themselves.
  std::function<std::optional<QString>()> ask_operator;

  // The header.
  QLabel* jobName;
  QLabel* imageName;
  QLabel* error;
  QLabel* done;
  QLabel* failed;
  QLabel* yield;
  QLabel* perHour;
  QLabel* elapsed;
  QLabel* failures;
  QPushButton* startButton;
  QPushButton* stopButton;
  QPushButton* copyButton;
  // The set-up, read-only until unlocked.
  QGroupBox* setup;
  QLineEdit* imageEdit;
  QLineEdit* baseEdit;
  QLineEdit* portsEdit;
  QLineEdit* baudEdit;
  QLineEdit* stepSleepEdit;
  QLineEdit* formatEdit;
  QPushButton* unlockButton;
  QPushButton* saveButton;
  QPushButton* openButton;
  TileGrid* grid;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void TakeJob(StationJob job);
  void ShowSetup();
  void SetLocked(bool locked);
  void RefreshTile(std::size_t port);
  void RefreshHeader();
  void Log(QJsonObject entry);
  void SaveJob();
  void ShowError(const QString& text);

  StationRunner& m_runner;
  std::optional<StationJob> m_job;
  std::unique_ptr<StationBoard> m_board;
  std::unique_ptr<ResultsLog> m_results;
  bool m_locked = true;
  bool m_closing = false;
  QString m_last_operator;  // offered again at the next Start
  QTimer m_clock;
};

}  // namespace fw::station_ui
