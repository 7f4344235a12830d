// The watcher reports data on a connection once, and again only after the reader has taken it.

#include "stage/platform/sdl/connection_watcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace stage {
namespace {

class ConnectionWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  void TearDown() override {
    watcher_.Stop();
    for (int fd : ends_) {
      if (fd >= 0) close(fd);
    }
  }

  bool Start() {
    return watcher_.Start(ends_[0], [this] {
      std::lock_guard lock(mutex_);
      // Every report after the first needs the reader to have taken the one before.
      if (reports_ > taken_) early_reports_++;
      ++reports_;
      changed_.notify_all();
    });
  }
  void Taken() {
    {
      std::lock_guard lock(mutex_);
      ++taken_;
    }
    watcher_.Taken();
  }
  void Send() { ASSERT_EQ(write(ends_[1], "x", 1), 1); }
  void Drain() {
    char byte;
    ASSERT_EQ(read(ends_[0], &byte, 1), 1);
  }
  // Waits for the count of reports to reach `n`; false after ten seconds without.
  bool ReportsReach(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_ >= n; });
  }
  int reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  int early_reports() {
    std::lock_guard lock(mutex_);
    return early_reports_;
  }

  int ends_[2] = {-1, -1};
  ConnectionWatcher watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reports_ = 0;
  int taken_ = 0;
  int early_reports_ = 0;  // reports that came before the reader had taken the last one
};

TEST_F(ConnectionWatcherTest, ReportsEachArrivalOnceTheReaderHasTakenTheLast) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(watcher_.watching());
  Send();
  ASSERT_TRUE(ReportsReach(1));
  // Unread data is not reported again until the reader says it has taken it: a watcher that
  // looked again would report the unread bytes at once, and over and over.
  Send();
  Drain();
  Drain();
  Taken();
  Send();
  ASSERT_TRUE(ReportsReach(2));
  Drain();
  Taken();
  watcher_.Stop();
  EXPECT_FALSE(watcher_.watching());
  EXPECT_EQ(reports(), 2);
  EXPECT_EQ(early_reports(), 0);
}

TEST_F(ConnectionWatcherTest, AClosedConnectionIsReportedAndNoLongerWatched) {
  ASSERT_TRUE(Start());
  close(ends_[1]);
  ends_[1] = -1;
  ASSERT_TRUE(ReportsReach(1));
  watcher_.Stop();  // the thread has ended on its own; stopping it is still safe
  EXPECT_FALSE(watcher_.watching());
  EXPECT_FALSE(watcher_.Start(-1, [] {}));
}

}  // namespace
}  // namespace stage
