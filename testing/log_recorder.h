// Log capture for the tests of every module: one listener for the program, switched on per test.
// For programs that link the core.
#pragma once

#include "core/log/log.h"
#include "core/memory/global_heap.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "testing/debug_msg_hook.h"

namespace test_support {

// Records every log line while it lives (one at a time).
class log_recorder {
  public:
    log_recorder() {
        static const bool added = (log_add_listener(&listener), true);
        (void)added;
        std::lock_guard<std::mutex> g(mutex());
        target() = &lines_;
    }
    ~log_recorder() {
        std::lock_guard<std::mutex> g(mutex());
        target() = nullptr;
    }
    log_recorder(const log_recorder&) = delete;
    log_recorder& operator=(const log_recorder&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(mutex());
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex());
        lines_.clear();
    }
    // Some line is exactly `line`.
    bool has_line(std::string_view line) const {
        std::lock_guard<std::mutex> g(mutex());
        for (const std::string& l : lines_)
            if (l == line) return true;
        return false;
    }
    // Some line holds `part`.
    bool contains(std::string_view part) const {
        std::lock_guard<std::mutex> g(mutex());
        for (const std::string& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    // The program's listener; a test that clears the log's listeners adds it back.
    static void listener(const char* line) {
        std::lock_guard<std::mutex> g(mutex());
        if (target()) target()->push_back(line);
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>*& target() {
        static std::vector<std::string>* t = nullptr;
        return t;
    }
    std::vector<std::string> lines_;
};

// Records the development messages (the silent sink beside the log) while it lives, one at a time;
// the sink is left without a hook afterwards.
class debug_msg_recorder {
  public:
    debug_msg_recorder() {
        {
            std::lock_guard<std::mutex> g(mutex());
            target() = &lines_;
        }
        debug_msg_set_hook(&hook);
    }
    ~debug_msg_recorder() {
        debug_msg_set_hook(nullptr);
        std::lock_guard<std::mutex> g(mutex());
        target() = nullptr;
    }
    debug_msg_recorder(const debug_msg_recorder&) = delete;
    debug_msg_recorder& operator=(const debug_msg_recorder&) = delete;

    bool has_line(std::string_view line) const {
        std::lock_guard<std::mutex> g(mutex());
        for (const std::string& l : lines_)
            if (l == line) return true;
        return false;
    }
    bool contains(std::string_view part) const {
        std::lock_guard<std::mutex> g(mutex());
        for (const std::string& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    static void hook(const char* text) {
        std::lock_guard<std::mutex> g(mutex());
        if (target()) target()->push_back(text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>*& target() {
        static std::vector<std::string>* t = nullptr;
        return t;
    }
    std::vector<std::string> lines_;
};

} // namespace test_support
