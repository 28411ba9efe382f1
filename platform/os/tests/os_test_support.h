// Helpers shared by the OS layer's tests: environment variables put back after a test, and a latch
// with a time limit so that a lost wake-up fails a test instead of hanging it (scratch folders are
// testing/temp_folder.h).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os_test {

// Remembers variables and restores them (set or unset) when it goes.
class env_guard {
  public:
    explicit env_guard(std::vector<std::string> names) {
        for (std::string& n : names) {
            const char* v = getenv(n.c_str());
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~env_guard() {
        for (auto& [n, v] : saved_) {
            if (v)
                setenv(n.c_str(), v->c_str(), 1);
            else
                unsetenv(n.c_str());
        }
    }
    env_guard(const env_guard&) = delete;
    env_guard& operator=(const env_guard&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class latch {
  public:
    explicit latch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard<std::mutex> g(m_);
        if (--count_ <= 0) cv_.notify_all();
    }
    // False when the count did not reach zero in time.
    bool wait_for(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, limit, [&] { return count_ <= 0; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_;
};

} // namespace os_test
