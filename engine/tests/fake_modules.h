// Test doubles of the modules above the engine: a game session and a level implementing the
// engine's session interfaces, and a UI module that keeps its string tables and counts the calls.
// The fake UI module is installed for every engine test (fake_modules.cpp).
#pragma once

#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/tests/module_scopes.h"
#include "engine/session/string_table.h"
#include <atomic>
#include <cstdint>
#include <string>

// A game session that does nothing; doubles override only what they watch or answer.
struct quiet_session : igame_session {
    void cgame_init() override {}
    void shutdown() override {}
    void on_frame_begin() override {}
    void on_frame() override {}
    void level_frame() override {}
    void phase_done(const char*) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    void on_language_changed() override {}
};

// Counts the shell's calls. The main-thread counters are read by the main thread, the game update's
// after the update has met the main thread again.
struct fake_session : quiet_session {
    void shutdown() override { stopped_ = true; }
    void on_frame_begin() override { ++main_frames_; }
    void on_frame() override { ++game_frames_; }
    void phase_done(const char* name) override {
        (void)name;
        ++events_;
    }

    uint32_t main_frames() const { return main_frames_; }
    uint32_t game_frames() const { return game_frames_; }
    uint32_t events() const { return events_.load(); }
    bool stopped() const { return stopped_; }

  private:
    uint32_t main_frames_ = 0;
    uint32_t game_frames_ = 0;
    // Phases finish on the game thread and in the render task, which may run on any thread.
    std::atomic<uint32_t> events_{0};
    bool stopped_ = false;
};

struct fake_level : isession_level {
    const std::string& level_name() const override { return name; }
    std::string name;
};

struct fake_entities : isession_entities {
    void idle_update() override { ++steps; }
    void process_destroy_queue() override { ++destroy_queue_runs; }
    uint32_t steps = 0;
    uint32_t destroy_queue_runs = 0;
};

// A string table as the fake UI module makes it: its language, and whether its file had bytes.
struct fake_table : istring_table {
    std::string name;
    bool loaded = false;
};

// The UI module every engine test starts with: it keeps its string tables and counts the subtitles'
// resets. Tests that watch more derive from it and install theirs for their scope.
struct fake_ui_module : ui_module {
    istring_table* table_load(const char* language) override;
    istring_table* table_build(const io_bytes* data, const char* language) override;
    void table_destroy(istring_table* t) override;
    void table_install(istring_table* t) override;
    void subtitles_create() override;
    void subtitles_reset() override;
    void subtitles_destroy() override;
};

namespace fake_ui {
// The installed table (null when none).
fake_table* current();
// Subtitle resets while the subtitles manager exists.
uint32_t resets();
} // namespace fake_ui
