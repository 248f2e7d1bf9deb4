/*
 * Turns a JSON job into a StationJob with its image loaded and its ports resolved, and turns such
 * a job back into JSON. LoadJob reads and parses the file, then hands the object to MakeJob, which
 * checks keys, paths, ports and line settings in turn. The first mistake ends the work: the caller
 * gets no job, only a message in its error string. JobObject goes the other way, from the settings
 * kept as read and the resolved options. Relative paths count from the job file's folder, not from
 * the working directory.
 */
#include "station_ui/job_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include "image/image_chunks.h"
#include "station/port_targets.h"

namespace fw::station_ui {

namespace {

const QString kAll = QStringLiteral("all");

// A job file is a few hundred bytes; anything much larger is not one, and
// is not read whole into memory (bytes).
constexpr qint64 kMaxJobFile = 1 << 20;

// The keys that are not a line's setting.
const QStringList& OwnKeys() {
  static const QStringList keys{QStringLiteral("name"), QStringLiteral("image"),
                                QStringLiteral("ports"), QStringLiteral("results")};
  return keys;
}

// The text fwflash's option would be given: a JSON number or string as it
// stands.
std::optional<QString> OptionText(const QJsonValue& value) {
  if (value.isString())
    return value.toString();
  // QJsonDocument writes only arrays and objects, so the number travels in an array of one: 115200
  // becomes [115200], and mid and chopped take the brackets off again.
  if (value.isDouble())
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  return std::nullopt;
}

}  // namespace

// The format key is not in this list, so a caller that checks keys against it has to allow "fwjob"
// itself, as MakeJob does.
QStringList JobKeys() {
  QStringList keys = OwnKeys();
  for (const station::LineOption& option : station::LineOptions()) {
    if (option.station)
      keys << QString::fromLatin1(option.name);
  }
  return keys;
}

// `error` must not be null; it is written only on failure. `file` is not opened here: it gives the
// folder, the name shown in messages and the default names. The order of the later steps matters:
// ApplyLineSettings has to fill job.options before the image is loaded with its format and base,
// and "strict" can be judged only from the loaded image.
std::optional<StationJob> MakeJob(const QString& file, const QJsonObject& object, QString* error) {
  const QFileInfo info(file);
  const QString shown = info.fileName();
  const auto fail = [&](const QString& what) {
    *error = QStringLiteral("%1: %2").arg(shown, what);
    return std::nullopt;
  };

  // Looked at before the other keys, so that a job of another format is reported as that and not
  // as one with unknown keys. Only a JSON number counts: the string "1" is refused too.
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
  // Shown and recorded as the system writes paths: C:\Users\... on Windows.
  job.file = QDir::toNativeSeparators(info.absoluteFilePath());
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
  // An absolute path passes through absoluteFilePath unchanged. A relative one is joined to the
  // folder and tidied: "../fw/app.bin" in a job under /jobs/a becomes /jobs/fw/app.bin.
  job.image = QDir::toNativeSeparators(QDir::cleanPath(folder.absoluteFilePath(job.image_given)));

  const QJsonValue results = object.value(QStringLiteral("results"));
  if (!results.isUndefined() && (!results.isString() || results.toString().isEmpty()))
    return fail(QStringLiteral("\"results\" must be the path of a file"));
  // Without the key the results go beside the job: line.a.json gets line.a.results.jsonl, because
  // completeBaseName drops only the last suffix.
  job.results = QDir::toNativeSeparators(QDir::cleanPath(folder.absoluteFilePath(
      results.isString() ? results.toString() : info.completeBaseName() + ".results.jsonl")));

  const QJsonValue ports = object.value(QStringLiteral("ports"));
  QStringList port_args;
  QStringList from_all;
  if (ports.isString() && ports.toString() == kAll) {
    // job.ports keeps the word while port_args holds the ports found now, so JobObject writes
    // "all" back and not the list of this moment.
    job.ports = QStringList{kAll};
    port_args = from_all = station::AllPorts();
    if (port_args.isEmpty())
      return fail(station::NothingForAll());
  } else if (ports.isArray() && !ports.toArray().isEmpty()) {
    for (const QJsonValue& port : ports.toArray()) {
      if (!port.isString() || port.toString().isEmpty() || port.toString() == kAll)
        return fail(QStringLiteral("\"ports\" must be a list of port names, or \"all\""));
      job.ports << port.toString();
    }
    port_args = job.ports;
  } else {
    return fail(ports.isUndefined()
                    ? QStringLiteral("no \"ports\" given (a list of port names, or \"all\")")
                    : QStringLiteral("\"ports\" must be a list of port names, or \"all\""));
  }

  // The line's settings are checked as fwflash checks its long options, by
  // the same code, so that a job and a command line mean the same and say
  // the same of a mistake.
  station::GivenSettings given;
  for (const station::LineOption& option : station::LineOptions()) {
    const QString key = QString::fromLatin1(option.name);
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || !option.station)
      continue;
    // Kept just as the file has it, because JobObject starts from these values: a relative
    // "serial-list" stays relative there, though `given` receives the full path.
    job.settings.insert(key, value);
    // A boolean goes to ask_operator and is not passed to ApplyLineSettings; a string falls
    // through and is handed on as text.
    if (key == QLatin1String("operator") && value.isBool()) {
      job.ask_operator = value.toBool();
      continue;
    }
    using Kind = station::LineOption::Kind;
    if (option.kind == Kind::Switch || (option.kind == Kind::MaybeValue && value.isBool())) {
      if (!value.isBool())
        return fail(QStringLiteral("\"%1\" must be true or false").arg(key));
      // True hands the option on with an empty text. False hands on nothing, the same as leaving
      // the key out.
      if (value.toBool())
        given.insert(key, QString());
      continue;
    }
    // A URL, a name or a path is text; a number is no URL.
    const std::optional<QString> text =
        option.kind == Kind::MaybeValue && !value.isString() ? std::nullopt : OptionText(value);
    if (!text)
      return fail(key == QLatin1String("base")
                      ? QStringLiteral("\"base\" must be an address, \"0x08000000\" or a number")
                  : option.kind == Kind::MaybeValue
                      ? QStringLiteral("\"%1\" must be true or a string").arg(key)
                      : QStringLiteral("\"%1\" must be a number or a string").arg(key));
    // A list of numbers beside the job is found as its image is.
    given.insert(key, key == QLatin1String("serial-list")
                          ? QDir::cleanPath(folder.absoluteFilePath(*text))
                          : *text);
  }
  if (given.contains(QStringLiteral("base")))
    job.base = given.value(QStringLiteral("base"));
  job.options.image = job.image;
  // Each port of a station takes board after board: fwflash's --loop.
  job.options.loop = true;
  if (const std::optional<QString> wrong = station::ApplyLineSettings(given, job.options))
    return fail(*wrong);
  if (const std::optional<QString> wrong =
          station::ResolvePorts(port_args, job.options.ports, from_all))
    return fail(*wrong);
  station::DescribeAdapters(job.options.ports);

  QString read_error;
  std::optional<image::FlashImage> loaded =
      image::LoadFlashImage(job.image, job.options.format, job.options.base.value_or(0), &read_error);
  if (!loaded)
    return fail(read_error);
  if (job.options.strict && !loaded->not_written.empty())
    return fail(QStringLiteral(
        "\"strict\": nothing is flashed while part of the image would not be written"));
  job.loaded = std::move(*loaded);
  job.image_sha256 = image::FileSha256(job.image);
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
  // Has to come before readAll, which would take in the whole file. Exactly 1048576 bytes still
  // pass; one more is refused.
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
  // Valid JSON can also be an array at the top, which has no keys for MakeJob to read.
  if (!document.isObject()) {
    *error = QStringLiteral("%1: not a job file: a JSON object was expected").arg(shown);
    return std::nullopt;
  }
  return MakeJob(path, document.object(), error);
}

QJsonObject JobObject(const StationJob& job) {
  // Starts from the settings as read, then drops the five that are rebuilt below from job.base and
  // job.options. A value changed there after loading is thus the one written, and a setting put
  // back to its default disappears instead of keeping its old entry.
  QJsonObject object = job.settings;
  for (const char* computed : {"base", "baud", "step-sleep", "format", "strict"})
    object.remove(QLatin1String(computed));
  object.insert(QStringLiteral("fwjob"), kJobFormat);
  object.insert(QStringLiteral("name"), job.name);
  // The path as given, not the resolved job.image, so a relative one still counts from the job's
  // folder when it is read again.
  object.insert(QStringLiteral("image"), job.image_given);
  if (!job.base.isEmpty())
    object.insert(QStringLiteral("base"), job.base);
  if (job.ports == QStringList{kAll})
    object.insert(QStringLiteral("ports"), kAll);
  else
    object.insert(QStringLiteral("ports"), QJsonArray::fromStringList(job.ports));
  // A fresh LineSettings supplies the defaults to compare with, so the line rate and the pause are
  // written only where they differ.
  const station::LineSettings defaults;
  if (job.options.baud != defaults.baud)
    object.insert(QStringLiteral("baud"), job.options.baud);
  if (job.options.step_sleep != defaults.step_sleep)
    object.insert(QStringLiteral("step-sleep"), static_cast<int>(job.options.step_sleep.count()));
  if (job.options.format)
    object.insert(QStringLiteral("format"),
                  QString::fromLatin1(image::FormatName(*job.options.format)));
  if (job.options.strict)
    object.insert(QStringLiteral("strict"), true);
  const QFileInfo info(job.file);
  if (job.results !=
      info.absoluteDir().absoluteFilePath(info.completeBaseName() + ".results.jsonl"))
    object.insert(QStringLiteral("results"), job.results);
  return object;
}

}  // namespace fw::station_ui
