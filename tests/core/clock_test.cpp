#include "stage/core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace stage {
namespace {

TEST(SimulatedClock, TimeJumpsOnlyWhenEveryThreadWaits) {
  auto clock = Clock::MakeSimulated();
  clock->EnterThread("test");
  std::vector<std::pair<int, TimePoint>> wakes;
  std::mutex wakes_mutex;
  {
    std::vector<StageThread> threads;
    for (int i = 1; i <= 3; ++i) {
      threads.emplace_back(*clock, "sleeper", [&, i] {
        clock->Sleep(Milliseconds(1000 * i));
        std::lock_guard lock(wakes_mutex);
        wakes.emplace_back(i, clock->Now());
      });
    }
    clock->Sleep(Milliseconds(10'000));
  }
  ASSERT_EQ(wakes.size(), 3u);
  for (auto [i, at] : wakes) EXPECT_EQ(at, Milliseconds(1000 * i));
  EXPECT_EQ(clock->Now(), Milliseconds(10'000));
  clock->LeaveThread();
}

TEST(SimulatedClock, NotifiedThreadRunsBeforeTimeMoves) {
  auto clock = Clock::MakeSimulated();
  clock->EnterThread("test");
  Event ready(*clock, /*manual_reset=*/false);
  TimePoint seen = -1;
  StageThread waiter(*clock, "waiter", [&] {
    ready.WaitUntil(kNoDeadline);
    seen = clock->Now();
  });
  clock->Sleep(Milliseconds(5));
  ready.Set();
  clock->Sleep(Milliseconds(100));  // the waiter must run at t = 5 ms, not after this sleep
  waiter.Join();
  EXPECT_EQ(seen, Milliseconds(5));
  clock->LeaveThread();
}

TEST(SimulatedClock, SemaphoreOrEventWithTimeout) {
  auto clock = Clock::MakeSimulated();
  clock->EnterThread("test");
  Semaphore free_blocks(*clock, 0, 20);
  Event stop(*clock, /*manual_reset=*/true);
  EXPECT_EQ(WaitAny(*clock, free_blocks, stop, clock->Now() + Milliseconds(8888), "x"), -1);
  EXPECT_EQ(clock->Now(), Milliseconds(8888));
  EXPECT_TRUE(free_blocks.Release(2));
  EXPECT_FALSE(free_blocks.Release(19));
  stop.Set();
  EXPECT_EQ(WaitAny(*clock, free_blocks, stop, kNoDeadline, "x"), 0);  // the semaphore first
  EXPECT_EQ(WaitAny(*clock, free_blocks, stop, kNoDeadline, "x"), 0);
  EXPECT_EQ(WaitAny(*clock, free_blocks, stop, kNoDeadline, "x"), 1);
  EXPECT_EQ(WaitAny(*clock, free_blocks, stop, kNoDeadline, "x"), 1);  // manual reset stays set
  clock->LeaveThread();
}

TEST(SimulatedClock, SettleWaitsForThreadsWokenAtTheSameInstant) {
  auto clock = Clock::MakeSimulated();
  clock->EnterThread("test");
  std::atomic<int> done{0};
  std::vector<StageThread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back(*clock, "worker", [&] {
      clock->Sleep(Milliseconds(100));
      volatile unsigned spin = 0;  // unsigned: the sum wraps instead of overflowing
      for (int k = 0; k < 200000; ++k) spin = spin + k;  // work at the instant it woke
      ++done;
      clock->Sleep(Milliseconds(100));
    });
  }
  clock->Sleep(Milliseconds(100));
  clock->SettleOthers();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(clock->Now(), Milliseconds(100));
  threads.clear();
  clock->LeaveThread();
}

// Two threads change the state at every instant, one after the other; watchers of those
// instants, however the threads are scheduled, see both changes and nothing of the next instant.
TEST(SimulatedClock, WatcherSeesWhatEveryThreadDidAtItsInstant) {
  constexpr int kInstants = 20;
  auto clock = Clock::MakeSimulated();
  clock->EnterThread("test");
  std::atomic<int> first{0}, second{0};
  Event handed_over(*clock, /*manual_reset=*/false);
  std::vector<StageThread> threads;
  threads.emplace_back(*clock, "first", [&] {
    for (int k = 1; k <= kInstants; ++k) {
      clock->Sleep(Milliseconds(100 * k) - clock->Now());
      first = k;
      volatile unsigned spin = 0;  // unsigned: the sum wraps instead of overflowing
      for (int i = 0; i < 20000; ++i) spin = spin + i;
      handed_over.Set();
    }
  });
  threads.emplace_back(*clock, "second", [&] {
    for (int k = 1; k <= kInstants; ++k) {
      handed_over.WaitUntil(kNoDeadline);
      second = k;
    }
  });
  std::vector<std::vector<std::pair<int, int>>> seen(2);
  for (auto& watcher_seen : seen) {
    threads.emplace_back(*clock, "watcher", [&] {
      for (int k = 1; k <= kInstants; ++k) {
        clock->SleepUntilSettled(Milliseconds(100 * k), "an instant to watch");
        EXPECT_EQ(clock->Now(), Milliseconds(100 * k));
        watcher_seen.emplace_back(first.load(), second.load());
      }
    });
  }
  threads.clear();
  for (const auto& watcher_seen : seen) {
    ASSERT_EQ(watcher_seen.size(), std::size_t(kInstants));
    for (int k = 1; k <= kInstants; ++k) {
      EXPECT_EQ(watcher_seen[k - 1], std::make_pair(k, k)) << "at " << 100 * k << " ms";
    }
  }
  clock->LeaveThread();
}

TEST(SimulatedClockDeathTest, DeadlockIsReportedNotHung) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto clock = Clock::MakeSimulated();
        clock->EnterThread("main");
        Event never(*clock, true);
        never.WaitUntil(kNoDeadline, "an event nobody sets");
      },
      "thread 'main' waits for an event nobody sets");
}

TEST(RealClock, SleepsAndTimesOut) {
  auto clock = Clock::MakeReal();
  clock->EnterThread("test");
  Event never(*clock, true);
  const TimePoint start = clock->Now();
  EXPECT_FALSE(never.WaitUntil(start + Milliseconds(20)));
  EXPECT_GE(clock->Now() - start, Milliseconds(20));
  // Set long before the deadline, once the wait is under way and has not yet woken to sleep
  // out its end.
  Event soon(*clock, true);
  std::thread setter([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (clock->waiting_threads() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    soon.Set();
  });
  EXPECT_TRUE(soon.WaitUntil(clock->Now() + Milliseconds(60'000)));
  setter.join();
  clock->LeaveThread();
}

// On the real clock the user-interface thread lets the threads it woke get back to a wait
// before it looks at what they asked; a thread that keeps running is waited for only until the
// deadline.
TEST(RealClock, SettleWaitsForWokenThreadsOrItsDeadline) {
  auto clock = Clock::MakeReal();
  clock->EnterThread("test");
  const TimePoint far = clock->Now() + Milliseconds(600'000);  // a limit never reached
  Event go(*clock, /*manual_reset=*/true);
  Event never(*clock, /*manual_reset=*/true);
  std::atomic<int> done{0};
  std::atomic<bool> release{false};
  std::vector<StageThread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back(*clock, "worker", [&] {
      go.WaitUntil(kNoDeadline);
      volatile unsigned spin = 0;  // unsigned: the sum wraps instead of overflowing
      for (int k = 0; k < 200000; ++k) spin = spin + k;
      ++done;
      never.WaitUntil(kNoDeadline);
    });
  }
  clock->SettleOthers(far);  // all three wait for `go`
  go.Set();
  clock->SettleOthers(far);
  EXPECT_EQ(done.load(), 3);

  threads.emplace_back(*clock, "busy", [&] {
    while (!release.load()) {
    }
  });
  clock->SettleOthers(clock->Now() + Milliseconds(5));
  EXPECT_FALSE(release.load());  // it returned by the deadline: the busy thread still runs
  release = true;
  never.Set();
  threads.clear();
  clock->LeaveThread();
}

}  // namespace
}  // namespace stage
