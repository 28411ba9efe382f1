// The modules above the engine as the process start-up and shutdown drive them. The executable
// installs the game's and the UI's hooks (game_module_register, ui_module_register) before
// process_entry; the engine library knows neither module. Until then every hook does nothing and
// makes nothing (no object-creation callback, no session, no string tables), so the engine's own
// tests run with only the parts they install.
#pragma once

#include "engine/session/string_table.h"
#include <cstdint>

class io_bytes;

struct game_module {
    // Module phase: the game's class registrations and its entity manager (g_engine.entities).
    void (*libinit)() = [] {};
    // What become g_engine.object_create_cb and .object_destroy_cb right after libinit. The destroy
    // callback takes the entities the create callback made (the engine objects among its results
    // are deleted by their owners).
    void* (*create_object)(uint32_t class_id, uint32_t static_data_key) = nullptr;
    void (*destroy_object)(void* object) = nullptr;
    // After the render device: makes the session through g_engine.object_create_cb and sets
    // g_engine.game.
    void (*create_session)() = [] {};
    // The session object (the entity manager, g_engine.entities) exists from "server"/"connect" to
    // "disconnect"; the network session is opened with it (address null: host, or offline) and
    // ended with "disconnect"'s digit. create_entities answers false when the host cannot be made.
    bool (*create_entities)(const char* address) = [](const char*) { return false; };
    void (*end_network_session)(uint32_t keep) = [](uint32_t) {};
    // The network session's peer slot: 0 on the server and offline, 0xFFFFFFFF without a session.
    uint32_t (*peer_slot)() = [] { return 0xFFFFFFFFu; };
    // The frame step's network work (main thread): the session's update, and at the frame's end of
    // a network game the receive poll queued on the task pool's low-priority ring. Loading turns
    // run both in a network game.
    void (*net_update)() = [] {};
    void (*net_queue_poll)() = [] {};
    // After the session and the second configuration pass (camera tracks).
    bool (*libraries_load)() = [] { return false; };
    // Shutdown, after the secondary thread has ended: the entity manager first, then the session
    // (the engine has called its shutdown); each clears its engine pointer.
    void (*destroy_entities)() = [] {};
    void (*destroy_session)() = [] {};
    // Shutdown, after the input object: the game's libraries, its class registrations and the
    // script-block registry.
    void (*libraries_clear)() = [] {};
    // The AI's debug settings, keyed floats (the AI debug switches write keys 0 and 1); null while
    // the process has no AI.
    void (*ai_debug_set)(uint32_t key, float value) = nullptr;
};

struct ui_module {
    // A table loaded by name on the calling thread (start-up, and switches before the I/O threads).
    istring_table* (*table_load)(const char* language) = [](const char*) -> istring_table* {
        return nullptr;
    };
    // A table built from its file's bytes on an I/O thread; null bytes: the file was missing.
    istring_table* (*table_build)(const io_bytes* data, const char* language) =
        [](const io_bytes*, const char*) -> istring_table* { return nullptr; };
    void (*table_destroy)(istring_table* t) = [](istring_table*) {};
    // Main thread: makes the table the one text lookups use and destroys the previous one (null at
    // the end of shutdown).
    void (*table_install)(istring_table* t) = [](istring_table*) {};
    // The subtitles-and-hints manager: made in the device phase, reset when a new table is in place
    // (when it exists), deleted at shutdown after the UI manager's shutdown.
    void (*subtitles_create)() = [] {};
    void (*subtitles_reset)() = [] {};
    void (*subtitles_destroy)() = [] {};
    // The UI manager: updated once per game update (secondary thread), shut down after the
    // session, destroyed after the console's render resources.
    void (*update)() = [] {};
    void (*shutdown)() = [] {};
    void (*destroy)() = [] {};
    // The game's start-up: the UI manager loads its menus; opens one menu and runs it until it
    // closes (main thread).
    void (*menus_load)() = [] {};
    void (*run_modal_menu)(const char* name) = [](const char*) {};
    // Whether a menu is shown (none until the UI's menus arrive).
    bool (*menu_shown)() = [] { return false; };
    // The name of the menu on top, null when none is open.
    const char* (*current_menu_name)() = []() -> const char* { return nullptr; };
    // The menu commands: open a menu by name over the current one (a missing one opens nothing),
    // and close every open menu.
    void (*open_menu)(const char* name) = [](const char*) {};
    void (*hide_menus)() = [] {};
    // The session commands' close: every open menu and pop-up goes.
    void (*close_menus)() = [] {};
    // A message box of a string-table key with one button (or yes and no); the pressed button (1 the
    // positive one) is written into *answer when it closes. Main thread.
    void (*message_box)(const char* key, bool yes_no, uint8_t* answer) = [](const char*, bool, uint8_t*) {};
    bool (*message_box_open)() = [] { return false; };
};

extern game_module g_game_module;
extern ui_module g_ui_module;
