/*
 * Keeps one pending output, a temporary file or folder beside its target, in globals guarded by a
 * mutex so the signal thread and the normal path never act on it at once. BeginFile or BeginFolder
 * records the target and reserves the work path, the writer fills WorkPath(), and Commit renames
 * the work into place. A failed commit, Abandon or a caught signal removes the work instead. An
 * empty g_work means nothing is left to clean up.
 */
#include "tools/birthday-preview/output.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace preview::output {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;  // guards what follows: the signal thread and the finisher race for it
std::string g_target;
std::string g_work;  // empty once committed or removed
bool g_folder = false;
bool g_made_target = false;  // the target folder did not exist before this run

// The caller must hold g_mutex.
void AbandonLocked() {
  std::error_code ignored;
  if (!g_work.empty()) fs::remove_all(g_work, ignored);
  if (g_folder && g_made_target) fs::remove(g_target, ignored);  // only if it is empty
  g_work.clear();
}

// For a bare name such as "out.mp4" the parent is empty, so the work file goes in "." as
// "./.out.mp4.XXXXXX".
std::string Parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

void WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Threads created after this inherit the blocked mask, so the signals stay pending for sigwait
  // instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal_number = 0;
    // A nonzero return is an error, not a signal, so it waits again.
    while (sigwait(&set, &signal_number) != 0) {
    }
    {
      std::lock_guard lock(g_mutex);
      AbandonLocked();
    }
    std::fprintf(stderr, "\nbirthday-preview: stopped by signal %d; nothing written\n",
                 signal_number);
    // _exit skips destructors and atexit handlers; SIGINT (2) exits with status 130.
    _exit(128 + signal_number);
  }).detach();
}

bool BeginFile(const std::string& target, std::string& error) {
  std::lock_guard lock(g_mutex);
  const fs::path path(target);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    error = "cannot write " + target + ": it is a folder";
    return false;
  }
  // The finished file is renamed over the target, which would put a plain file in place of a
  // device or a pipe (/dev/null, as root).
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    error = "cannot write " + target + ": it is not a regular file";
    return false;
  }
  // The work file sits in the target's own folder, so the final rename stays on one filesystem.
  std::string work = Parent(path) + "/." + path.filename().string() + ".XXXXXX";
  const int fd = mkstemp(work.data());
  if (fd < 0) {
    error = "cannot write " + target + ": " + std::strerror(errno);
    return false;
  }
  // Only the reserved name is kept.
  close(fd);
  g_target = target;
  g_work = work;
  g_folder = false;
  return true;
}

bool BeginFolder(const std::string& target, std::string& error) {
  std::lock_guard lock(g_mutex);
  std::error_code ec;
  const bool exists = fs::exists(target, ec);
  if (exists && !fs::is_directory(target, ec)) {
    error = "cannot write stills to " + target + ": it is not a folder";
    return false;
  }
  // mkdir makes one level, so a missing parent fails here with its errno.
  if (!exists && mkdir(target.c_str(), 0777) != 0) {
    error = "cannot make the folder " + target + ": " + std::strerror(errno);
    return false;
  }
  g_target = target;
  g_folder = true;
  g_made_target = !exists;
  std::string work = target + "/.birthday-preview-XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    error = "cannot write stills to " + target + ": " + std::strerror(errno);
    // g_work is still empty, so this only removes the target folder if this run made it.
    AbandonLocked();
    return false;
  }
  g_work = work;
  return true;
}

std::string WorkPath() {
  std::lock_guard lock(g_mutex);
  return g_work;
}

bool Commit(std::string& error) {
  std::lock_guard lock(g_mutex);
  std::error_code ec;
  if (!g_folder) {
    if (std::rename(g_work.c_str(), g_target.c_str()) != 0) {
      error = "cannot write " + g_target + ": " + std::strerror(errno);
      AbandonLocked();
      return false;
    }
    // mkstemp made it private to us; the video is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(g_target.c_str(), 0666 & ~mask);
    g_work.clear();
    return true;
  }
  // Names are gathered first so the renames do not change the folder while it is iterated.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(g_work, ec)) files.push_back(entry.path());
  for (const fs::path& file : files) {
    fs::rename(file, fs::path(g_target) / file.filename(), ec);
    if (ec) {
      error =
          "cannot write " + (fs::path(g_target) / file.filename()).string() + ": " + ec.message();
      AbandonLocked();
      return false;
    }
  }
  // The work folder is empty by now.
  fs::remove(g_work, ec);
  g_work.clear();
  return true;
}

void Abandon() {
  std::lock_guard lock(g_mutex);
  AbandonLocked();
}

}  // namespace preview::output
