#pragma once

#include <QString>

namespace fw::cli {

// What fwflash --help says differently on each system; the rest of the text
// is the same everywhere (cli/help_text.cpp).
struct SystemHelp {
  const char* intro;        // after the opening paragraph, may be empty
  const char* base_note;    // where to find the base address
  const char* port_option;  // the --port entry
  const char* list_option;  // the --list entry
  const char* output;       // progress and stderr, before the summary lines
  const char* after_summary;
  const char* stopping;      // how a run is stopped
  const char* stopped_by;    // exit status 3's causes
  const char* usage_error;   // exit status 64's
  const char* port_error;    // exit status 74's
  const char* examples;      // may be empty
  const char* records_file;  // --record's default SQLite file
  const char* pgpass_file;   // the PostgreSQL password file
};

// The help for this system.
const SystemHelp& ThisSystemHelp();

}  // namespace fw::cli
