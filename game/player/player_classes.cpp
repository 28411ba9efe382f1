#include "game/player/player_classes.h"

#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"

// Code that tests for the player without its class names the record through this one.
template uobject_type& uobject_type_of<cplayer>();

void player_vision::load(param_reader& r) {
    r.read_fp32_clamped("player_vision_range", range, 10.0f, 1000.0f);
    r.read_fp32_clamped("player_vision_bwd_range", bwd_range, 5.0f, 10.0f);
    r.read_fp32_clamped("player_vision_fov", fov, 0.17453f, 3.12414f);
    r.read_fp32("player_vision_decrease_value", decrease_value);
    r.read_fp32("player_vision_luminocity_factor", luminocity_factor);
    r.read_fp32("player_vision_luminocity_fac", luminocity_fac);
    r.read_fp32("player_vision_velocity_fac", velocity_fac);
    r.read_fp32("player_vision_min_lum_threshold", min_lum_threshold);
    r.read_fp32("player_vision_min_threshold", min_threshold);
    if (r.read_u32("player_vision_min_update_time", min_update_time) && min_update_time > 500)
        min_update_time = 500;
    r.read_fp32("player_vision_lum_min_distance", lum_min_distance);
    r.read_fp32("player_vision_threat_threshold", threat_threshold);
    r.read_fp32("player_vision_light_alert_threshold", light_alert_threshold);
    r.read_fp32("player_vision_vis_threshold", vis_threshold);
    r.read_fp32("player_vision_surv_lum_min_distance", surv_lum_min_distance);
    r.read_fp32("player_vision_surv_threat_threshold", surv_threat_threshold);
    r.read_fp32("player_vision_surv_light_alert_threshold", surv_light_alert_threshold);
    r.read_fp32("player_vision_surv_vis_threshold", surv_vis_threshold);
}

void cplayer_params::load_block(cplayer_params& b, param_reader& r, uint16_t version) {
    base_npc_params::load_block(b, r, version);
    b.vision.load(r);
}

bool cplayer::load_config(archive_stream& ar, uint16_t version) {
    if (!human::load_config(ar, version)) return false;
    igame_level* level = g_level;
    if (level && !g_engine.network) {
        if (!level->player_entity()) level->set_player(this);
        if (!level->view_entity()) level->set_view_entity(this);
    }
    return true;
}

uobject* cplayer::post_construct() {
    set_brain(game_new<player_controller>(16, this));
    human::post_construct();
    player_listeners_add(this);
    return this;
}

// ---- the player listeners ------------------------------------------------------------------------

u_vector<player_listener*>& player_listeners() {
    static u_vector<player_listener*> list;
    return list;
}

bool player_listeners_add(player_listener* l) {
    u_vector<player_listener*>& list = player_listeners();
    for (player_listener* p : list)
        if (p == l) return true;
    return list.push_back(l) != nullptr;
}

void player_listeners_remove(player_listener* l) {
    u_vector<player_listener*>& list = player_listeners();
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == l) {
            list.erase(i);
            break;
        }
    if (list.size() == 0) list.free();
}

void player_difficulty_apply(uint32_t difficulty) {
    if (!g_level || g_level->busy) return;
    uobject* e = g_level->player_entity();
    if (cplayer* p = e ? uobject_cast<cplayer>(e) : nullptr) p->apply_difficulty(difficulty);
}

// ---- the wrist timers ----------------------------------------------------------------------------

void timer_interface::reset_transform(uint32_t frame) {
    transform = matrix::identity();
    transform_frame = frame;
}

void timer_interface::copy_transform(const matrix& m, uint32_t frame) {
    if (transform_frame < frame) transform = m;
    transform_frame = frame;
}

bool player_timer::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

bool player_timer_animated::worn() const {
    return id != 0xFFFF && parent.is_alive();
}

bool player_difficulty_params_of(const uobject* player, uint32_t difficulty, player_difficulty_params* out) {
    (void)difficulty;
    if (!player || !out) return false;
    *out = player_difficulty_params{};
    return true;
}
