// The loading screen's host in the running game: the engine's state and clocks, the render front
// end's textures and recorded screen strips, the user interface's texts through game_ui, the sound
// manager, and the screen's HUD particle queue. The HUD has no particle queue of its own yet, so the
// host keeps the effects the screen started until it stops them.
#pragma once

#include "game/session/loading/loading_screen.h"

class cgame;

class game_loading_host final : public loading_screen_host {
  public:
    explicit game_loading_host(cgame* game) : game_(game) {}

    uint32_t engine_state() override;
    uint32_t frame_counter() override;
    uint32_t frame_ms() override;
    uint32_t warmup_left() override;
    uint32_t warmup_start() override;
    bool video_playing() override;
    bool loader_working() override;
    bool loader_streaming() override;
    bool pad_present() override;
    bool skip_hint_due() override;
    float engine_seconds() override;
    uint32_t random_step() override;
    uint32_t screen_width() override;
    uint32_t screen_height() override;
    bool is_start_folder(const char* level_path) override;
    bool nothing_saved() override;
    bool main_menu_pending() override;
    uint32_t pause_count() override;
    void pop_pause(const char* reason) override;
    void set_network_type(uint8_t type) override;
    void loading_sound_off() override;
    sound_manager* sounds() override;
    void refresh_hud_menu() override;
    bool map_loaded() override;
    void clear_map_loaded() override;

    void request_texture(const str_shared& name, uint32_t weight) override;
    void texture_widths(const str_shared& name, uint32_t* loaded, uint32_t* full) override;
    uint32_t make_material(const char* material_class, const char* params) override;
    void draw_strip(uint32_t material, const str_shared& texture, const float (&vertices)[28]) override;

    str_shared translate(const str_shared& key) override;
    void layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                     uint8_t align, u_vector<ui_text_run>& out) override;
    void draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size, uint32_t letters) override;
    void draw_label(const str_shared& text, const vec4f& rect, uint8_t align, const float (&sizes)[3],
                    const uint32_t (&colors)[3]) override;
    bool fonts_ready() override;
    void touch_fonts() override;

    void particles_start(const str_shared& effect) override;
    void particles_update_draw() override {}
    void particles_stop() override { effects_.clear(); }
    bool particles_any() override { return !effects_.empty(); }
    const u_vector<str_shared>& effects() const { return effects_; }

  private:
    cgame* game_;
    u_vector<str_shared> effects_;
};
