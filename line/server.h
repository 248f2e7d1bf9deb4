#pragma once

// fwline's HTTP side: the page and its files from the program's own
// resources, the login, and the JSON API /api/v1/... over one records
// connection, made again when the database went away.
//
// Connections are read and written by a pool of threads (cpp-httplib's),
// so that a slow or idle client holds only its own; every request is then
// answered on one thread of this server's, which alone opens and uses the
// records connection (Qt SQL's connections belong to the thread that
// opened them) and the login sessions.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "line/access.h"
#include "records/database.h"
#include "records/target.h"

namespace fw::line {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
  QByteArray method;  // "GET", "HEAD", "POST" ...
  QByteArray target;  // the path and query as sent: "/api/v1/summary?range=8h"
  Headers headers;
  QByteArray body;
};

struct Answer {
  int status = 200;
  QByteArray mime;
  QByteArray body;
  Headers headers;
};

// One thread that runs what it is given in turn; what it is given last
// runs before it ends.
class TaskThread {
 public:
  TaskThread();
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Runs `task` on the thread and waits for it.
  void Run(const std::function<void()>& task);

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_ending = false;
  // A QThread, as it owns the records connection: Qt's cleanup of a thread
  // it did not start, at that thread's end, is not safe on Windows.
  std::unique_ptr<QThread> m_thread;
};

class Server {
 public:
  Server(records::Target target, std::optional<QByteArray> token);
  ~Server();

  // Takes the address; the port listened on (the one given, or the one
  // the system chose for 0), 0 when the address cannot be had.
  quint16 Listen(const QString& address, quint16 port);
  // Serves until Stop(); false if it could not.
  bool Serve();
  // From any thread: the server stops taking connections, answers those
  // it is answering, and Serve() returns.
  void Stop();

  // The answer to one request, on the answering thread only.
  Answer Handle(const Request& request);

 private:
  Answer Page(const Request& request, const QString& resource, const QByteArray& mime, bool open);
  Answer Login(const Request& request);
  Answer Api(const Request& request, const QString& query, const QString& what);
  // The records connection, opened on first use and after a failure.
  records::Connection& Db();

  struct Http;
  // Stop() before Serve() has begun to listen must not be lost.
  std::atomic<bool> m_stop_asked{false};
  std::atomic<bool> m_serving{false};
  std::atomic<bool> m_served{false};
  records::Target m_target;
  Access m_access;
  std::optional<records::Connection> m_db;
  std::unique_ptr<Http> m_http;
  // Last, so that it ends first: the connection is closed on its thread.
  std::unique_ptr<TaskThread> m_answering;
};

// Headers every answer carries: nothing from elsewhere runs in the page,
// and nothing frames it.
void Harden(Answer& answer);

}  // namespace fw::line
