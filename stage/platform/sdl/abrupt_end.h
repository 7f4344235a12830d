#pragma once
// The ways the desktop program ends outside the show's own end: a signal from the user or the
// session, or the display going away. Each says so in one line on standard error, stops the
// sound and ends the process at once, without waiting for the show: its threads may be in the
// middle of anything, so nothing else is run on the way out.

namespace stage {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started after it, and
// starts a thread that waits for them; on one, the program ends with status 128 + its number, as
// a shell reports a process killed by it. Call before any other thread starts. Once per process;
// later calls do nothing.
void EndOnSignals();

// From now on a broken connection to an X display ends the program with status 1 (as Xlib's own
// handler does), saying which display was lost instead of Xlib's generic lines.
void EndWhenTheDisplayIsLost();

}  // namespace stage
