/*
 * Answers HTTP requests for the page and the API with cpp-httplib underneath. The library's
 * threads copy a request into plain Qt types and hand it to one answering thread, which checks
 * access, reads the records and builds the answer, while the connection thread waits and then
 * copies it back. This is because a Qt SQL connection may be used only in the thread that made it,
 * so m_db is touched by that thread alone. The connection is made on first need and dropped after
 * a database error. Listen() must succeed before Serve(), which blocks until Stop().
 */
#include "line/server.h"

#include <httplib.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <exception>
#include <thread>

#include "line/figures.h"
#include "line/system.h"
#include "line/view.h"

namespace fw::line {

namespace {

// A plain enum, so that its values convert to the int that Answer and Error() take.
enum Status {
  kOk = 200,
  kSeeOther = 303,
  kBadRequest = 400,
  kUnauthorized = 401,
  kForbidden = 403,
  kNotFound = 404,
  kMethodNotAllowed = 405,
  kServiceUnavailable = 503,
  kInternalServerError = 500,
};

// Bound on the server's side, so that a stalled server holds a request
// for seconds, not for ever (ms).
constexpr int kStatementTimeoutMs = 5000;
// Threads that read and write connections: a browser opens a few, and an
// idle one holds its thread until its keep-alive ends.
constexpr int kConnectionThreads = 8;
// An idle connection is closed after this (s); the page asks every second,
// so its connection stays, and stopping waits for no longer.
constexpr time_t kKeepAliveS = 2;
// A request slower than this to arrive is dropped (s).
constexpr time_t kReadTimeoutS = 5;
// No request here needs a body larger than a login form (bytes).
constexpr size_t kMaxBody = 64 * 1024;

QPair<QByteArray, QByteArray> Named(const char* name, const QByteArray& value) {
  return {QByteArray(name), value};
}

// Not to be stored by browser or proxy, since the figures change from one request to the next.
Answer Json(const QJsonObject& body, int status = kOk) {
  Answer answer{status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact), {}};
  Harden(answer);
  answer.headers.append(Named("Cache-Control", "no-store"));
  return answer;
}

// Goes through Json(), so that an error carries the same protective headers and is not cached
// either.
Answer Error(int status, const QString& text) {
  QJsonObject body;
  body.insert(QStringLiteral("error"), text);
  return Json(body, status);
}

// Reads from the resources built into the program. A name that is not there gives an empty array,
// not an error.
QByteArray Resource(const QString& name) {
  QFile file(QStringLiteral(":/fwline/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString WrongHostText() {
  return QStringLiteral("fwline answers only to a loopback name (127.0.0.1, localhost) "
                        "without --token-file");
}

}  // namespace

// To be called once per answer, as it appends and does not replace. The policy allows scripts and
// styles from this server's own files only, so an inline script or style added to a page would be
// blocked by the browser.
void Harden(Answer& answer) {
  answer.headers.append(Named("Content-Security-Policy",
                              "default-src 'none'; script-src 'self'; style-src 'self'; "
                              "connect-src 'self'; img-src 'self'; form-action 'self'; "
                              "frame-ancestors 'none'; base-uri 'none'"));
  answer.headers.append(Named("X-Content-Type-Options", "nosniff"));
  answer.headers.append(Named("Referrer-Policy", "no-referrer"));
}

// Runs queued tasks one after another, in the order they came, on a single thread that lasts as
// long as the object.
TaskThread::TaskThread() {
  m_thread.reset(QThread::create([this] {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_ending || !m_tasks.empty(); });
      // Woken with nothing queued means the end. Tasks still waiting are run first, so that no
      // caller of Run() is left blocked.
      if (m_tasks.empty())
        return;
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      // Released while the task runs, so that other threads can queue theirs in the meantime.
      lock.unlock();
      task();
      lock.lock();
    }
  }));
  m_thread->start();
}

TaskThread::~TaskThread() {
  {
    // Set under the lock, so that the thread cannot miss it between testing the condition and
    // falling asleep.
    std::lock_guard lock(m_mutex);
    m_ending = true;
  }
  m_wake.notify_all();
  m_thread->wait();
}

// Returns when the task has run, which is why the task may refer to the caller's locals. It must
// not throw, as nothing on the thread would catch it, and must not call Run() itself: it would
// wait for its own thread.
void TaskThread::Run(const std::function<void()>& task) {
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back([&] {
      task();
      // Held during the notification too: the waiting caller owns done_wake on its stack, and
      // cannot return and destroy it before this lock is released.
      std::lock_guard done_lock(done_mutex);
      done = true;
      done_wake.notify_all();
    });
  }
  m_wake.notify_all();
  std::unique_lock done_lock(done_mutex);
  // The task may have finished before this line; testing done first keeps the wait from lasting
  // for ever.
  done_wake.wait(done_lock, [&] { return done; });
}

// Defined here, so that the class needs no more than the name of this type and not the library's
// header.
struct Server::Http {
  httplib::Server server;
};

// Sets everything up but opens no socket; the answering thread is already running.
Server::Server(records::Target target, std::optional<QByteArray> token)
    : m_target(std::move(target)),
      m_http(std::make_unique<Http>()),
      m_answering(std::make_unique<TaskThread>()) {
  m_access.token = std::move(token);
  httplib::Server& http = m_http->server;
  // The library deletes the pool itself. Eight connections can be served at once, yet their
  // requests are answered one by one on the answering thread.
  http.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  http.set_socket_options([](socket_t socket) {
    ListenSocketOptions(static_cast<std::uintptr_t>(socket));
  });
  http.set_keep_alive_timeout(kKeepAliveS);
  http.set_read_timeout(kReadTimeoutS);
  http.set_payload_max_length(kMaxBody);
  // Every path of every method comes here, so that routes, their methods
  // and the missing page are this server's own answers.
  const auto serve = [this](const httplib::Request& from, httplib::Response& to) {
    // A copy in Qt's types, so that the handlers below know nothing of the library.
    Request request;
    request.method = QByteArray::fromStdString(from.method);
    request.target = QByteArray::fromStdString(from.target);
    for (const auto& [name, value] : from.headers)
      request.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    request.body = QByteArray::fromStdString(from.body);
    Answer answer;
    // Run() returns only when answer is complete, so this thread can read it without a lock of its
    // own.
    m_answering->Run([&] {
      // Caught inside the task, since an exception leaving it would end the process. Api() already
      // handles database errors; this is for the rest.
      try {
        answer = Handle(request);
      } catch (const std::exception& e) {
        answer = Error(kInternalServerError, QString::fromUtf8(e.what()));
      }
    });
    to.status = answer.status;
    for (const auto& [name, value] : answer.headers)
      to.set_header(name.toStdString(), value.toStdString());
    to.set_content(answer.body.toStdString(), answer.mime.toStdString());
  };
  // Matches every path. The library passes HEAD requests to the Get handler, and Page() accepts
  // them.
  const std::string any = ".*";
  http.Get(any, serve);
  http.Post(any, serve);
  http.Put(any, serve);
  http.Patch(any, serve);
  http.Delete(any, serve);
  http.Options(any, serve);
}

Server::~Server() {
  // First no more requests, then the connection; the answering thread must still be running for
  // the line after this one.
  Stop();
  // The connection belongs to the answering thread: closed there.
  m_answering->Run([this] { m_db.reset(); });
}

// Binds without accepting yet. Port 0 lets the system choose one; the result is the port bound, or
// 0 when that failed.
quint16 Server::Listen(const QString& address, quint16 port) {
  const std::string host = address.toStdString();
  if (port == 0) {
    const int chosen = m_http->server.bind_to_any_port(host);
    return chosen > 0 && chosen <= 65535 ? static_cast<quint16>(chosen) : 0;
  }
  return m_http->server.bind_to_port(host, port) ? port : 0;
}

// m_serving is set before m_stop_asked is read, and Stop() does the two in the opposite order. So
// either this sees the request and returns, or Stop() sees that serving has begun and waits for
// it.
bool Server::Serve() {
  m_serving = true;
  if (m_stop_asked)
    return true;
  const bool served = m_http->server.listen_after_bind();
  // Ends the wait in Stop() when listening has failed at once and is_running() would not become
  // true.
  m_served = true;
  return served;
}

void Server::Stop() {
  // Once: the library's stop must not run twice while it is ending.
  if (m_stop_asked.exchange(true))
    return;
  // Asked just as Serve() begins: it is listening within moments, and only
  // a listening server can be stopped (10 ms steps, 2 s at most).
  for (int i = 0; i < 200 && m_serving && !m_served && !m_http->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m_http->server.stop();
}

// To be called on the answering thread only, which will own the connection. It is kept from
// request to request until Api() drops it.
records::Connection& Server::Db() {
  if (!m_db) {
    if (m_target.kind == records::Target::Kind::Sqlite) {
      m_db.emplace(records::Connection::SqliteReader(m_target.sqlite_path));
    } else {
      // The target's URL brings the connect timeout and the keepalives.
      m_db.emplace(records::Connection::Postgres(m_target.pg));
      // Settings of the session, so they are made once for each new connection. If one of them
      // fails, the error reaches Api(), which drops the connection, and the next request starts
      // over.
      m_db->Exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs));
      m_db->Exec(QStringLiteral("SET default_transaction_read_only = on"));
    }
  }
  return *m_db;
}

// Paths are compared whole and decoded, so /login/ is not /login. The query stays encoded for
// QUrlQuery to split: decoded here, a %26 within a value would become a separator.
Answer Server::Handle(const Request& request) {
  const QUrl url = QUrl::fromEncoded(request.target);
  const QString path = url.path(QUrl::FullyDecoded);
  const QString query = url.query(QUrl::FullyEncoded);
  if (path == QLatin1String("/"))
    return Page(request, QStringLiteral("index.html"), "text/html; charset=utf-8", false);
  if (path == QLatin1String("/app.js"))
    return Page(request, QStringLiteral("app.js"), "text/javascript; charset=utf-8", false);
  if (path == QLatin1String("/style.css"))
    return Page(request, QStringLiteral("style.css"), "text/css; charset=utf-8", true);
  if (path == QLatin1String("/login"))
    return Login(request);
  if (path == QLatin1String("/api/v1/summary"))
    return Api(request, query, QStringLiteral("summary"));
  if (path == QLatin1String("/api/v1/live"))
    return Api(request, query, QStringLiteral("live"));
  if (path == QLatin1String("/api/v1/details"))
    return Api(request, query, QStringLiteral("details"));
  if (path == QLatin1String("/api/v1/boards.csv"))
    return Api(request, query, QStringLiteral("csv"));
  return Error(kNotFound, QStringLiteral("no such page: %1").arg(url.path(QUrl::FullyEncoded)));
}

// The host is checked even for an open resource; open lifts only the need for a token.
Answer Server::Page(const Request& request, const QString& resource, const QByteArray& mime,
                    bool open) {
  if (request.method != "GET" && request.method != "HEAD")
    return Error(kMethodNotAllowed, QStringLiteral("only GET here"));
  const Access::Verdict verdict = m_access.Check(request.headers);
  if (verdict == Access::Verdict::WrongHost)
    return Error(kForbidden, WrongHostText());
  if (verdict == Access::Verdict::NoToken && !open) {
    // A browser is sent to the form, whereas Api() answers 401, which a program can make more of
    // than a redirect.
    Answer answer{kSeeOther, "text/plain", "log in first\n", {Named("Location", "/login")}};
    Harden(answer);
    return answer;
  }
  Answer answer{kOk, mime, Resource(resource), {}};
  Harden(answer);
  // The browser may keep a copy but must ask before using it, so a newer version of the program
  // shows its own page.
  answer.headers.append(Named("Cache-Control", "no-cache"));
  return answer;
}

Answer Server::Login(const Request& request) {
  if (request.method == "POST") {
    QByteArray body = request.body;
    // In form data a plus stands for a space, and QUrlQuery does not convert it. It must be done
    // before decoding: a+b%2Bc becomes "a b+c", and the plus sent as %2B survives.
    body.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(body));
    const QByteArray given =
        form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8().trimmed();
    // Without a configured token nothing matches, and a POST ends in the 401 below.
    if (m_access.token && SameSecret(given, *m_access.token)) {
      Answer answer{kSeeOther, "text/plain", "logged in\n", {Named("Location", "/")}};
      // The cookie carries a session's value, not the token. HttpOnly keeps it from scripts,
      // SameSite=Strict from requests that other sites start, and without an expiry it lasts as
      // long as the browser's session.
      answer.headers.append(Named("Set-Cookie", QByteArray(kSessionCookie) + "=" +
                                               m_access.sessions.Open() +
                                               "; Path=/; HttpOnly; SameSite=Strict"));
      Harden(answer);
      return answer;
    }
    // The same form again, now saying why, so that a mistyped token is not
    // mistaken for a page that did not react.
    QByteArray page = Resource(QStringLiteral("login.html"));
    // Depends on this exact text in login.html: if the attributes there change, nothing is
    // replaced and the message stays hidden.
    page.replace("role=\"alert\" hidden>", "role=\"alert\">");
    Answer answer{kUnauthorized, "text/html; charset=utf-8", page, {}};
    Harden(answer);
    return answer;
  }
  return Page(request, QStringLiteral("login.html"), "text/html; charset=utf-8", true);
}

// Method, access and view are checked in this order before the database is touched, so a refused
// request costs no connection.
Answer Server::Api(const Request& request, const QString& query, const QString& what) {
  if (request.method != "GET")
    return Error(kMethodNotAllowed, QStringLiteral("the API is read-only: only GET"));
  switch (m_access.Check(request.headers)) {
    case Access::Verdict::Pass:
      break;
    case Access::Verdict::WrongHost:
      return Error(kForbidden, WrongHostText());
    case Access::Verdict::NoToken: {
      Answer answer = Error(
          kUnauthorized,
          QStringLiteral("this page needs its token: an Authorization: Bearer header, or log in "
                         "at /login"));
      // HTTP requires a 401 to name the scheme that would be accepted.
      answer.headers.append(Named("WWW-Authenticate", "Bearer"));
      return answer;
    }
  }
  // Taken once, so that the view's bounds and the ages and spans in the answer refer to the same
  // moment.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QString error;
  const std::optional<View> view = ParseView(QUrlQuery(query), now, &error);
  if (!view)
    return Error(kBadRequest, error);
  try {
    records::Connection& db = Db();
    // A database without the tables is an expected state, told apart here before a query would
    // fail on it.
    if (db.SchemaVersion() == 0)
      return Error(kServiceUnavailable,
                   QStringLiteral("%1 holds no fwflash records yet").arg(db.Name()));
    if (what == QLatin1String("summary"))
      return Json(Summary(db, *view));
    // Only the station is used from the view, but the rest of the query must still be valid to get
    // here.
    if (what == QLatin1String("live"))
      return Json(Live(db, now, view->station));
    if (what == QLatin1String("details"))
      return Json(Details(db, *view, now));
    // What is left is the CSV, the last of the four names that Handle() passes; a new one needs
    // its own test above.
    Answer answer{kOk, "text/csv; charset=utf-8", BoardsCsv(db, *view), {}};
    Harden(answer);
    // Makes a browser save the answer under this name and not show it.
    answer.headers.append(Named("Content-Disposition", "attachment; filename=\"boards.csv\""));
    answer.headers.append(Named("Cache-Control", "no-store"));
    return answer;
  } catch (const records::DbError& e) {
    // Made again on the next request: the page asks every second, and so
    // recovers by itself when the database is back.
    m_db.reset();
    // The db reference above is no longer valid after the reset, so the text comes from the
    // exception alone.
    return Error(kServiceUnavailable,
                 QStringLiteral("records server not answering: %1").arg(e.text));
  }
}

}  // namespace fw::line
