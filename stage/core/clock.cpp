/*
 * Implements the stage's one clock. Every blocking call ends in Block, which puts a Waiter from
 * its own stack on the clock's list and on each Condition it waits for, then sleeps on that
 * waiter's condition variable under the clock's single mutex. running_ counts admitted threads
 * that are not waiting: Notify, timeouts and AdmitThread raise it, while Block and LeaveThread
 * lower it. On the simulated clock, whenever running_ reaches zero, AdvanceIfAllWait moves time to
 * the earliest deadline and wakes the waiters that are due; on the real clock, steady_clock timers
 * end the waits. StageThread, Event, Semaphore and WaitAny are built only from Wait, WaitFor and
 * Notify, always called with the clock's mutex held.
 */
#include "stage/core/clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace stage {

// One blocked thread. Lives on the waiting thread's stack for the length of its wait.
struct Waiter {
  // Each waiter has its own condition variable, so a wake-up reaches exactly the chosen thread; it
  // is always waited on with the clock's mutex.
  std::condition_variable wake;
  TimePoint deadline = kNoDeadline;
  const char* what = "";
  std::string thread_name;
  // Set under the mutex by whoever ends the wait (Notify, a timeout, AdvanceIfAllWait); the wait
  // loops re-check it, so spurious wake-ups do nothing.
  bool woken = false;
  // Tells Block's caller that the deadline ended the wait rather than a Notify.
  bool timed_out = false;
  // Waits in SleepUntilSettled: woken by its deadline only once the others are done with it.
  bool observes = false;
};

namespace {

// Copied into each Waiter so that a deadlock report can name the thread.
thread_local std::string t_thread_name = "unnamed";
// Lets EnterThread tell a first call, which admits the thread, from a repeat, which only renames
// it.
thread_local const Clock* t_entered = nullptr;  // the clock this thread counts on
thread_local bool t_wakes_early = true;         // see Clock::LetWaitsOfThisThreadEndLate

// Monotonic nanoseconds; Now divides the difference from the origin by 1000 to get microseconds.
std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// std::erase drops every equal entry, so a condition passed twice to Block is still fully cleared.
void Remove(std::vector<Waiter*>& list, Waiter* waiter) {
  std::erase(list, waiter);
}

}  // namespace

// The real clock's origin is taken here, so Now starts near 0 on both kinds of clock.
Clock::Clock(bool simulated) : simulated_(simulated), real_origin_ns_(SteadyNanoseconds()) {}
Clock::~Clock() = default;

std::unique_ptr<Clock> Clock::MakeReal() { return std::unique_ptr<Clock>(new Clock(false)); }
std::unique_ptr<Clock> Clock::MakeSimulated() { return std::unique_ptr<Clock>(new Clock(true)); }

TimePoint Clock::Now() const {
  if (simulated_) return now_.load(std::memory_order_acquire);
  // Example: 2,500,000 ns after creation gives 2500 microseconds.
  return (SteadyNanoseconds() - real_origin_ns_) / 1000;
}

bool Clock::Wait(std::unique_lock<std::mutex>& lock, std::initializer_list<Condition*> conditions,
                 TimePoint deadline, const char* what) {
  return Block(lock, conditions, deadline, what, /*observes=*/false);
}

bool Clock::Block(std::unique_lock<std::mutex>& lock, std::initializer_list<Condition*> conditions,
                  TimePoint deadline, const char* what, bool observes) {
  // The Waiter joins every list before the lock is released, so any Notify or time advance made
  // afterwards finds it; it leaves them all again before returning, as it dies with this frame.
  Waiter self;
  self.deadline = deadline;
  self.observes = observes;
  self.what = what;
  self.thread_name = t_thread_name;
  for (Condition* condition : conditions) condition->waiters_.push_back(&self);
  waiters_.push_back(&self);

  if (simulated_) {
    // A non-observer whose deadline has already come returns at once as timed out, without ever
    // counting as waiting, so time cannot move under it.
    if (deadline <= Now() && !observes) {
      self.woken = self.timed_out = true;
    } else {
      // This thread now waits: lowering running_ and waking SettleOthers callers may let the clock
      // jump to the next deadline right here, inside AdvanceIfAllWait.
      --running_;
      settled_.notify_all();
      AdvanceIfAllWait();
      while (!self.woken) self.wake.wait(lock);
    }
  } else {
    // Counted as on the simulated clock, for SettleOthers; Notify counts a thread it wakes.
    --running_;
    // Only a SettleOthers(deadline) caller sleeps on settled_ here, and it needs a wake-up only
    // once at most one thread still runs.
    if (settling_ > 0 && running_ <= 1) settled_.notify_all();
    const auto origin = std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(real_origin_ns_));
    // Without a deadline `end` stays unused (the sum would overflow).
    const auto end =
        deadline == kNoDeadline ? origin : origin + std::chrono::microseconds(deadline);
    // A processor that has idled for a while (a virtual machine's above all) often wakes a
    // millisecond or more after a timer falls due. A long wait wakes up shortly before its end
    // and sleeps the rest, which then ends within a tenth of a millisecond.
    constexpr auto kWarmUp = std::chrono::milliseconds(2);
    // The warm-up is skipped for threads that chose late ends, for waits without a deadline, and
    // when 4 ms or less remain; example: with 10 ms left it first wakes at 8 ms, then waits out
    // the last 2 ms.
    bool warmed = !t_wakes_early || deadline == kNoDeadline ||
                  end - std::chrono::steady_clock::now() <= 2 * kWarmUp;
    while (!self.woken) {
      if (deadline == kNoDeadline) {
        self.wake.wait(lock);
      } else if (!warmed) {
        self.wake.wait_until(lock, end - kWarmUp);
        // A Notify or spurious wake before the warm-up point leaves warmed false, so the next pass
        // sleeps until that point again.
        warmed = std::chrono::steady_clock::now() >= end - kWarmUp;
      } else if (self.wake.wait_until(lock, end) == std::cv_status::timeout && !self.woken) {
        self.woken = self.timed_out = true;
        ++running_;
      }
    }
  }

  // Unregisters on every path, timed out or notified.
  for (Condition* condition : conditions) Remove(condition->waiters_, &self);
  Remove(waiters_, &self);
  return !self.timed_out;
}

bool Clock::WaitFor(std::unique_lock<std::mutex>& lock, Condition& condition, TimePoint deadline,
                    const char* what, const std::function<bool()>& ready) {
  // Notify wakes every waiter of a condition, so another thread may take what ready() saw first;
  // the loop then waits again. After a timeout ready() is read once more, since the state may have
  // changed at that same moment.
  while (!ready()) {
    if (!Wait(lock, {&condition}, deadline, what)) return ready();
  }
  return true;
}

// Includes waiters already woken that have not yet left Block.
std::size_t Clock::waiting_threads() {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void Clock::Notify(Condition& condition) {
  // Only waiters not yet woken are counted back into running_, so a thread waiting on two
  // conditions that are both notified is counted once. settled_ is not notified, as running_ only
  // goes up.
  for (Waiter* w : condition.waiters_) {
    if (w->woken) continue;
    w->woken = true;
    ++running_;
    w->wake.notify_one();
  }
}

void Clock::Sleep(TimePoint duration, const char* what) {
  std::unique_lock lock(mutex_);
  // Zero or negative durations yield instead of waiting.
  if (duration <= 0) {
    lock.unlock();
    std::this_thread::yield();
    return;
  }
  // With no conditions, only the deadline can end this wait.
  Wait(lock, {}, Now() + duration, what);
}

void Clock::SettleOthers() {
  if (!simulated_) return;
  std::unique_lock lock(mutex_);
  // The caller itself still counts as running, hence 1: with the caller and two others running, it
  // returns once both others have blocked.
  settled_.wait(lock, [this] { return running_ <= 1; });
}

void Clock::SettleOthers(TimePoint deadline) {
  if (simulated_) return SettleOthers();
  // A thread may run for ever on a real clock: waiting for it without a limit is no settling.
  if (deadline == kNoDeadline) return;
  const auto end =
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(real_origin_ns_)) +
      std::chrono::microseconds(deadline);
  std::unique_lock lock(mutex_);
  // A thread whose wait has timed out runs as soon as the system gets to it, and counts again
  // only then: it is waited for too.
  const auto settled = [this] {
    if (running_ > 1) return false;
    const TimePoint now = Now();
    for (const Waiter* w : waiters_) {
      if (!w->woken && w->deadline <= now) return false;
    }
    return true;
  };
  // settling_ makes Block notify settled_ on the real clock; wait_until gives up at `end` even if
  // the stage never settles.
  ++settling_;
  settled_.wait_until(lock, end, settled);
  --settling_;
}

// Thread-local, so it changes only the calling thread's later waits.
void Clock::LetWaitsOfThisThreadEndLate() { t_wakes_early = false; }

void Clock::SleepUntilSettled(TimePoint instant, const char* what) {
  std::unique_lock lock(mutex_);
  // On the real clock observes is false, so this is a plain timed sleep.
  Block(lock, {}, instant, what, /*observes=*/simulated_);
}

void Clock::AdmitThread() {
  std::lock_guard lock(mutex_);
  // Runs on the starting thread under the lock, so the new thread counts as running before it
  // exists.
  ++running_;
}

void Clock::EnterAdmittedThread(const char* name) {
  t_thread_name = name;
  t_entered = this;
}

void Clock::EnterThread(const char* name) {
  // t_entered equal to this clock means the thread is already counted, so it is not admitted
  // twice.
  if (t_entered != this) AdmitThread();
  EnterAdmittedThread(name);
}

// A thread's last act: running_ drops, which may let a settler return or, on the simulated clock,
// let time advance.
void Clock::LeaveThread() {
  t_entered = nullptr;
  std::lock_guard lock(mutex_);
  --running_;
  settled_.notify_all();
  if (simulated_) AdvanceIfAllWait();
}

void Clock::AdvanceIfAllWait() {
  // Called with the lock held whenever running_ may have reached zero; a thread that has been
  // woken but is still inside Block keeps running_ above zero.
  if (running_ > 0 || waiters_.empty()) return;
  // Every thread waits, so whatever happens at the present instant has happened.
  if (WakeSettledObservers()) return;
  // The earliest deadline among waiters not yet woken, observers included.
  TimePoint earliest = kNoDeadline;
  for (Waiter* w : waiters_) {
    if (!w->woken && w->deadline < earliest) earliest = w->deadline;
  }
  if (earliest == kNoDeadline) ReportDeadlock();
  // Time never moves backward, and it is stored before any wake-up, so the woken threads read the
  // new instant.
  if (earliest > now_.load()) now_.store(earliest, std::memory_order_release);
  bool woke = false;
  for (Waiter* w : waiters_) {
    // Example: now 300, thread A due at 500, observer B due at 500: time becomes 500 and A wakes;
    // B wakes on a later call, after A waits again.
    if (!w->woken && !w->observes && w->deadline <= earliest) {
      w->woken = w->timed_out = true;
      ++running_;
      w->wake.notify_one();
      woke = true;
    }
  }
  // Observers of this instant wait until the threads it woke are done with it; if it woke none,
  // there is nothing to wait for.
  if (!woke) WakeSettledObservers();
}

bool Clock::WakeSettledObservers() {
  bool woke = false;
  // Wakes every observer whose instant has come and reports whether any woke.
  for (Waiter* w : waiters_) {
    if (!w->woken && w->observes && w->deadline <= now_.load()) {
      w->woken = w->timed_out = true;
      ++running_;
      w->wake.notify_one();
      woke = true;
    }
  }
  return woke;
}

void Clock::ReportDeadlock() {
  // Lists every waiter with its thread name and what it waits for, then aborts.
  std::fprintf(stderr, "simulated clock: every thread waits and none has a deadline (t = %lld us)\n",
               static_cast<long long>(now_.load()));
  for (Waiter* w : waiters_) {
    std::fprintf(stderr, "  thread '%s' waits for %s\n", w->thread_name.c_str(), w->what);
  }
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------------------------

struct StageThread::State {
  // State is shared by the handle and the running lambda, so it outlives a detached or moved-from
  // StageThread.
  Clock* clock = nullptr;
  std::thread thread;
  bool ended = false;
  Condition ended_changed;
};

StageThread::StageThread(Clock& clock, std::string name, std::function<void()> body)
    : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  // Admission happens here, on the starting thread, before the std::thread exists.
  clock.AdmitThread();
  try {
    state_->thread = std::thread([state = state_, name = std::move(name), body = std::move(body)] {
      state->clock->EnterAdmittedThread(name.c_str());
      body();
      {
        // ended is set and notified under the clock's mutex, before LeaveThread, so Join's clock
        // wait sees it while this thread still counts as running.
        std::lock_guard lock(state->clock->mutex());
        state->ended = true;
        state->clock->Notify(state->ended_changed);
      }
      state->clock->LeaveThread();
    });
    started_ = true;
  } catch (const std::system_error&) {
    // Thread creation failed: the admission is undone and state_ dropped, so started_ stays false
    // and Join and Detach do nothing.
    clock.LeaveThread();
    state_.reset();
  }
}

StageThread::StageThread(StageThread&&) noexcept = default;
StageThread& StageThread::operator=(StageThread&& other) noexcept {
  if (this != &other) {
    // This object's own thread is joined first, so a thread that is assigned over is never left
    // unjoined.
    Join();
    state_ = std::move(other.state_);
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

StageThread::~StageThread() { Join(); }

void StageThread::Join() {
  // Returns at once when detached, already joined or never started.
  if (!state_ || !state_->thread.joinable()) return;
  {
    std::unique_lock lock(state_->clock->mutex());
    // A clock wait, so the simulated clock counts the joiner as waiting; the std::thread join that
    // follows only waits out LeaveThread.
    state_->clock->WaitFor(lock, state_->ended_changed, kNoDeadline, "a thread to end",
                           [this] { return state_->ended; });
  }
  state_->thread.join();
}

void StageThread::Detach() {
  // Afterwards Join returns at once, as the thread is no longer joinable.
  if (state_ && state_->thread.joinable()) state_->thread.detach();
}

// ---------------------------------------------------------------------------------------------

void Event::Set() {
  std::lock_guard lock(clock_.mutex());
  set_ = true;
  // Every waiter wakes; with auto reset only the first to take the lock clears set_, and the rest
  // wait again inside WaitFor.
  clock_.Notify(changed_);
}

void Event::Reset() {
  std::lock_guard lock(clock_.mutex());
  // No Notify is needed, as no wait waits for the event to be cleared.
  set_ = false;
}

bool Event::WaitUntil(TimePoint deadline, const char* what) {
  std::unique_lock lock(clock_.mutex());
  if (!clock_.WaitFor(lock, changed_, deadline, what, [this] { return set_; })) return false;
  if (!manual_reset_) set_ = false;
  return true;
}

bool Semaphore::Release(int n) {
  std::lock_guard lock(clock_.mutex());
  // Example: with count 2 and maximum 3, Release(2) returns false and leaves 2, while Release(1)
  // gives 3.
  if (n < 0 || count_ + n > maximum_) return false;
  count_ += n;
  // Every waiter wakes and re-checks count_; only as many as the count allows take it.
  clock_.Notify(changed_);
  return true;
}

bool Semaphore::AcquireUntil(TimePoint deadline, const char* what) {
  std::unique_lock lock(clock_.mutex());
  if (!clock_.WaitFor(lock, changed_, deadline, what, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

int Semaphore::count() {
  std::lock_guard lock(clock_.mutex());
  return count_;
}

int WaitAny(Clock& clock, Semaphore& semaphore, Event& event, TimePoint deadline,
            const char* what) {
  // Both conditions share one Wait, so a change to either ends it; each pass tries the semaphore
  // before the event.
  std::unique_lock lock(clock.mutex());
  for (;;) {
    if (semaphore.count_ > 0) {
      --semaphore.count_;
      return 0;
    }
    if (event.set_) {
      if (!event.manual_reset_) event.set_ = false;
      return 1;
    }
    if (!clock.Wait(lock, {&semaphore.changed_, &event.changed_}, deadline, what)) {
      // A timeout can coincide with a change; the next pass then takes it instead of returning -1.
      if (semaphore.count_ > 0 || event.set_) continue;
      return -1;
    }
  }
}

}  // namespace stage
