/*
 * Runs one thread that polls the connection's descriptor together with an eventfd whose only job
 * is to wake it for stopping. Start launches Run, which reports each arrival through the callback
 * and then blocks on the condition variable until Taken bumps the counter or Stop sets stopping_.
 * Stop sets that flag, wakes both waits and joins. A hangup or error on the descriptor ends the
 * thread after one last report, with failed_ set so that watching() turns false.
 */
#include "stage/platform/sdl/connection_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace stage {

ConnectionWatcher::~ConnectionWatcher() {
  Stop();
}

bool ConnectionWatcher::Start(int fd, std::function<void()> arrived) {
  // A restart first ends any earlier thread, so two threads never watch at once and stop_fd_ is
  // never overwritten while in use.
  Stop();
  if (fd < 0) return false;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return false;
  arrived_ = std::move(arrived);
  stopping_ = failed_ = false;
  try {
    thread_ = std::thread([this, fd] { Run(fd); });
  } catch (const std::system_error&) {
    close(stop_fd_);
    stop_fd_ = -1;
    return false;
  }
  return true;
}

void ConnectionWatcher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  taken_changed_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_fd_, &one, sizeof one);
  thread_.join();
  close(stop_fd_);
  stop_fd_ = -1;
}

void ConnectionWatcher::Taken() {
  {
    std::lock_guard lock(mutex_);
    ++taken_;
  }
  taken_changed_.notify_all();
}

bool ConnectionWatcher::watching() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !failed_ && !stopping_;
}

void ConnectionWatcher::Run(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fds[0].revents = POLLERR;
    }
    if (fds[1].revents != 0) return;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      // The reader goes back to looking on its own; it finds out about the connection itself.
      failed_ = true;
      lock.unlock();
      arrived_();
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    // The count is read before reporting, so a Taken that comes before the wait still releases it:
    // seen is 3, the reader takes, taken_ becomes 4, and the wait returns at once.
    const std::uint64_t seen = taken_;
    lock.unlock();
    arrived_();
    lock.lock();
    taken_changed_.wait(lock, [&] { return taken_ != seen || stopping_; });
  }
}

}  // namespace stage
