#pragma once
// A thread that waits on the window system's connection and reports when something arrives on
// it, so that the user-interface thread can sleep until there is input instead of looking for
// it every few milliseconds. It reads nothing itself: after each report it waits until the
// connection's reader says it has taken what was there.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace stage {

class ConnectionWatcher {
 public:
  ConnectionWatcher() = default;
  ~ConnectionWatcher();
  ConnectionWatcher(const ConnectionWatcher&) = delete;
  ConnectionWatcher& operator=(const ConnectionWatcher&) = delete;

  // Watches the descriptor `fd` and calls `arrived` on the watcher's thread when it has data.
  // False, and nothing runs, when the thread or its stop signal cannot be made.
  bool Start(int fd, std::function<void()> arrived);
  // Stops the thread and waits for it; the descriptor must stay open until then.
  void Stop();
  // The reader has taken what had arrived: the watcher waits for more.
  void Taken();
  // The thread runs and the connection has not failed.
  bool watching() const;

 private:
  void Run(int fd);

  std::function<void()> arrived_;
  std::thread thread_;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable taken_changed_;
  std::uint64_t taken_ = 0;  // how many times the reader has taken
  bool stopping_ = false;
  bool failed_ = false;
};

}  // namespace stage
