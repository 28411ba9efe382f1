// Log capture for the tests of every module: one listener for the program, switched on per test.
#pragma once

#include "core/log/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace console_capture {

inline std::mutex& mutex() {
    static std::mutex m;
    return m;
}
inline std::vector<std::string>*& target() {
    static std::vector<std::string>* t = nullptr;
    return t;
}
inline void listener(const char* line) {
    std::lock_guard<std::mutex> g(mutex());
    if (target()) target()->push_back(line);
}

// Records every log line while it lives.
class recorder {
  public:
    recorder() {
        static bool added = false;
        if (!added) {
            log_add_listener(&listener);
            added = true;
        }
        std::lock_guard<std::mutex> g(mutex());
        target() = &lines_;
    }
    ~recorder() {
        std::lock_guard<std::mutex> g(mutex());
        target() = nullptr;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(mutex());
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex());
        lines_.clear();
    }

  private:
    std::vector<std::string> lines_;
};

} // namespace console_capture
