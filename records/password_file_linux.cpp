/*
 * Gives libpq's password file as Linux users write it, tilde unexpanded.
 */
#include "records/password_file.h"

namespace fw::records {

const char* PasswordFileName() {
  return "~/.pgpass";
}

}  // namespace fw::records
