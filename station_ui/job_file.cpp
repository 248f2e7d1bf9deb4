#include "station_ui/job_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include "image/image_chunks.h"

namespace fw::station_ui {

namespace {

const QString kAll = QStringLiteral("all");

// A job file is a few hundred bytes; anything much larger is not one, and
// is not read whole into memory (bytes).
constexpr qint64 kMaxJobFile = 1 << 20;

// The run options, in the order a file written by fwstation holds them,
// each the name of fwflash's long option that takes the same value.
const QStringList& OptionKeys() {
  static const QStringList keys{QStringLiteral("baud"),        QStringLiteral("step-sleep"),
                                QStringLiteral("format"),      QStringLiteral("boot-expect"),
                                QStringLiteral("boot-timeout"), QStringLiteral("boot-baud")};
  return keys;
}

// The text fwflash's option would be given: a JSON number or string as it
// stands.
std::optional<QString> OptionText(const QJsonValue& value) {
  if (value.isString())
    return value.toString();
  if (value.isDouble())
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  return std::nullopt;
}

}  // namespace

QStringList JobKeys() {
  QStringList keys{QStringLiteral("name"),  QStringLiteral("image"),   QStringLiteral("base"),
                   QStringLiteral("ports"), QStringLiteral("results"), QStringLiteral("strict")};
  keys << OptionKeys();
  return keys;
}

std::optional<StationJob> MakeJob(const QString& file, const QJsonObject& object, QString* error) {
  const QFileInfo info(file);
  const QString shown = info.fileName();
  const auto fail = [&](const QString& what) {
    *error = QStringLiteral("%1: %2").arg(shown, what);
    return std::nullopt;
  };

  const QJsonValue version = object.value(QStringLiteral("fwjob"));
  if (version.isUndefined())
    return fail(QStringLiteral("not a job file: no \"fwjob\" key"));
  if (!version.isDouble() || version.toDouble() != kJobFormat)
    return fail(QStringLiteral("\"fwjob\" is %1, but this fwstation reads format %2")
                    .arg(OptionText(version).value_or(QStringLiteral("not a number")))
                    .arg(kJobFormat));
  if (object.contains(QStringLiteral("wake-timeout")))
    return fail(
        QStringLiteral("\"wake-timeout\" does not go with a station: each port waits for "
                       "its next board until stopped"));
  const QStringList known = JobKeys();
  for (const QString& key : object.keys()) {
    if (key != QLatin1String("fwjob") && !known.contains(key))
      return fail(QStringLiteral("unknown key \"%1\" (a job knows %2)")
                      .arg(key, known.join(QStringLiteral(", "))));
  }

  StationJob job;
  job.file = info.absoluteFilePath();
  const QDir folder = info.absoluteDir();
  const QJsonValue name = object.value(QStringLiteral("name"));
  if (!name.isUndefined() && !name.isString())
    return fail(QStringLiteral("\"name\" must be a string"));
  job.name = name.toString().trimmed();
  if (job.name.isEmpty())
    job.name = info.completeBaseName();

  const QJsonValue image = object.value(QStringLiteral("image"));
  if (image.isUndefined())
    return fail(QStringLiteral("no \"image\" given"));
  if (!image.isString() || image.toString().isEmpty())
    return fail(QStringLiteral("\"image\" must be the path of an image file"));
  job.image_given = image.toString();
  job.image = QDir::cleanPath(folder.absoluteFilePath(job.image_given));

  const QJsonValue results = object.value(QStringLiteral("results"));
  if (!results.isUndefined() && (!results.isString() || results.toString().isEmpty()))
    return fail(QStringLiteral("\"results\" must be the path of a file"));
  job.results = QDir::cleanPath(folder.absoluteFilePath(
      results.isString() ? results.toString() : info.completeBaseName() + ".results.jsonl"));

  // The rest is checked as fwflash checks its command line, so that a job
  // and a command line mean the same and say the same of a mistake.
  // Each port of a station takes board after board: fwflash's --loop.
  QStringList arguments{QStringLiteral("fwstation"), QStringLiteral("--loop")};
  const QJsonValue ports = object.value(QStringLiteral("ports"));
  if (ports.isString() && ports.toString() == kAll) {
    job.ports = QStringList{kAll};
  } else if (ports.isArray() && !ports.toArray().isEmpty()) {
    for (const QJsonValue& port : ports.toArray()) {
      if (!port.isString() || port.toString().isEmpty() || port.toString() == kAll)
        return fail(QStringLiteral("\"ports\" must be a list of port names, or \"all\""));
      job.ports << port.toString();
    }
  } else {
    return fail(ports.isUndefined()
                    ? QStringLiteral("no \"ports\" given (a list of port names, or \"all\")")
                    : QStringLiteral("\"ports\" must be a list of port names, or \"all\""));
  }
  for (const QString& port : job.ports) arguments << QStringLiteral("--port") << port;

  const QJsonValue base = object.value(QStringLiteral("base"));
  if (!base.isUndefined()) {
    const std::optional<QString> text = OptionText(base);
    if (!text)
      return fail(QStringLiteral("\"base\" must be an address, \"0x08000000\" or a number"));
    job.base = *text;
    arguments << QStringLiteral("--base") << *text;
  }
  for (const QString& key : OptionKeys()) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
      continue;
    const std::optional<QString> text = OptionText(value);
    if (!text)
      return fail(QStringLiteral("\"%1\" must be a number or a string").arg(key));
    arguments << QStringLiteral("--") + key << *text;
  }
  const QJsonValue strict = object.value(QStringLiteral("strict"));
  if (!strict.isUndefined() && !strict.isBool())
    return fail(QStringLiteral("\"strict\" must be true or false"));
  if (strict.toBool())
    arguments << QStringLiteral("--strict");
  arguments << job.image;

  cli::Parsed parsed = cli::ParseCommandLine(arguments);
  if (parsed.action != cli::Parsed::Action::Flash)
    return fail(parsed.usage_error);
  job.options = parsed.flash;
  if (const std::optional<QString> wrong =
          cli::ResolvePorts(parsed.port_args, job.options, parsed.from_all))
    return fail(*wrong);
  cli::DescribeAdapters(job.options.ports);

  QString read_error;
  std::optional<cli::LoadedImage> loaded =
      cli::LoadImage(job.image, job.options.format, job.options.base.value_or(0), &read_error);
  if (!loaded)
    return fail(read_error);
  if (job.options.strict && !loaded->not_written.empty())
    return fail(QStringLiteral(
        "\"strict\": nothing is flashed while part of the image would not be written"));
  job.loaded = std::move(*loaded);
  job.image_sha256 = cli::FileSha256(job.image);
  return job;
}

std::optional<StationJob> LoadJob(const QString& path, QString* error) {
  const QString shown = QFileInfo(path).fileName();
  QFile file(path);
  if (!QFileInfo::exists(path)) {
    *error = QStringLiteral("%1: no such file").arg(path);
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  if (file.size() > kMaxJobFile) {
    *error = QStringLiteral("%1: not a job file: %2 bytes, more than a job holds")
                 .arg(shown)
                 .arg(file.size());
    return std::nullopt;
  }
  QJsonParseError parse{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = QStringLiteral("%1: not a job file: %2 at byte %3")
                 .arg(shown, parse.errorString())
                 .arg(parse.offset);
    return std::nullopt;
  }
  if (!document.isObject()) {
    *error = QStringLiteral("%1: not a job file: a JSON object was expected").arg(shown);
    return std::nullopt;
  }
  return MakeJob(path, document.object(), error);
}

QJsonObject JobObject(const StationJob& job) {
  QJsonObject object{{QStringLiteral("fwjob"), kJobFormat},
                     {QStringLiteral("name"), job.name},
                     {QStringLiteral("image"), job.image_given}};
  if (!job.base.isEmpty())
    object.insert(QStringLiteral("base"), job.base);
  if (job.ports == QStringList{kAll})
    object.insert(QStringLiteral("ports"), kAll);
  else
    object.insert(QStringLiteral("ports"), QJsonArray::fromStringList(job.ports));
  const cli::FlashOptions defaults;
  if (job.options.baud != defaults.baud)
    object.insert(QStringLiteral("baud"), job.options.baud);
  if (job.options.step_sleep != defaults.step_sleep)
    object.insert(QStringLiteral("step-sleep"), static_cast<int>(job.options.step_sleep.count()));
  if (job.options.format)
    object.insert(QStringLiteral("format"),
                  QString::fromLatin1(image::FormatName(*job.options.format)));
  if (job.options.strict)
    object.insert(QStringLiteral("strict"), true);
  if (const std::optional<station::BootCheck>& boot = job.options.boot) {
    object.insert(QStringLiteral("boot-expect"), QString::fromStdString(boot->expect));
    if (boot->timeout != station::kDefaultBootTimeout)
      object.insert(QStringLiteral("boot-timeout"),
                    static_cast<double>(boot->timeout.count()) / 1000.0);
    if (boot->baud)
      object.insert(QStringLiteral("boot-baud"), *boot->baud);
  }
  const QFileInfo info(job.file);
  if (job.results !=
      info.absoluteDir().absoluteFilePath(info.completeBaseName() + ".results.jsonl"))
    object.insert(QStringLiteral("results"), job.results);
  return object;
}

}  // namespace fw::station_ui
