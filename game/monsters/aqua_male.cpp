// The small male water monster's body: his configuration, saved state and damage presets around
// the water component, his crit states and the splashes of his crossings.
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "game/monsters/monster_classes.h"

// Joins the land monster's body with the water component and tracks his crossings between the two.
// The configuration, state and class records run the base part first, then the component or the
// damage presets, then his own fields, and each loader must read in the order its saver writes.
// The crit state drives water_mode: set_crit_state marks a crossing when a crit begins and picks
// land or water when it ends, and on_path_completed closes a crossing whose path has run out. The
// class block may be null, so its users check it first.
void aqua_male_small::bind_class_params(aqua_male_small_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    male_block = b;
}

bool aqua_male_small::load_config(archive_stream& ar, uint16_t version) {
    if (!aqua_male::load_config(ar, version)) return false;
    water_monster_component::load_config(ar);
    // The component's load_config gives no result that is used here, so the stream itself is asked
    // whether the reads failed.
    if (ar.failed()) return false;
    // The mark is taken after the base has loaded, so it starts from the configured health.
    health_mark = health;
    set_crit_state(crit_none);
    head_health_delta = body_health_delta = 0.0f;
    climb_crit_playing = crit_taken = hide_request = climb_death = false;
    climb_damage_buffer = 0.0f;
    mouth_crit_used = false;
    on_map = true;
    // Without a class block an empty bone name is passed on, so the call is made either way.
    resolve_splash_bone(get_kinematics(), male_block ? male_block->water.splash_particle_bone : str_shared());
    return true;
}

void aqua_male_small::save_config(archive_stream& ar) {
    aqua_male::save_config(ar);
    water_monster_component::save_config(ar);
}

bool aqua_male_small::load_state(archive_stream& ar, uint16_t version) {
    if (!aqua_male::load_state(ar, version) || !water_monster_component::load_state(ar)) return false;
    const uint32_t now = ai_clock_ms();
    uint8_t flags = 0;
    // The timers are read into locals and stored only after the failure check, so a broken stream
    // leaves these members as they were.
    uint32_t closed = crit_timer_closed, mouth = mouth_crit_timer, window = mouth_crit_window_end;
    io(ar, "_flags", io_bits8(flags));
    io(ar, "_normal_crit_timer_closed", io_time_left(closed, now));
    io(ar, "_normal_mouth_crit_timer", io_time_left(mouth, now));
    io(ar, "_normal_mouth_crit_allowed", io_time_left(window, now));
    if (ar.failed()) return false;
    on_map = (flags & 1) != 0;
    mouth_crit_used = (flags & 2) != 0;
    crit_timer_closed = closed;
    mouth_crit_timer = mouth;
    mouth_crit_window_end = window;
    // A window already used waits out its cooldown from the load on.
    if (mouth_crit_used) {
        // The sum is made in 64 bits and capped. With a clock of 0xFFFFFFF0 and a cooldown of
        // 0x20, a 32-bit sum would wrap to 0x10, and the wait would seem long over.
        const uint64_t held = uint64_t(now) + (male_block ? male_block->male.normal_mouth_crit_cooldown : 0u);
        const uint32_t until = held > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(held);
        // The cooldown only lengthens the wait: at clock 10000 with a cooldown of 5000, a loaded
        // timer of 12000 becomes 15000, while one of 20000 stays.
        if (mouth_crit_timer < until) mouth_crit_timer = until;
    }
    return true;
}

void aqua_male_small::save_state(archive_stream& ar) {
    aqua_male::save_state(ar);
    water_monster_component::save_state(ar);
    const uint32_t now = ai_clock_ms();
    // Bit 0 holds on_map and bit 1 holds mouth_crit_used; load_state unpacks the same bits.
    uint8_t flags = uint8_t((on_map ? 1 : 0) | (mouth_crit_used ? 2 : 0));
    io(ar, "_flags", io_bits8(flags));
    io(ar, "_normal_crit_timer_closed", io_time_left(crit_timer_closed, now));
    io(ar, "_normal_mouth_crit_timer", io_time_left(mouth_crit_timer, now));
    io(ar, "_normal_mouth_crit_allowed", io_time_left(mouth_crit_window_end, now));
}

void aqua_male_small::load_class_config(archive_stream& ar) {
    aqua_male::load_class_config(ar);
    load_damage_presets(ar);
    io(ar, "closed_damage_handle_preset", closed_damage_preset);
    io(ar, "sprint_damage_handle_preset", sprint_damage_preset);
}

void aqua_male_small::save_class_config(archive_stream& ar) {
    aqua_male::save_class_config(ar);
    save_damage_presets(ar);
    io(ar, "closed_damage_handle_preset", closed_damage_preset);
    io(ar, "sprint_damage_handle_preset", sprint_damage_preset);
}

void aqua_male_small::update(uint32_t time, matrix& m) {
    aqua_male::update(time, m);
    init_head_health();
}

void aqua_male_small::on_anim_event(const str_shared& event) {
    // A null event becomes an empty text, which matches neither water event and so goes to the
    // base.
    const char* name = event.is_null() ? "" : event.c_str();
    const bool submerge = std::strcmp(name, "water_submerge") == 0;
    if (!submerge && std::strcmp(name, "water_emerge") != 0) {
        aqua_male::on_anim_event(event);
        return;
    }
    // The two water events end here even without a class block; they are not handed to the base.
    if (!male_block) return;
    spawn_splash(submerge ? 1 : 0, get_kinematics(), world, {0.0f, 0.0f, 0.0f},
                 male_block->water.splash_in_particle, male_block->water.splash_out_particle);
}

void aqua_male_small::set_crit_state(uint8_t s) {
    const uint8_t old = crit_state;
    // Entering a crit state means crossing. Going back to crit_none settles the mode by the state
    // being left: land after crit_leaving_water, water after crit_entering_water, and no change
    // after another state.
    if (s != crit_none)
        water_mode = crossing;
    else if (old == crit_leaving_water || old == crit_entering_water)
        water_mode = old == crit_leaving_water ? on_land : in_water;
    if (climb_crit_playing && old == crit_entering_water) climb_crit_playing = false;
    crit_state = s;
    // The damage sums start again at each call, so damage from one state never counts towards the
    // next.
    head_health_delta = body_health_delta = 0.0f;
}

void aqua_male_small::on_path_completed() {
    if (crit_state == crit_none || climb_crit_playing) return;
    // Set here as well because set_crit_state settles the mode for the two crossing states only.
    // Another crit state that ends with the path leaves him in the water.
    water_mode = crit_state == crit_leaving_water ? on_land : in_water;
    set_crit_state(crit_none);
}
