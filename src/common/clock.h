#pragma once

#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace orvane {

using Millis = std::chrono::milliseconds;

// Every wait of the system goes through a Clock, so tests can run schedules in virtual time.
//   co_await clock.sleep(Millis(5000));
// Destroying a suspended coroutine cancels its pending sleep.
class Clock {
 public:
  // A pending wake-up; destroying it cancels the wake-up.
  class Ticket {
   public:
    virtual ~Ticket() = default;
  };

  class SleepAwaiter {
   public:
    SleepAwaiter(Clock& clock, Millis duration) : m_clock(clock), m_duration(duration) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { m_ticket = m_clock.schedule(m_duration, [h] { h.resume(); }); }
    void await_resume() noexcept {}

   private:
    Clock& m_clock;
    Millis m_duration;
    std::unique_ptr<Ticket> m_ticket;
  };

  virtual ~Clock() = default;

  // Monotonic time since an arbitrary origin.
  virtual Millis now() const = 0;
  SleepAwaiter sleep(Millis duration) { return SleepAwaiter(*this, duration); }

  // Calls `wake` once, `after` from now, from the event loop, unless the ticket died first.
  virtual std::unique_ptr<Ticket> schedule(Millis after, std::function<void()> wake) = 0;
};

// Wall time through Qt timers.
class RealClock final : public Clock {
 public:
  Millis now() const override;
  std::unique_ptr<Ticket> schedule(Millis after, std::function<void()> wake) override;
};

// Virtual time: wake-ups fire from the event loop at once, earliest first, and move time forward.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  ~VirtualClock() override;

  Millis now() const override { return m_now; }
  std::unique_ptr<Ticket> schedule(Millis after, std::function<void()> wake) override;
  void advance(Millis by) { m_now += by; }

 private:
  class QueuedTicket;
  using Key = std::pair<qint64, quint64>;  // wake time, insertion order

  void fireEarliest();

  Millis m_now{0};
  quint64 m_sequence = 0;
  std::map<Key, std::function<void()>> m_queue;
  std::unique_ptr<QObject> m_context;
};

// The process-wide real clock.
Clock& systemClock();

}  // namespace orvane
