#pragma once

namespace fw::platform {

// Before --help or --version prints: on Windows a window program started
// from a console has no standard output of its own, so it writes to that
// console (unless its output is redirected, which it then keeps). Nothing
// to do on Linux.
void UseParentConsole();

}  // namespace fw::platform
