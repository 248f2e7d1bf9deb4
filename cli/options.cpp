#include "cli/options.h"

#include <QCommandLineParser>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/text/nearest_name.h"
#include "station/port_targets.h"

namespace fw::cli {

namespace {

// Compared exactly, so "ALL" is not this word and goes on as an ordinary port argument.
const QString kAllPorts = QStringLiteral("all");

Parsed Usage(const QString& text) {
  Parsed parsed;
  parsed.action = Parsed::Action::Usage;
  parsed.usage_error = text;
  return parsed;
}

QString Dashed(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "unknown option --prot: did you mean --port?" (platform::NearestName).
QString UnknownOption(const QString& given, const QStringList& known) {
  const QString text = QStringLiteral("unknown option ") + Dashed(given);
  std::vector<std::string> names;
  for (const QString& name : known) names.push_back(name.toStdString());
  const std::string best = platform::NearestName(given.toStdString(), names);
  if (best.empty())
    return text;
  return text + QStringLiteral(": did you mean ") + Dashed(QString::fromStdString(best)) +
         QLatin1Char('?');
}

// --record takes its URL only when one follows (sqlite:..., postgresql://...);
// alone it means the default file. QCommandLineParser knows no optional
// values, so the URL is joined to it here: "--record=URL" or "--record=".
QStringList JoinRecordUrl(const QStringList& arguments) {
  QStringList joined;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // The single-dash spelling is matched too because the parser accepts long names with one dash.
    // An argument already written as "--record=URL" is passed through untouched.
    if (arg != QLatin1String("--record") && arg != QLatin1String("-record")) {
      joined << arg;
      continue;
    }
    // As last argument --record has nothing after it; the empty string then matches no scheme and
    // the default file is meant.
    const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
    if (next.startsWith(QLatin1String("sqlite:")) ||
        next.startsWith(QLatin1String("postgresql://")) ||
        next.startsWith(QLatin1String("postgres://"))) {
      joined << QStringLiteral("--record=") + next;
      // Steps over the URL just joined, which would otherwise turn up again as an image.
      ++i;
    } else {
      // The "=" with nothing behind it matters: after a bare "--record" the parser would take the
      // next argument as the value, so in "--record fw.bin" the image would be lost.
      joined << QStringLiteral("--record=");
    }
  }
  return joined;
}

}  // namespace

Parsed ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption port_option(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
  const QCommandLineOption list_option(QStringLiteral("list"));
  const QCommandLineOption trace_option(QStringLiteral("trace"));
  const QCommandLineOption json_option(QStringLiteral("json"));
  const QCommandLineOption loop_option(QStringLiteral("loop"));
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version_option(
      QStringList{QStringLiteral("V"), QStringLiteral("version")});
  QList<QCommandLineOption> all_options{port_option, list_option,  trace_option,  json_option,
                                        loop_option, help_option, version_option};
  // The line's settings, the same table a station job's keys come from.
  std::vector<std::pair<const station::LineOption*, QCommandLineOption>> line_options;
  for (const station::LineOption& line : station::LineOptions()) {
    const QString name = QString::fromLatin1(line.name);
    QCommandLineOption option =
        line.kind == station::LineOption::Kind::Switch
            ? QCommandLineOption(name)
            : QCommandLineOption(name, QString(), QString::fromLatin1(line.value_name));
    line_options.emplace_back(&line, option);
    all_options << option;
  }
  parser.addOptions(all_options);
  parser.addPositionalArgument(QStringLiteral("IMAGE"), QString());
  // "fwflash /?" asks for the help, as Windows' own programs take it.
  QStringList args = arguments;
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("/?"))
      args[i] = QStringLiteral("--help");
  }
  if (!parser.parse(JoinRecordUrl(args))) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
      QStringList known;
      for (const QCommandLineOption& option : all_options) known << option.names();
      return Usage(UnknownOption(unknown.front(), known));
    }
    return Usage(parser.errorText());
  }

  Parsed parsed;
  if (parser.isSet(help_option)) {
    parsed.action = Parsed::Action::Help;
    return parsed;
  }
  if (parser.isSet(version_option)) {
    parsed.action = Parsed::Action::Version;
    return parsed;
  }
  const QStringList images = parser.positionalArguments();
  if (parser.isSet(list_option)) {
    if (parser.isSet(port_option) || !images.isEmpty())
      return Usage(QStringLiteral("--list takes no port and no image"));
    parsed.action = Parsed::Action::List;
    return parsed;
  }

  if (!parser.isSet(port_option))
    return Usage(QStringLiteral("no --port given"));
  for (const QString& port : parser.values(port_option)) {
    if (port.isEmpty())
      return Usage(QStringLiteral("--port needs a port"));
    if (port == kAllPorts) {
      const QStringList all = station::AllPorts();
      parsed.port_args << all;
      parsed.from_all << all;
      continue;
    }
    parsed.port_args << port;
  }
  if (images.isEmpty())
    return Usage(QStringLiteral("no image given"));
  if (images.size() > 1)
    return Usage(QStringLiteral("more than one image given"));

  FlashOptions& options = parsed.flash;
  options.image = images.front();
  options.trace = parser.isSet(trace_option);
  options.json = parser.isSet(json_option);
  options.loop = parser.isSet(loop_option);
  station::GivenSettings given;
  for (const auto& [line, option] : line_options) {
    if (parser.isSet(option))
      given.insert(QString::fromLatin1(line->name),
                   line->kind == station::LineOption::Kind::Switch ? QString()
                                                                   : parser.value(option));
  }
  if (const std::optional<QString> error = station::ApplyLineSettings(given, options))
    return Usage(*error);
  if (parser.values(port_option).contains(kAllPorts) && parsed.port_args.isEmpty())
    return Usage(station::NothingForAll());
  parsed.action = Parsed::Action::Flash;
  return parsed;
}

}  // namespace fw::cli
