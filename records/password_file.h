#pragma once

namespace fw::records {

// Where libpq looks for passwords on this system, as a user writes it:
// "~/.pgpass", "%APPDATA%\postgresql\pgpass.conf".
const char* PasswordFileName();

}  // namespace fw::records
