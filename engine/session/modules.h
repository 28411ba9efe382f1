// The modules above the engine as the process start-up and shutdown drive them: two interfaces the
// engine declares and the game and the UI implement. The executable installs them
// (game_module_register, ui_module_register) before process_entry; the engine library knows
// neither module. Until then the engine talks to the interfaces' own bodies, which do nothing and
// make nothing (no object-creation callback, no session, no string tables), so the engine's own
// tests override only the parts they watch. Installed before the start-up, read from any thread.
#pragma once

#include "engine/session/string_table.h"
#include <cstdint>

class io_bytes;

class game_module {
  public:
    virtual ~game_module() = default;
    // Module phase: the game's class registrations and its entity manager (g_engine.entities).
    virtual void libinit() {}
    // What g_engine.object_create_cb and .object_destroy_cb reach right after libinit (the engine
    // installs them only for an installed game module). The destroy callback takes the entities
    // the create callback made (the engine objects among its results are deleted by their owners).
    virtual void* create_object(uint32_t, uint32_t) { return nullptr; }
    virtual void destroy_object(void*) {}
    // After the render device: makes the session through g_engine.object_create_cb and sets
    // g_engine.game.
    virtual void create_session() {}
    // The session object (the entity manager, g_engine.entities) exists from "server"/"connect" to
    // "disconnect"; the network session is opened with it (address null: host, or offline) and
    // ended with "disconnect"'s digit. create_entities answers false when the host cannot be made.
    virtual bool create_entities(const char*) { return false; }
    virtual void end_network_session(uint32_t) {}
    // The network session's peer slot: 0 on the server and offline, 0xFFFFFFFF without a session.
    virtual uint32_t peer_slot() { return 0xFFFFFFFFu; }
    // The frame step's network work (main thread): the session's update, and at the frame's end of
    // a network game the receive poll queued on the task pool's low-priority ring. Loading turns
    // run both in a network game.
    // The network game type a level is started with ("map" on a level the map list marks as a
    // network game's): 0 for a single-player level.
    virtual uint8_t level_network_mode(const char*) { return 0; }
    virtual void net_update() {}
    virtual void net_queue_poll() {}
    // After the session and the second configuration pass (camera tracks).
    virtual bool libraries_load() { return false; }
    // Shutdown, after the secondary thread has ended: the entity manager first, then the session
    // (the engine has called its shutdown); each clears its engine pointer.
    virtual void destroy_entities() {}
    virtual void destroy_session() {}
    // Shutdown, after the input object: the game's libraries, its class registrations and the
    // script-block registry.
    virtual void libraries_clear() {}
    // The AI's debug settings, keyed floats (the AI debug switches write keys 0 and 1); false, with
    // nothing kept, while the process has no AI.
    virtual bool ai_debug_set(uint32_t, float) { return false; }
};

class ui_module {
  public:
    virtual ~ui_module() = default;
    // An empty table (the start-up's, until the first language's arrives).
    virtual istring_table* table_create() { return nullptr; }
    // A table loaded by name on the calling thread (start-up, and switches before the I/O threads).
    virtual istring_table* table_load(const char*) { return nullptr; }
    // A table built from its file's bytes on an I/O thread; null bytes: the file was missing.
    virtual istring_table* table_build(const io_bytes*, const char*) { return nullptr; }
    virtual void table_destroy(istring_table*) {}
    // Main thread: makes the table the one text lookups use and destroys the previous one (null at
    // the end of shutdown).
    virtual void table_install(istring_table*) {}
    // The subtitles-and-hints manager: made in the device phase, reset when a new table is in place
    // (when it exists), deleted at shutdown after the UI manager's shutdown.
    virtual void subtitles_create() {}
    virtual void subtitles_reset() {}
    virtual void subtitles_destroy() {}
    // The UI manager: updated once per game update (secondary thread), shut down after the
    // session, destroyed after the console's render resources.
    virtual void update() {}
    virtual void shutdown() {}
    virtual void destroy() {}
    // The game's start-up: the UI manager loads its menus; opens one menu and runs it until it
    // closes (main thread; nothing until the UI manager has a modal loop).
    virtual void menus_load() {}
    virtual void run_modal_menu(const char*) {}
    // Whether a menu is shown (none until the UI's menus arrive).
    virtual bool menu_shown() { return false; }
    // The name of the menu on top, null when none is open.
    virtual const char* current_menu_name() { return nullptr; }
    // The menu commands: open a menu by name over the current one (a missing one opens nothing),
    // and close every open menu.
    virtual void open_menu(const char*) {}
    virtual void hide_menus() {}
    // The "notification" command: the UI manager's notification starts over, then shows the text.
    virtual void reset_notification() {}
    // The UI manager makes the texts of its menus again (the input mode they name changed).
    virtual void refresh_texts() {}
    virtual void show_notification(const char*) {}
    // The session commands' close: every open menu and pop-up goes.
    virtual void close_menus() {}
    // A message box of a string-table key with one button (or yes and no); the pressed button (1 the
    // positive one) is written into *answer when it closes. Main thread.
    virtual void message_box(const char*, bool, uint8_t*) {}
    virtual bool message_box_open() { return false; }
};

// The installed modules, or the interfaces' do-nothing bodies while none is installed.
game_module& modules_game();
ui_module& modules_ui();
// Null puts the do-nothing bodies back. The engine keeps the pointers: the modules outlive its use.
void modules_install_game(game_module* m);
void modules_install_ui(ui_module* m);
bool modules_game_installed();
bool modules_ui_installed();
