// A counter the test moves by hand, for code that reads time through a plain counter function.
#pragma once

#include <atomic>
#include <cstdint>

namespace test_support {

// While one lives, counter() reads it; a newer one stands in for an older one until it goes.
class fake_clock {
  public:
    explicit fake_clock(uint64_t frequency = 1000000, uint64_t start = 0);
    ~fake_clock();
    fake_clock(const fake_clock&) = delete;
    fake_clock& operator=(const fake_clock&) = delete;

    // The ticks of the newest clock alive (0 while none lives): hand &counter to the code under test.
    static uint64_t counter();

    uint64_t frequency() const { return frequency_; }
    uint64_t now() const { return ticks_.load(std::memory_order_relaxed); }
    void set(uint64_t ticks) { ticks_.store(ticks, std::memory_order_relaxed); }
    void set_seconds(uint64_t seconds) { set(seconds * frequency_); }
    void advance(uint64_t ticks) { ticks_.fetch_add(ticks, std::memory_order_relaxed); }
    void advance_ms(uint64_t ms) { advance(ms * frequency_ / 1000); }

  private:
    const uint64_t frequency_;
    std::atomic<uint64_t> ticks_;
    fake_clock* older_;
};

} // namespace test_support
