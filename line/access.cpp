/*
 * Reads the listen address and the token, and decides from a request's headers whether it may
 * pass. ParseListen and IsLoopback both rest on AddressOf, which brings addresses into one normal
 * form. Access::Check takes one of two paths: without a token it looks at the Host header alone,
 * with one it accepts the bearer token or a cookie value that Sessions::Open gave out earlier.
 * Sessions live in memory only, so they end with the object that holds them.
 */
#include "line/access.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace fw::line {

std::optional<Listen> ParseListen(const QString& text, QString* error) {
  // The host part may hold a colon only inside brackets, so the port's colon is never in doubt.
  static const QRegularExpression form(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[^:\\[\\]]+):([0-9]{1,5})$"));
  const QRegularExpressionMatch m = form.match(text);
  const auto fail = [&] {
    *error = QStringLiteral("--listen '%1' is not HOST:PORT (127.0.0.1:8080, [::1]:8080, "
                            "0.0.0.0:8080)")
                 .arg(text);
    return std::nullopt;
  };
  if (!m.hasMatch())
    return fail();
  const uint port = m.captured(2).toUInt();
  // Five digits reach 99999, and the cast to quint16 would turn 65536 into 0, which means any free
  // port.
  if (port > 65535)
    return fail();
  QString host = m.captured(1);
  if (host.startsWith(QLatin1Char('[')))
    host = host.mid(1, host.size() - 2);
  Listen listen;
  listen.port = static_cast<quint16>(port);
  // Handled here because AddressOf refuses names.
  if (host == QLatin1String("localhost")) {
    listen.address = QStringLiteral("127.0.0.1");
    return listen;
  }
  const std::optional<QString> address = AddressOf(host);
  if (!address)
    return fail();
  listen.address = *address;
  return listen;
}

std::optional<QString> AddressOf(const QString& text) {
  static const QRegularExpression ipv4(
      QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
  const QRegularExpressionMatch m = ipv4.match(text);
  if (m.hasMatch()) {
    QStringList parts;
    for (int i = 1; i <= 4; ++i) {
      const uint part = m.captured(i).toUInt();
      if (part > 255)
        return std::nullopt;
      parts << QString::number(part);
    }
    return parts.join(QLatin1Char('.'));
  }
  if (!text.contains(QLatin1Char(':')))
    return std::nullopt;
  // QUrl checks an IPv6 literal and gives it in its normal form.
  const QUrl url(QStringLiteral("http://[%1]/").arg(text), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    return std::nullopt;
  return url.host();
}

bool IsLoopback(const QString& address) {
  // The prefix alone would also match a name such as "127.example", so the whole text must be an
  // address too.
  if (address.startsWith(QLatin1String("127.")) ||
      address.startsWith(QLatin1String("::ffff:127."), Qt::CaseInsensitive))
    return AddressOf(address).has_value();
  return address == QLatin1String("::1");
}

std::optional<QByteArray> ReadToken(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("--token-file %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  const QByteArray token = file.readLine(4096).trimmed();
  if (token.size() < kMinTokenLength) {
    *error = QStringLiteral("--token-file %1: the token on its first line has %2 characters; "
                            "it needs at least %3")
                 .arg(path)
                 .arg(token.size())
                 .arg(kMinTokenLength);
    return std::nullopt;
  }
  return token;
}

bool SameSecret(const QByteArray& a, const QByteArray& b) {
  const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
  const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
  unsigned char differ = 0;
  // Both hashes are 32 bytes whatever the input lengths, so one index serves both. Differences are
  // gathered without leaving the loop early.
  for (qsizetype i = 0; i < ha.size(); ++i)
    differ |= static_cast<unsigned char>(ha[i] ^ hb[i]);
  return differ == 0;
}

QByteArray CookieValue(const QByteArray& header, const QByteArray& name) {
  for (const QByteArray& part : header.split(';')) {
    const QByteArray pair = part.trimmed();
    const qsizetype eq = pair.indexOf('=');
    // Split at the first '=', so a value may contain more of them. With a repeated name the first
    // cookie wins.
    if (eq > 0 && pair.left(eq) == name)
      return pair.mid(eq + 1);
  }
  return {};
}

QByteArray Sessions::Open() {
  // 8 words of 32 bits are 256 random bits, 64 characters in hex.
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  const QByteArray value =
      QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
  m_order.push_back(value);
  m_values.insert(value);
  // New values go in at the back, so the front is the oldest: the 257th login ends the first
  // session.
  while (m_order.size() > static_cast<std::size_t>(kMaxSessions)) {
    m_values.remove(m_order.front());
    m_order.pop_front();
  }
  return value;
}

bool Sessions::Has(const QByteArray& value) const {
  bool found = false;
  // Goes through all sessions even after a match, so the time does not tell which one matched.
  for (const QByteArray& known : m_order) found |= SameSecret(known, value);
  return !value.isEmpty() && found;
}

QByteArray Header(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0)
      return value;
  return {};
}

Access::Verdict Access::Check(const QList<QPair<QByteArray, QByteArray>>& headers) const {
  if (!token) {
    QByteArray host = Header(headers, "Host").trimmed();
    // "127.0.0.1:8080", "[::1]:8080", "localhost:8080"
    if (host.startsWith('[')) {
      host = host.mid(1, host.indexOf(']') - 1);
    } else if (host.count(':') == 1) {
      // Exactly one colon means a port follows; an IPv6 address without brackets has more and
      // stays whole.
      host = host.left(host.indexOf(':'));
    }
    if (host == "localhost")
      return Verdict::Pass;
    // Other names, and a missing Host, give no address and end as WrongHost.
    const std::optional<QString> address = AddressOf(QString::fromLatin1(host));
    return address && IsLoopback(*address) ? Verdict::Pass : Verdict::WrongHost;
  }
  const QByteArray authorization = Header(headers, "Authorization").trimmed();
  if (authorization.startsWith("Bearer ") && SameSecret(authorization.mid(7).trimmed(), *token))
    return Verdict::Pass;
  // A missing cookie gives an empty value, which Has refuses.
  if (sessions.Has(CookieValue(Header(headers, "Cookie"), kSessionCookie)))
    return Verdict::Pass;
  return Verdict::NoToken;
}

}  // namespace fw::line
