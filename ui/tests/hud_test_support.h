// A renderer that records the UI's quads and a HUD host that records what the HUD asks of the
// engine, for the sprite and HUD tests.
#pragma once

#include "ui/controls/ui_space.h"
#include "ui/hud/hud_manager.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hud_test {

// Answers the UI's calls into the engine from plain fields and keeps what was asked, so a test
// sets fields, runs UI code and then reads the records. A recording_renderer is the installed UI
// renderer for its lifetime, and it stores a quad in two steps: begin_quad fills the slot at count
// and hands out its vertices, then end_quad moves count on. recording_host owns the cursor and
// inventory it returns by reference, so those references last only as long as the host. Some
// setters, such as warp and set_quick_kind, also change what later calls answer.
struct recorded_quad {
    shader_instance* material;
    std::string technique;
    ui_vertex v[6];
};

// Quads into a fixed array (so a draw's own allocations can be counted); materials are fake
// handles numbered by request.
class recording_renderer final : public ui_renderer {
  public:
    recording_renderer() { ui_renderer_install(this); }
    // Leaves no renderer installed instead of restoring an earlier one, so the lifetimes of two
    // recorders must not overlap.
    ~recording_renderer() { ui_renderer_install(nullptr); }
    ui_display display() const override { return shown; }
    bool dimming() const override { return dim; }
    uint32_t clock_ms() const override { return clock; }
    shader_instance* material(const str_shared& shader, const str_shared& texture, const char* def) override {
        (void)shader, (void)texture;
        last_definition = def ? def : "";
        ++materials;
        // The counter has already moved, so the first request returns 0x1001 and the second
        // 0x1002, even for the same shader and texture. The handle may be compared but never
        // dereferenced.
        return reinterpret_cast<shader_instance*>(uintptr_t(0x1000) + materials);
    }
    // A fake texture of tex_w x tex_h, whole, once tex_w is set.
    texture* texture_by_name(const char*) override {
        // One handle serves every name, so textures cannot be told apart by pointer.
        return tex_w ? reinterpret_cast<texture*>(uintptr_t(0x2000)) : nullptr;
    }
    // All three outputs are written without a check, so none may be null; a null texture reads as
    // 0 by 0.
    void texture_size(const texture* t, uint32_t* w, uint32_t* h, uint32_t* r) const override {
        *w = t ? tex_w : 0, *h = t ? tex_h : 0, *r = t ? tex_resident : 0;
    }
    ui_vertex* begin_quad(shader_instance* m, const char* technique) override {
        // With 64 quads stored the next request gets null and count stays at 64. end_quad belongs
        // only after a non-null result, or count would run past the array.
        if (count >= capacity) return nullptr;
        quads[count].material = m;
        quads[count].technique.assign(technique ? technique : "");
        return quads[count].v;
    }
    // Until this runs the slot is still open: a second begin_quad would hand out the same vertices
    // again.
    void end_quad() override { ++count; }
    // Only count goes back to zero. Old quads keep their contents, and materials keeps counting,
    // so handles go on from the last number.
    void clear() { count = 0; }
    // The index is not checked; entries at or above count are left over or never filled.
    const recorded_quad& quad(uint32_t i) const { return quads[i]; }

    static constexpr uint32_t capacity = 64;
    ui_display shown;
    bool dim = false;
    uint32_t clock = 0;
    uint32_t tex_w = 0, tex_h = 0, tex_resident = 0;
    uint32_t materials = 0;
    uint32_t count = 0;
    std::string last_definition;
    recorded_quad quads[capacity];
};

class fake_cursor final : public hud_cursor_system {
  public:
    bool client_rect(int32_t (&r)[4]) override {
        for (int i = 0; i < 4; ++i)
            r[i] = rect[i];
        return true;
    }
    void cursor(int32_t* x, int32_t* y) override { *x = at[0], *y = at[1]; }
    // Moves the position that cursor() reports, so code that warps and reads back sees its own
    // move.
    void warp(int32_t x, int32_t y) override {
        at[0] = x, at[1] = y;
        ++warps;
    }
    bool window_active() override { return active; }
    // Counts each call, including one that repeats the current state.
    void set_ui_pointer(bool on) override {
        ui_pointer = on;
        ++pointer_switches;
    }
    // As left, top, right and bottom this is a 1024 by 768 area away from the screen's origin. The
    // pointer starts at its centre: (100 + 1124) / 2 = 612 and (50 + 818) / 2 = 434.
    int32_t rect[4] = {100, 50, 1124, 818};
    int32_t at[2] = {612, 434};
    bool active = true;
    int warps = 0;
    bool ui_pointer = false;
    int pointer_switches = 0;
};

struct recorded_text {
    uint32_t font;
    float x, y;
    uint32_t colour;
    float size;
    std::string text;
};

// An inventory by kind, as a table.
struct fake_inventory final : hud_inventory_view {
    // Uses find, not operator[], so asking for a kind that is not there returns a default reading
    // without adding an entry.
    hud_kind_reading item_of_kind(uint8_t kind) override {
        const auto i = items.find(kind);
        return i == items.end() ? hud_kind_reading{} : i->second;
    }
    hud_ammo_item ammo_of_type(uint32_t type) override {
        const auto i = ammo.find(type);
        return i == ammo.end() ? hud_ammo_item{} : i->second;
    }
    bool held_accepts(int32_t index) override { return accepted.count(index) != 0; }
    uint32_t held_loaded_type() override { return loaded_type; }
    bool held_can_change_ammo() override { return can_change; }
    bool held_has_shooter() override { return shooter; }
    // Only counts the request; loaded_type stays as the test set it.
    void change_held_ammo() override { ++changes; }
    int32_t money() override { return cash; }
    std::map<uint8_t, hud_kind_reading> items;
    // The ammunition items by type and what the held weapon takes and holds.
    std::map<uint32_t, hud_ammo_item> ammo;
    std::set<int32_t> accepted;
    uint32_t loaded_type = 0xFFFFFFFFu;
    bool can_change = false;
    bool shooter = false;
    int changes = 0;
    int32_t cash = 0;
};

class recording_host final : public hud_host {
  public:
    hud_panel_reading panel_reading() override { return reading; }
    hud_inventory_view& inventory_view() override { return inventory; }
    void take_kind(uint8_t kind) override { taken.push_back(kind); }
    uint8_t quick_kind() override { return quick; }
    void set_quick_kind(uint8_t kind) override { quick = kind; }
    uint32_t rebind_key(uint32_t key, uint32_t action) override {
        // operator[] adds an unbound key with action 0, so the first rebind of a key returns 0.
        // Binding key 5 to 9 and then to 3 returns 0, then 9.
        const uint32_t old = bindings[key];
        bindings[key] = action;
        return old;
    }
    hud_frame_state frame_state() override { return state; }
    uint32_t draw_news(hud_game_news&, const matrix& view, const matrix&) override {
        ++news_draws;
        news_view = view;
        return news_characters;
    }
    uint32_t draw_price_tags(weapon_dialog& dialog, const matrix&, const matrix&) override {
        ++tag_draws;
        // Keeps the address only, so compare it while the dialog still lives.
        tag_dialog = &dialog;
        return tags_drawn;
    }
    uint32_t tag_draws = 0, tags_drawn = 0;
    const weapon_dialog* tag_dialog = nullptr;
    void text(uint32_t font, float x, float y, uint32_t colour, float size, const char* t) override {
        // The characters are copied into a std::string, so the caller may reuse its buffer, but t
        // must not be null.
        texts.push_back(recorded_text{font, x, y, colour, size, t});
    }
    void flush(uint32_t) override { ++flushes; }
    uint32_t glyph_text(const char* key, const vec4f& rect, float opacity, char* shown,
                        uint32_t capacity) override {
        glyphs.push_back(recorded_glyphs{key, rect, opacity});
        // Echoes the key as the shown text, cut to fit and terminated: "medkit" with a capacity of
        // 4 gives "med". A null buffer or zero capacity is left alone.
        if (shown && capacity) std::snprintf(shown, capacity, "%s", key);
        return glyph_runs;
    }
    struct recorded_glyphs {
        std::string key;
        vec4f rect;
        float opacity;
    };
    std::vector<recorded_glyphs> glyphs;
    uint32_t glyph_runs = 2;
    void subtitles_draw() override { ++subtitle_draws; }
    void show_pause_label(const hud_text_label&) override { ++pause_shows; }
    void clear_pause_label(const hud_text_label&) override { ++pause_clears; }
    hud_cursor_system& cursor_system() override { return cursor; }
    // The qualified call reaches the base class's version; an unqualified one would call this
    // override again without end.
    hud_sound_world& sound_world() override { return sounds ? *sounds : hud_host::sound_world(); }
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        // Calling an empty std::function throws, so with no maker set the caller gets an empty
        // reference.
        return make_particles ? make_particles(name) : ref_ptr<particle_effect>();
    }

    hud_frame_state state;
    hud_panel_reading reading;
    fake_inventory inventory;
    std::vector<uint8_t> taken;
    uint8_t quick = 22;                    // the player's quick item kind
    std::map<uint32_t, uint32_t> bindings; // key to action
    std::function<ref_ptr<particle_effect>(const str_shared&)> make_particles;
    std::vector<recorded_text> texts;
    int flushes = 0, subtitle_draws = 0, pause_shows = 0, pause_clears = 0;
    uint32_t news_draws = 0, news_characters = 0;
    matrix news_view = matrix::identity();
    fake_cursor cursor;
    hud_sound_world* sounds = nullptr; // null: the game's
};

} // namespace hud_test
