#include "cli/results_writer.h"

#include "cli/console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/state_folder.h"

namespace fw::cli {

using SteadyClock = std::chrono::steady_clock;

// Shared with the writer thread, which may outlive the writer object while
// it is blocked in a write nobody reads.
struct ResultsWriter::State {
  std::FILE* out = nullptr;
  QString keep_file;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  // The record in a write, not known to be out yet, and since when.
  std::optional<std::string> in_write;
  SteadyClock::time_point write_started;
  bool failed = false;
  int error = 0;
  bool finish = false;     // write what is queued, then end
  bool abandoned = false;  // Finish is over: write nothing more
  bool ended = false;      // the writer has returned

  void Write();
};

void ResultsWriter::State::Write() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return abandoned || finish || (!failed && !queue.empty()); });
    if (abandoned || failed || queue.empty()) {
      if (abandoned || finish) {
        ended = true;
        changed.notify_all();
        return;
      }
      continue;
    }
    in_write = std::move(queue.front());
    queue.pop_front();
    write_started = SteadyClock::now();
    const std::string record = *in_write;
    lock.unlock();
    // With SIGPIPE ignored, a reader gone gives EPIPE here, not the end.
    errno = 0;
    const bool ok = WriteText(out, record);
    const int write_errno = errno;
    lock.lock();
    if (abandoned) {
      // Finish has kept this record in the file already.
      ended = true;
      changed.notify_all();
      return;
    }
    if (!ok) {
      failed = true;
      error = write_errno != 0 ? write_errno : EIO;
      queue.push_front(std::move(*in_write));
    }
    in_write.reset();
    changed.notify_all();
  }
}

namespace {

// Appends `records` to `path`, its folder made; empty on success, else why not.
std::string Keep(const QString& path, const std::vector<std::string>& records) {
  if (!QDir().mkpath(QFileInfo(path).path()))
    return "cannot make the folder " + QFileInfo(path).path().toStdString();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return file.errorString().toStdString();
  for (const std::string& record : records) {
    if (file.write(record.data(), static_cast<qint64>(record.size())) !=
        static_cast<qint64>(record.size()))
      return file.errorString().toStdString();
  }
  if (!file.flush())
    return file.errorString().toStdString();
  return {};
}

}  // namespace

ResultsWriter::ResultsWriter(std::FILE* out, QString keep_file)
    : m_state(std::make_shared<State>()) {
  m_state->out = out;
  m_state->keep_file = std::move(keep_file);
  m_writer = std::thread([state = m_state] { state->Write(); });
}

ResultsWriter::~ResultsWriter() {
  // Whatever was posted and never finished is kept, not lost; a writer that
  // is blocked ends with the process.
  bool finished = false;
  {
    const std::lock_guard lock(m_state->mutex);
    finished = m_state->abandoned;
  }
  if (!finished)
    Finish(SteadyClock::now());
  // Ended means past its last use of the state: the join is prompt.
  if (WriterEnded())
    m_writer.join();
  else
    m_writer.detach();
}

void ResultsWriter::Post(std::string record) {
  {
    const std::lock_guard lock(m_state->mutex);
    if (!m_state->abandoned) {
      m_state->queue.push_back(std::move(record));
      m_state->changed.notify_all();
      return;
    }
  }
  // After the end (a second Ctrl-C racing the last runs): to the file.
  Keep(m_state->keep_file, {record});
}

bool ResultsWriter::Stalled() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->failed ||
         (m_state->in_write && SteadyClock::now() - m_state->write_started >= kStalledAfter);
}

bool ResultsWriter::Failed() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->failed;
}

bool ResultsWriter::WriterEnded() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->ended;
}

bool ResultsWriter::WaitWritten(SteadyClock::time_point deadline) {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  s.changed.wait_until(lock, deadline,
                       [&s] { return s.failed || (s.queue.empty() && !s.in_write); });
  return !s.failed && s.queue.empty() && !s.in_write;
}

ResultsWriter::Outcome ResultsWriter::Finish(SteadyClock::time_point deadline) {
  State& s = *m_state;
  Outcome outcome;
  std::vector<std::string> left;
  {
    std::unique_lock lock(s.mutex);
    s.finish = true;
    s.changed.notify_all();
    s.changed.wait_until(lock, deadline, [&s] { return s.ended || (s.failed && !s.in_write); });
    outcome.stalled = s.in_write.has_value();
    // The record in a blocked write may have reached the reader in part:
    // it is kept whole.
    if (s.in_write)
      left.push_back(*s.in_write);
    left.insert(left.end(), s.queue.begin(), s.queue.end());
    s.queue.clear();
    s.abandoned = true;
    if (s.failed)
      outcome.write_error = std::strerror(s.error);
    s.changed.notify_all();
  }
  outcome.unwritten = static_cast<int>(left.size());
  if (left.empty())
    return outcome;
  outcome.keep_error = Keep(s.keep_file, left);
  if (outcome.keep_error.empty())
    outcome.kept_in = s.keep_file;
  else
    outcome.records = std::move(left);
  return outcome;
}

QString KeptResultsFile() {
  return StateFolder() + QStringLiteral("/results-%1-%2.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral(
                                      "yyyyMMdd-HHmmss")))
                             .arg(QCoreApplication::applicationPid());
}

}  // namespace fw::cli
