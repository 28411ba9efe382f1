// The harpy: her class record and configuration, her dead body's settling on the AI map and her
// share of the ice's cracking.
#include <cmath>

#include "ai/navigation/ai_map_object.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "game/monsters/monster_classes.h"
#include "game/object/param_reader.h"
#include "game/weapons/bullets/hit_desc.h"

namespace {
// The death motion's bit of the dying mask.
constexpr uint32_t harpy_dying_anim_bit = 2;
// Five minutes, counted from the death in die_of.
constexpr uint32_t harpy_ice_window_ms = 300000;
} // namespace

// ---- the class record --------------------------------------------------------------------------

void harpy_params::load_block(harpy_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    r.read_u32("cover_crit_time", b.cover_crit_time);
    r.read_u32("cover_crit_cooldown", b.cover_crit_cooldown);
    r.read_bool("ragdoll_in_water", b.ragdoll_in_water);
}

void harpy_params::save_block(harpy_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    w.write_u32(0, "cover_crit_time", b.cover_crit_time);
    w.write_u32(0, "cover_crit_cooldown", b.cover_crit_cooldown);
    w.write_bool(0, "ragdoll_in_water", b.ragdoll_in_water);
}

// ---- the rules ---------------------------------------------------------------------------------

bool harpy::ground_height(const vec3f& at, const vec3f& p, float& v) {
    // The map point counts only if it lies within half a unit of her on x and on z separately. The
    // result is her height above it: 3.0 over a point at 1.8 gives 1.2. On failure v is not
    // touched.
    const float dx = at.x - p.x, dz = at.z - p.z;
    if (std::fabs(dx) > 0.5f || std::fabs(dz) > 0.5f) return false;
    v = at.y - p.y;
    return true;
}

harpy::settle_start harpy::death_event(bool probed, float v, bool started) {
    // A death that starts lower than 1.5 gives a negative rate, which eases the body upward: at
    // 1.0 the rate is -0.005.
    if (probed && v < 1.5f && started) return {(v - 1.5f) * 0.01f, true};
    // Otherwise the rate follows the height, so 2.0 gives 0.004 and the whole height is covered in
    // 500 units of time. Settling is asked for only at the death's end, and only if the height is
    // not practically zero.
    return {v * 0.002f, !started && std::fabs(v) > 0.00001f};
}

float harpy::settle_step(float y0, float y1, float step, float v, bool& done) {
    done = false;
    // A body under the map is lifted straight onto it. done stays false, so settling goes on with
    // the next update.
    if (v < 0.0f) return y1 - v;
    // A step longer than the remaining height lands exactly on the map: from 2.0 with 0.1 left, a
    // step of 0.15 ends at 1.9 and is done.
    if (step > v) {
        done = true;
        return y1 - v;
    }
    // A negative step raises the body. With y0 1.0, y1 0.95 and a step of -0.08 the sum is 1.03,
    // which is held at 1.0; a step of -0.02 gives 0.97 and stands.
    const float y = y1 - step;
    // A body eased upward never rises above where it was before the update.
    return step < 0.0f && y > y0 ? y0 : y;
}

// ---- the entity --------------------------------------------------------------------------------

void harpy::bind_class_params(harpy_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    harpy_block = b;
    if (harpy_brain_unit* h = harpy_brain(); h && b)
        h->set_cover_crit_values(b->cover_crit_time, b->cover_crit_cooldown);
}

bool harpy::load_config(archive_stream& ar, uint16_t version) {
    if (!monster::load_config(ar, version)) return false;
    bool always = false;
    io(ar, "always_crack_ice", always);
    if (ar.failed()) return false;
    always_crack_ice = always;
    // The highest value means that no ice window has been set; die_of takes care never to store it
    // as a time.
    ice_crack = 0xFFFFFFFFu;
    gestures_allowed = off_map = settling = false;
    adjust_rate = 0.0f;
    if (harpy_brain_unit* h = harpy_brain(); h && harpy_block)
        h->set_cover_crit_values(harpy_block->cover_crit_time, harpy_block->cover_crit_cooldown);
    return true;
}

void harpy::save_config(archive_stream& ar) {
    monster::save_config(ar);
    io(ar, "always_crack_ice", always_crack_ice);
}

bool harpy::load_state(archive_stream& ar, uint16_t version) {
    if (!monster::load_state(ar, version)) return false;
    // The state is read into locals first, so a failed read leaves her own members alone. Bit 0 is
    // gestures_allowed, bit 1 settling and bit 2 off_map.
    uint8_t flags = 0;
    uint32_t crack = 0xFFFFFFFFu;
    float rate = 0.0f;
    io(ar, "flags", io_bits8(flags));
    io(ar, "_ice_crack", crack);
    io(ar, "_adjust_ground_dist", rate);
    if (ar.failed()) return false;
    gestures_allowed = (flags & 1u) != 0;
    settling = (flags & 2u) != 0;
    off_map = (flags & 4u) != 0;
    ice_crack = crack;
    adjust_rate = rate;
    return true;
}

void harpy::save_state(archive_stream& ar) {
    monster::save_state(ar);
    uint8_t flags = uint8_t((gestures_allowed ? 1u : 0u) | (settling ? 2u : 0u) | (off_map ? 4u : 0u));
    io(ar, "flags", io_bits8(flags));
    io(ar, "_ice_crack", ice_crack);
    io(ar, "_adjust_ground_dist", adjust_rate);
}

bool harpy::probe_ground(float& v, bool update_map) {
    // On failure the caller is left with the full vertical range as the height, not with zero, so
    // a missing map does not look like standing on the ground.
    v = harpy_brain_unit::vertical_map_range;
    ai_map_object* m = ai_map();
    if (!m) return false;
    const vec3f at = ai_npc_position();
    m->update_position(at, 0.0f, harpy_brain_unit::vertical_map_range, update_map, false);
    if (m->current_map_position().cell < 0) return false;
    const vec4f p = m->position();
    // The height goes through a local, so v keeps the full range until the check has passed.
    float h = v;
    if (!ground_height(at, vec3f{p.x, p.y, p.z}, h)) return false;
    v = h;
    return true;
}

void harpy::die_of(const hit_desc& h) {
    // Judged before the base runs, because that call may change both the health and the mask. A
    // dead body whose animation bit is clear also counts as a new death here.
    const bool was_alive = health > 0.0f || !(dying_mask & harpy_dying_anim_bit);
    monster::die_of(h);
    if (!was_alive) return;
    const uint32_t now = ai_clock_ms();
    // The end of the window is capped one below the value that means none: a clock of 1000 gives
    // 301000, and a sum that would overflow gives 0xFFFFFFFE.
    ice_crack = now > 0xFFFFFFFFu - harpy_ice_window_ms ? 0xFFFFFFFEu : now + harpy_ice_window_ms;
    float v = 0.0f;
    if (probe_ground(v, false)) {
        // A zero rate makes the step zero until a death event supplies a real rate, though update
        // already lifts a body found under the map.
        adjust_rate = 0.0f;
        settling = true;
        log_printf("* [ai] harpy %s dies %.2f m above the map", ai_npc_name(), double(v));
    } else {
        log_printf("* [ai] harpy %s dies off the map", ai_npc_name());
    }
}

void harpy::on_movement_event(const str_shared& event) {
    const bool started = event == str_shared("die_started");
    if (!started && !(event == str_shared("die_finished"))) {
        monster::on_movement_event(event);
        return;
    }
    float v = 0.0f;
    const bool probed = probe_ground(v, true);
    off_map = !probed;
    // The animation gets the height even when the probe failed; it is then the full vertical
    // range.
    ai_set_anim_param(str_shared("dist_to_grnd"), v);
    gestures_allowed = false;
    const settle_start s = death_event(probed, v, started);
    adjust_rate = s.rate;
    // The first rule always settles; the second only on the death's end.
    if (probed && v < 1.5f && started)
        settling = true;
    else
        settling = s.settling;
    log_printf("* [ai] harpy %s: %s %.2f m above the map%s", ai_npc_name(), started ? "dies" : "fell",
               double(v), probed ? "" : " (no map under her)");
}

void harpy::update(uint32_t time, matrix& m) {
    // Only a dead, settling body has its height corrected; otherwise the base update is the whole
    // work.
    if (!settling || health > 0.0f) {
        monster::update(time, m);
        return;
    }
    // The height is taken before and after the base update, because settle_step needs both to keep
    // an upward correction from passing the earlier height.
    const float y0 = m.m[3][1];
    monster::update(time, m);
    const float y1 = m.m[3][1];
    const float step = float(time) * adjust_rate;
    float v = 0.0f;
    // The result is not needed: off the map the height is the full range, and the body keeps
    // moving at its rate.
    probe_ground(v, false);
    bool done = false;
    m.m[3][1] = settle_step(y0, y1, step, v, done);
    if (done) {
        settling = false;
        log_printf("* [ai] harpy %s settles on the map", ai_npc_name());
    }
}

bool harpy::set_ragdoll() {
    // The message only reports a ragdoll asked for over the map; the switch goes ahead all the
    // same.
    if (!off_map) debug_msg("~[%d][%s] VS ragdol on AI Map!", int(ai_frame()), ai_npc_name());
    dying_mask &= ~harpy_dying_anim_bit;
    // Settling ends here, so update no longer moves the body's height.
    settling = false;
    return true;
}
