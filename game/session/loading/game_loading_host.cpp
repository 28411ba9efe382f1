/*
 * Answers the loading screen's questions and carries out its requests by forwarding them to the
 * engine, map loader, renderer, sound, input, game and UI. Nearly all of it is stateless; the
 * subsystems behind pointers may be absent, and each call then does nothing or returns a neutral
 * value. Flags shared through atomics are read afresh on every call, so two successive queries may
 * see different moments.
 */
#include "game/session/loading/game_loading_host.h"

#include "core/math/engine_random.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/startup/core_globals.h"
#include "game/game_ui.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/session/net/net_session.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/textures/texture.h"

namespace {

// Masks tested against the loader's render_bits: 32 for loading, 64 for streaming.
constexpr uint32_t render_bit_loading = 1u << 5;
constexpr uint32_t render_bit_streaming = 1u << 6;

} // namespace

uint32_t game_loading_host::engine_state() {
    return g_engine.state.load();
}
uint32_t game_loading_host::frame_counter() {
    return g_engine.frame;
}
uint32_t game_loading_host::frame_ms() {
    return g_engine.timer.frame_ms;
}
uint32_t game_loading_host::warmup_left() {
    return g_engine.warmup_frames;
}
uint32_t game_loading_host::warmup_start() {
    return g_engine.warmup_total;
}
bool game_loading_host::video_playing() {
    // Without a renderer no video counts as playing.
    return g_render && g_render->video_in_progress();
}
bool game_loading_host::loader_working() {
    // Either the loading bit or an outstanding hold is enough. With render_bits at 64 and no
    // holds, this is false while loader_streaming() is true.
    return (g_loader.render_bits.load() & render_bit_loading) != 0 || g_loader.holds.load() != 0;
}
bool game_loading_host::loader_streaming() {
    return (g_loader.render_bits.load() & render_bit_streaming) != 0;
}
bool game_loading_host::pad_present() {
    return g_input && g_input->pad_in_use();
}
bool game_loading_host::skip_hint_due() {
    return loader_skip_hint_due();
}
float game_loading_host::engine_seconds() {
    // Converted to float before dividing, so fractions survive: 1500 ms gives 1.5, not 1.
    return float(g_engine.timer.real_ms) / 1000.0f;
}
uint32_t game_loading_host::random_step() {
    return engine_random_step();
}
uint32_t game_loading_host::screen_width() {
    // A zero width is reported as 1, which keeps a division by the screen size defined; the height
    // follows the same rule.
    return g_engine.window.width ? g_engine.window.width : 1;
}
uint32_t game_loading_host::screen_height() {
    return g_engine.window.height ? g_engine.window.height : 1;
}
bool game_loading_host::is_start_folder(const char* level_path) {
    // A null path is compared as an empty string, so the comparison never receives a null pointer.
    return campaign_start_folder() == (level_path ? level_path : "");
}
bool game_loading_host::nothing_saved() {
    // False without a game, so a true answer always comes from the game itself.
    return game_ && game_->nothing_saved();
}
bool game_loading_host::main_menu_pending() {
    return game_ && game_->main_menu_pending.load() != 0;
}
uint32_t game_loading_host::pause_count() {
    return uint32_t(g_engine.pause_count());
}
void game_loading_host::pop_pause(const char* reason) {
    g_engine.pop_pause(reason);
}
void game_loading_host::set_network_type(uint8_t type) {
    // A network level whose session did not open is played alone (see "map"): its loading screen
    // does not make it a network game again, which would leave its placed player unclaimed.
    if (type != 0 && !g_net_session.has_host()) {
        // The requested type is dropped and 0 stored in its place. Type 0 itself skips the host
        // check and is stored directly.
        g_engine.network = 0;
        return;
    }
    g_engine.network = type;
}
void game_loading_host::loading_sound_off() {
    if (g_sound) g_sound->set_loading(false);
}
sound_manager* game_loading_host::sounds() {
    return g_sound;
}
void game_loading_host::refresh_hud_menu() {
    // Both the game and its HUD must exist, and the game is tested first because the HUD is
    // reached through it.
    if (game_ && game_->hud) game_->hud->refresh_menu_state();
}
bool game_loading_host::map_loaded() {
    return game_ && game_->map_loaded.load() != 0;
}
void game_loading_host::clear_map_loaded() {
    // Lowers the flag that map_loaded() reads; it then answers false until the flag is set again.
    if (game_) game_->map_loaded.store(0);
}

void game_loading_host::request_texture(const str_shared& name, uint32_t weight) {
    // Without streaming a texture is whole once it is known; the request only makes it known.
    (void)weight;
    // The lookup's result is dropped on purpose, since the call is made for its effect on the
    // renderer.
    if (g_render && !name.empty()) g_render->texture_by_name(name.c_str());
}
void game_loading_host::texture_widths(const str_shared& name, uint32_t* loaded, uint32_t* full) {
    *loaded = *full = 0;
    // Both outputs were zeroed beforehand, so a caller reads 0 and 0 when there is no renderer or
    // no name.
    if (g_render && !name.empty()) g_render->texture_widths(name.c_str(), loaded, full);
}
uint32_t game_loading_host::make_material(const char* material_class, const char* params) {
    // Returns 0 as the material when there is no renderer.
    return g_render ? g_render->material_from_text(material_class, params) : 0;
}
void game_loading_host::draw_strip(uint32_t material, const str_shared& texture,
                                   const float (&vertices)[28]) {
    // The vertices come as a reference to an array of exactly 28 floats, so the compiler rejects
    // any other length.
    if (g_render) g_render->draw_strip(material, texture, vertices);
}

str_shared game_loading_host::translate(const str_shared& key) {
    game_ui* ui = game_ui_installed();
    // Without an installed UI the result is an empty string, not the key.
    return ui ? ui->translate(key) : str_shared();
}
void game_loading_host::layout_text(const str_shared& text, const vec4f& rect, float size,
                                    uint32_t line_spacing, uint8_t align, u_vector<ui_text_run>& out) {
    // Without a UI, out is left as the caller passed it, including any runs already in it.
    if (game_ui* ui = game_ui_installed()) ui->layout_text(text, rect, size, line_spacing, align, out);
}
void game_loading_host::draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size,
                                  uint32_t letters) {
    if (game_ui* ui = game_ui_installed()) ui->draw_runs(runs, argb, size, letters);
}
void game_loading_host::draw_label(const str_shared& text, const vec4f& rect, uint8_t align,
                                   const float (&sizes)[3], const uint32_t (&colors)[3]) {
    if (game_ui* ui = game_ui_installed()) ui->draw_label(text, rect, align, sizes, colors);
}
bool game_loading_host::fonts_ready() {
    game_ui* ui = game_ui_installed();
    // Having no UI counts as ready, so a caller that waits for fonts is not held up by a UI that
    // isn't there. This is the opposite default to the other yes-or-no queries here.
    return !ui || ui->fonts_ready();
}
void game_loading_host::touch_fonts() {
    if (game_ui* ui = game_ui_installed()) ui->touch_fonts();
}

void game_loading_host::particles_start(const str_shared& effect) {
    // Only appends the name to effects_; the same effect requested twice is listed twice, in
    // request order.
    effects_.push_back(effect);
}
