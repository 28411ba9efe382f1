// Helpers shared by the OS layer's tests: a scratch folder, environment variables put back after a
// test, and a latch with a time limit so that a lost wake-up fails a test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os_test {

class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = testing::TempDir() + "orvel-os-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path_ = buf.data();
        EXPECT_FALSE(path_.empty()) << "no scratch folder";
    }
    ~scratch_dir() {
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

  private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
    std::string path_;
};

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
