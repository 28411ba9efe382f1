// An environment for the controls' tests: a cursor, a pad switch, a clock, fonts that record what
// they print and count the glyphs they measure, and rectangles and lines recorded; a menu that
// owns controls by name.
#pragma once

#include "core/math/vec_types.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_control.h"
#include "ui/text/text_layout.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace control_test {

// One print call as the font saw it. The text is copied, so the entry stays readable after the
// caller's buffer is gone.
struct printed {
    std::string text;
    float x, y;
    uint32_t colour;
    float size;
};

// Every character is 10 pixels wide at any size; the layout sees the same widths.
class counting_font final : public ui_font, public text_font {
  public:
    // The name is what test_env::font compares a requested name with, so it has to match the text
    // the control under test asks for.
    explicit counting_font(const char* n) : name(n) {}
    bool is_ready() override { return ready; }
    void prefetch() override { ++prefetches; }
    void set_halign(uint8_t a) override { halign = a; }
    void set_valign(uint8_t a) override { valign = a; }
    void set_size(float f) override { size = f; }
    void set_colour(uint32_t c) override { colour = c; }
    // Colour and size are taken from the font's state at this moment, so a set_colour after the
    // print leaves the recorded entry as it was. Alignment is not part of an entry; it can only be
    // read from the font, as last set.
    void print(float x, float y, const char* t) override { prints.push_back(printed{t, x, y, colour, size}); }
    // Measures bytes up to the terminator and adds them to glyphs: "abc" answers 30 and counts 3.
    // text_width comes through here too, so the count covers what the control and the layout
    // measure together.
    float width(const char* t) override {
        glyphs += uint32_t(std::strlen(t));
        return 10.0f * float(std::strlen(t));
    }
    void flush() override { ++flushes; }
    // The font is its own layout side, so both sides share one size and one glyph count.
    text_font* layout_font() override { return this; }
    // The layout's side.
    float text_width(const char* t) override { return width(t); }
    // The size is a fraction of the 768-unit screen height: 0.03125 gives a line of 24.
    float line_height() override { return size * 768.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }

    std::string name;
    bool ready = true;
    uint8_t halign = 0, valign = 0;
    float size = 0.0f;
    uint32_t colour = 0;
    uint32_t glyphs = 0, flushes = 0, prefetches = 0;
    std::vector<printed> prints;
};

struct rect_drawn {
    float x, y, w, h;
    uint32_t colour;
};
struct line_drawn {
    vec2f from, to;
    uint32_t colour;
    float width;
};

// Installs itself as the controls' environment while it lives. The destructor installs null, not
// whatever was there before, so two of these must not overlap in time.
class test_env final : public ui_control_env {
  public:
    test_env() { ui_control_env_install(this); }
    ~test_env() { ui_control_env_install(nullptr); }
    vec2f cursor_pixels() override { return cursor; }
    vec2f cursor_offset() override { return offset; }
    bool pad_active() override { return pad; }
    bool game_present() override { return game; }
    bool difficulty_hides() override { return hides; }
    vec3f view_direction() override { return view; }
    // Knows its three fonts by text alone. An empty or any other name answers null, which lets a
    // test see how a control behaves without a font.
    ui_font* font(const str_shared& n) override {
        for (counting_font* f : {&regular, &symbols, &menu})
            if (!n.empty() && f->name == n.c_str()) return f;
        return nullptr;
    }
    // Time stands still until the test moves it. ms and seconds are separate fields, so a control
    // that reads both clocks needs both set.
    uint32_t real_ms() override { return ms; }
    double real_seconds() override { return seconds; }
    void draw_rect(float x, float y, float w, float h, uint32_t c) override {
        rects.push_back(rect_drawn{x, y, w, h, c});
    }
    void draw_line(const vec2f& a, const vec2f& b, uint32_t c, float w) override {
        lines.push_back(line_drawn{a, b, c, w});
    }
    // Answers for a single index, 200 unless the test changes it. A control read from the
    // fixture's base keys carries color_scheme 3 and so gets null until scheme_index is set to 3.
    const ui_color_scheme* color_scheme(uint8_t i) override { return i == scheme_index ? &scheme : nullptr; }
    // Only the handler called handler_name exists; any other name is refused and leaves no entry
    // in calls.
    bool call_handler(const str_shared& h, ui_control* from, const str_shared& args) override {
        if (h.empty() || handler_name != h.c_str()) return false;
        calls.push_back(call{from, args.empty() ? "" : args.c_str()});
        return true;
    }
    ui_option_item* option_item(const str_shared& n) override {
        for (auto& o : options)
            if (!n.empty() && o.first == n.c_str()) return o.second;
        return nullptr;
    }
    // Each play attaches a new sound that plays until the test finishes it.
    bool play_sound(sound_ref& s, const sound_params* p) override {
        // A play without parameters resets the record to defaults, so values of an earlier play
        // cannot be mistaken for this one's.
        last_params = p ? *p : sound_params{};
        ++plays;
        s.sound.assign(new sound_instance);
        return true;
    }
    bool language_reload_pending() override { return reload_pending; }
    str_shared profile_name() override { return str_shared(profile.c_str()); }
    bool multiplayer() override { return mp; }
    // The answer does not depend on the money; it is only kept in asked_money, and offer and
    // respawn_result are whatever the test prepared.
    uint32_t respawn_query(uint32_t money, ui_respawn_offer& out) override {
        asked_money = money;
        out = offer;
        return respawn_result;
    }
    void count_respawn_purchase() override { ++purchases; }
    void request_respawn() override { ++respawn_requests; }
    void allow_respawn(uint8_t on, const char* caller) override {
        allowed = on;
        allow_caller = caller ? caller : "";
    }
    void respawn_prompt(bool shown) override { prompt_shown = shown; }
    // A property of 64 or more is not stored, but its reason is still recorded, so reasons counts
    // the calls and values may not show them all.
    void set_ui_value(uint32_t property, uint32_t value, const char* reason) override {
        if (property < 64) values[property] = value;
        reasons.push_back(reason ? reason : "");
    }
    // The ask is counted before the range check, so reading property 70 answers 0 and still raises
    // value_asks.
    uint32_t ui_value(uint32_t property) override {
        ++value_asks;
        return property < 64 ? values[property] : 0u;
    }
    // Builds a recognisable number from both arguments: player 2, property 5 answers 205.
    // Properties must stay below 100 to be told apart, since player 1 with 100 equals player 2
    // with 0.
    uint32_t player_value(uint32_t player, uint32_t property) override { return player * 100 + property; }
    // Ammunition type 7 and, below, the rank of player 2 share the one icon, which is null until
    // the test sets it.
    const ui_sprite* ammo_icon(uint32_t type) override { return type == 7 ? icon : nullptr; }
    const ui_sprite* rank_icon(uint32_t player) override { return player == 2 ? icon : nullptr; }
    str_shared player_name(uint32_t player) override {
        return str_shared(("player" + std::to_string(player)).c_str());
    }
    void set_countdown_due(uint32_t due) override { countdown_due = int64_t(due); }
    ui_binding* binding(const str_shared& action) override {
        for (auto& b : bindings)
            if (!action.empty() && b.first == action.c_str()) return b.second;
        return nullptr;
    }
    ui_binding* binding_of_key(uint32_t key) override {
        for (auto& k : key_holders)
            if (k.first == key) return k.second;
        return nullptr;
    }
    void refresh_bindings() override { ++binding_refreshes; }
    str_shared key_name(uint32_t key) override { return str_shared(("key" + std::to_string(key)).c_str()); }
    // The callback is not run here. It is kept with its user pointer so that the test can answer
    // the box when it chooses; a second box replaces them, while messages keeps both, as in
    // "Quit?/3".
    bool message_menu(const char* text, uint32_t buttons, ui_message_callback done, void* user) override {
        messages.push_back(std::string(text) + "/" + std::to_string(buttons));
        message_done = done, message_user = user;
        return true;
    }
    bool gamepad_text(bool pw, uint32_t max_chars, char* out, uint32_t capacity) override {
        (void)pw, (void)max_chars;
        if (!pad_text) return false;
        // Copies capacity bytes whatever the text's length, so pad_text must point to at least
        // that many.
        std::memcpy(out, pad_text, capacity);
        return true;
    }

    vec2f cursor{0.0f, 0.0f}, offset{0.0f, 0.0f};
    vec3f view{0.0f, 0.0f, 1.0f};
    bool pad = false, game = false, hides = false;
    uint32_t ms = 0;
    double seconds = 0.0;
    counting_font regular{"regular"}, symbols{"symbols"}, menu{"menu"};
    struct call {
        ui_control* from;
        std::string args;
    };
    std::string handler_name = "on_press";
    std::vector<call> calls;
    uint8_t scheme_index = 200;
    ui_color_scheme scheme;
    // Plain pointers, not owned: the items must outlive their use by the controls.
    std::vector<std::pair<std::string, ui_option_item*>> options;
    uint32_t plays = 0;
    sound_params last_params;
    // Wider than the due time it holds, so that -1 can mean no countdown was set and 0 remains a
    // real value.
    int64_t countdown_due = -1;
    std::vector<std::pair<std::string, ui_binding*>> bindings;
    std::vector<std::pair<uint32_t, ui_binding*>> key_holders;
    uint32_t binding_refreshes = 0;
    std::vector<std::string> messages;
    ui_message_callback message_done = nullptr;
    void* message_user = nullptr;
    // A buffer of the platform's whole size (the gamepad's text), or null: no such input.
    const char* pad_text = nullptr;
    bool reload_pending = false;
    std::string profile;
    bool mp = false;
    uint32_t respawn_result = 0, asked_money = 0, purchases = 0, respawn_requests = 0;
    ui_respawn_offer offer;
    // Starts at 1 so that a control forbidding the respawn shows as a change.
    uint8_t allowed = 1;
    std::string allow_caller;
    bool prompt_shown = false;
    std::vector<std::string> reasons;
    uint32_t values[64] = {};
    uint32_t value_asks = 0;
    const ui_sprite* icon = nullptr;
    std::vector<rect_drawn> rects;
    std::vector<line_drawn> lines;
};

// Holds plain pointers in the order the test adds them and deletes none. A lookup takes the first
// control of that name, so a later one with the same name is out of its reach.
class test_menu final : public ui_container {
  public:
    ui_control* find_control(const str_shared& n) override {
        for (ui_control* c : controls)
            if (c->name == n) return c;
        return nullptr;
    }
    bool on_world_object() override { return world; }
    uint8_t container_type() override { return type; }
    uint32_t container_flags() override { return flags; }
    matrix container_transform() override { return transform; }
    void set_dialog_result(uint32_t r) override { result = r; }
    bool activating() override { return in_activation; }

    std::vector<ui_control*> controls;
    bool world = false;
    uint8_t type = 0;
    uint32_t flags = 0;
    matrix transform = matrix::identity();
    uint32_t result = 0;
    bool in_activation = false;
};

} // namespace control_test
