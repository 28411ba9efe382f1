// What the renderer's start-up and text output need of the menus and text layer: the string table
// (loaded at start-up; the character of a glyph index; a second language's table for foreign
// fonts), whether a menu covers the screen, the text of a text reference (the notice's), and the
// menus' text-markup object. The
// game adds the colour animation library. The UI installs its side at registration; until then
// every answer is neutral (nothing loaded, nothing shown, character 0).
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

struct color_anim;

class render_hooks {
  public:
    // The game's "color_anim_lib.bin", and an animation of it by name (null for none).
    virtual void load_color_anim() {}
    virtual const color_anim* find_color_anim(const str_shared& name) {
        (void)name;
        return nullptr;
    }
    // The current language's string table, unless it is already loaded.
    virtual void load_string_table() {}
    virtual uint32_t char_for_index(uint32_t index) {
        (void)index;
        return 0;
    }
    virtual void load_secondary_table(const char* language) { (void)language; }
    virtual void release_secondary_table() {}
    virtual bool menu_active() { return false; }
    // The display text of a text reference (its value becomes 1 when one was found). Without the
    // text layer only a literal (source 6) has a text.
    virtual str_shared resolve_text_ref(choose_value& ref) {
        ref.value = ref.small_field() == 6 && !ref.text.empty() ? 1u : 0u;
        return ref.value ? ref.text : str_shared();
    }
    virtual void release_text_markup() {}
    // The subtitle manager's current hint goes, and the current subtitle with it (a video ended).
    virtual void clear_hint() {}
    // The HUD of a level frame, drawn after the scene and before the notice, in screen pixels
    // (constant matrix 13 holds the screen projection): its cursor first, then the rest.
    virtual void draw_hud() {}
    // The HUD's own pictures drawn into their targets (crender::render_view) once the frame's
    // overlay is recorded; the models that show them do so from the next frame on.
    virtual void draw_views() {}
    // The menu on top of the interface's chain: its name and flags word (bit 15: drawn in screen
    // space, over a cleared picture in a frame without a level). False while none is open.
    virtual bool current_menu(str_shared& name, uint32_t& flags) {
        (void)name, (void)flags;
        return false;
    }
    // The open menus of a frame without a level, then the pointer over them, in screen pixels.
    virtual void draw_menus() {}
    // The loaded level's stereo convergence; false without a level.
    virtual bool level_stereo_convergence(float& out) {
        (void)out;
        return false;
    }

  protected:
    ~render_hooks() = default;
};

// Null puts the neutral hooks back. The owner outlives the renderer's use of it.
void render_set_hooks(render_hooks* h);
render_hooks& render_get_hooks();
bool render_hooks_installed();
