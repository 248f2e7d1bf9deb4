#pragma once

// How a station program's process ends when threads may still be about.

namespace fw::station {

// Ends the process at once with `code`: no exit handlers and no teardown
// of the libraries. For an end that must not wait on a thread that is still
// held (a write nobody reads, a records server that does not answer): the
// teardown would run under it, or wait on the lock it holds. Flushes
// nothing, since a held stream would hold its flush as well.
[[noreturn]] void EndProcessNow(int code);

// The end of main, once every thread of ours has ended and the output is
// written: what main returns on Linux, where the process exits as usual.
// On Windows the process ends without the libraries' teardown at unload,
// where one was seen (under wine) to wait for good after a run that leased
// numbers from PostgreSQL; stdout and stderr are flushed first.
int EndOfMain(int code);

}  // namespace fw::station
