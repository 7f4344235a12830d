#pragma once
// The preview's output, written under a temporary name beside its target and moved into place
// only when complete. On failure, and on SIGINT, SIGTERM or SIGHUP, what was written is
// removed, so no partial video or half a set of stills is ever left behind.

#include <string>

namespace preview::output {

// Blocks the signals above in every thread and handles them on a thread of its own. Call it
// first, before any thread starts.
void WatchSignals();

// A video file at `target`: makes the temporary file beside it.
bool BeginFile(const std::string& target, std::string& error);
// A folder of stills at `target` (made if missing; its parent must exist): makes a temporary
// folder inside it.
bool BeginFolder(const std::string& target, std::string& error);

// Where to write: the temporary file, or the temporary folder.
std::string WorkPath();

// Moves what was written into place.
bool Commit(std::string& error);
// Removes what was written (and the target folder, where it was made for this run).
void Abandon();

}  // namespace preview::output
