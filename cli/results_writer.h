#pragma once

#include <QString>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fw::cli {

// The hand-over from the ports to stdout, as DisplayQueue is to stderr: the
// ports post their records and never wait for the reader; a thread of its
// own writes them, and may block in a write that nobody reads (a pipe into
// `less` left unscrolled, a stalled logger). Records that never get out
// (the reader went away, or still does not read at the end) are kept in a
// file, so none is lost.
class ResultsWriter {
 public:
  // A write that has waited this long for the reader stalls the station:
  // its ports finish their boards and take no new one until it goes on (ms).
  static constexpr std::chrono::milliseconds kStalledAfter{1000};

  // `out`: where the records go. `keep_file`: the file for records that
  // could not be written, made only when there are such.
  ResultsWriter(std::FILE* out, QString keep_file);
  // Joins the writer once it has ended, so that no thread of ours is still
  // ending while the process ends; leaves one still blocked behind (see
  // Finish), which touches nothing of this object afterwards.
  ~ResultsWriter();
  ResultsWriter(const ResultsWriter&) = delete;
  ResultsWriter& operator=(const ResultsWriter&) = delete;

  // One record, a whole line with its '\n'. Never waits for the reader.
  void Post(std::string record);

  // A write has waited kStalledAfter for the reader, or writing failed:
  // records pile up instead of getting out.
  bool Stalled() const;
  // Writing failed (the reader went away): nothing more gets out.
  bool Failed() const;

  // Waits until everything posted so far is out (true), or writing has
  // failed or `deadline` has come (false).
  bool WaitWritten(std::chrono::steady_clock::time_point deadline);

  struct Outcome {
    // Records that did not get out, all of them kept in `kept_in` (or, when
    // that file could not be written, in `records`, for stderr).
    int unwritten = 0;
    QString kept_in;
    std::string keep_error;  // why the file could not be written
    std::vector<std::string> records;
    std::string write_error;  // why stdout did not take them ("Broken pipe")
    bool stalled = false;     // the reader did not read at all at the end
  };
  // Waits until everything posted is written, but not past `deadline`;
  // what is left is kept in the file, and the writer writes nothing more.
  // Once only; posts after it go straight to the file's list.
  Outcome Finish(std::chrono::steady_clock::time_point deadline);
  // False while the writer is blocked in a write: only the process's end
  // ends it.
  bool WriterEnded() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::thread m_writer;
};

// A file name in StateFolder() (state_folder.h) for the records of this
// run that could not be written: results-<date>-<time>-<pid>.txt.
QString KeptResultsFile();

}  // namespace fw::cli
