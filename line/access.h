#pragma once

// Who may see the page: where fwline listens, and the token every request
// needs once it listens beyond loopback. Pure but for the random session
// values.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <deque>
#include <optional>

namespace fw::line {

struct Listen {
  // An address as the system's resolver takes it: "127.0.0.1", "::1",
  // "0.0.0.0", "::" (never a name).
  QString address;
  quint16 port = 0;
};

// "HOST:PORT" with HOST an IPv4 address, "[IPv6]" or "localhost"; PORT
// 0 to 65535 (0: any free port, said on stdout). Nothing and `error` for
// anything else.
std::optional<Listen> ParseListen(const QString& text, QString* error);

// 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool IsLoopback(const QString& address);

// An IPv4 address in four decimal parts, or an IPv6 address, in its
// normal form; nothing for anything else (names included).
std::optional<QString> AddressOf(const QString& text);

// The token's file: its first line, trimmed; at least kMinTokenLength
// characters, so that guessing it over the network is hopeless.
inline constexpr int kMinTokenLength = 16;
std::optional<QByteArray> ReadToken(const QString& path, QString* error);

// Equal in a time that does not depend on where they differ: both sides
// hashed, then every byte compared.
bool SameSecret(const QByteArray& a, const QByteArray& b);

// The value of one cookie in a Cookie header, empty when absent.
QByteArray CookieValue(const QByteArray& header, const QByteArray& name);

// The page's sessions: a login with the token gives a random value that
// the browser sends back as a cookie (HttpOnly, SameSite=Strict). Only
// the newest kMaxSessions are kept.
class Sessions {
 public:
  static constexpr int kMaxSessions = 256;
  QByteArray Open();
  bool Has(const QByteArray& value) const;

 private:
  std::deque<QByteArray> m_order;
  QSet<QByteArray> m_values;
};

inline constexpr const char* kSessionCookie = "fwline_session";

// Whether a request with these headers may pass: with a token, its bearer
// header or a session cookie; without one, any request whose Host names
// loopback (so that a page elsewhere cannot reach it through a name of its
// own that points here).
struct Access {
  std::optional<QByteArray> token;
  Sessions sessions;

  enum class Verdict { Pass, NoToken, WrongHost };
  Verdict Check(const QList<QPair<QByteArray, QByteArray>>& headers) const;
};

// A header's value, its name in any case; empty when absent.
QByteArray Header(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name);

}  // namespace fw::line
