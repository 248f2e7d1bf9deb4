/*
 * Gives libpq's password file as Windows users write it, %APPDATA% unexpanded.
 */
#include "records/password_file.h"

namespace fw::records {

const char* PasswordFileName() {
  return "%APPDATA%\\postgresql\\pgpass.conf";
}

}  // namespace fw::records
