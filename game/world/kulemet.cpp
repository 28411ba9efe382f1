// The mounted gun: its class values and configuration, the trigger, heat and cartridges, and its
// crew's bursts at a script's target.
#include <algorithm>
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/station_common.h"
#include "game/world/world_classes.h"

namespace {

using station_common::id_of;
using station_common::text;
using station_common::wrap_pi;

constexpr float pi = 3.14159265f;

// A dead entity may still be reachable through its reference; here it counts as absent, just like
// a broken link.
uobject* live(const weak_ref& r) {
    uobject* o = r.is_alive() ? r.get<uobject>() : nullptr;
    return o && o->is_alive() ? o : nullptr;
}

vec3f position_of(const uobject& o) {
    // Row 3 holds the translation and rows 0 to 2 the axes, so a bone's place in the world is its
    // matrix multiplied by world, in that order.
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

bool io_matrix(archive_stream& ar, const char* key, matrix& m) {
    return io(ar, key, m);
}

} // namespace

void kulemet_section::load(kulemet_section& s, param_reader& r, uint16_t version) {
    // Without this block one_shot() launches no bullet, though the shot still costs heat and
    // restarts the fire timer.
    s.has_shooter = r.read_block("axis_disp", [&s](archive_stream& a) {
        return io_shooter_params(a, s.shooter, g_game_mtl_library,
                                 [](const char* name) { camera_manager::precache_track(str_shared(name)); });
    });
    // Older records name the ammunition's class; its id is the name's checksum.
    if (version >= 27) {
        // The starting value turns into -1, the same "no class" that an empty name gives in the
        // older form.
        uint32_t id = 0xFFFFFFFFu;
        r.read_u32("ammo_class", id);
        s.ammo_class = int32_t(id);
    } else {
        str_shared name;
        r.read_stringz("ammo_class", name);
        s.ammo_class = name.empty() ? -1 : int32_t(crc32_text(name.c_str()));
    }
    param_reader a = r.section("ammo_class");
    s.ammo.load(a, g_game_mtl_library);
    s.ammo.ammo_key = uint32_t(s.ammo_class);
    r.read_fp32("heat_inertion", s.heat_inertion);
    r.read_fp32("heat_level_cooled", s.heat_level_cooled);
    r.read_stringz("snd_steam_prefix", s.snd_steam);
    r.read_fp32("snd_steam_volume", s.snd_steam_volume);
    r.read_stringz("type_kulemet", s.type_kulemet);
    r.read_stringz("type_idle", s.type_idle);
    r.read_u32("weapon_class", s.weapon_class);
    r.read_fp32("aim_accrue", s.aim_accrue);
    r.read_fp32("aim_falloff", s.aim_falloff);
}

// ---- configuration and state ------------------------------------------------------------------------

namespace {

// one_shot() reads these values by position: 0 scales the power for a player, 1 is the power, 2
// the impulse, 3 the distance and 4 the speed. Reordering the keys would silently swap them.
const char* const bullet_keys[5] = {"hit_factor_player", "blt_power", "blt_impulse", "blt_fire_distance",
                                    "blt_speed"};

} // namespace

namespace {

// One key list for the gun's record, read and written alike.
struct kulemet_config_io {
    kulemet& k;
    void run(archive_stream& ar) {
        io(ar, "inertion_mouse", k.inertion_mouse);
        io(ar, "inertion_kulemet", k.inertion_kulemet);
        io(ar, "inertion_fov_factor", k.inertion_fov_factor);
        // The pivots are kept by name too: a gun loaded without its model writes them back as read.
        io(ar, "bone_hpivot", io_tagged(archive_string_kind::bone_id, k.hpivot_name));
        io(ar, "bone_vpivot", io_tagged(archive_string_kind::bone_id, k.vpivot_name));
        io(ar, "vpivot_height", k.vpivot_height);
        io(ar, "yaw", k.yaw);
        io(ar, "pitch", k.pitch);
        io(ar, "yaw_max", k.yaw_max);
        io(ar, "locator_firepoint", k.locator_firepoint_name);
        io(ar, "ammo_num", k.ammo);
        io(ar, "ammo_visible", k.ammo_visible);
        io(ar, "show_ammo", k.show_ammo);
        // The order fixes the indices as well: one_shot() takes entry 0 for a shot from the hip
        // and entry 1 for an aimed one.
        static const char* const order[7] = {"dispersion_base", "dispersion_aim", "dispersion_move_factor",
                                             "dispersion_inc",  "dispersion_min", "dispersion_max",
                                             "dispersion_dec"};
        for (uint32_t i = 0; i < 7; ++i)
            io(ar, order[i], k.dispersion[i]);
        for (uint32_t i = 0; i < 5; ++i)
            io(ar, bullet_keys[i], k.bullet_values[i]);
        io(ar, "bone_patron_prefix", k.bone_patron_prefix);
        io(ar, "track_aim_in", io_tagged(archive_string_kind::camera_track, k.track_aim_in));
        io(ar, "track_aim_idle", io_tagged(archive_string_kind::camera_track, k.track_aim_idle));
        io(ar, "track_aim_out", io_tagged(archive_string_kind::camera_track, k.track_aim_out));
        // The link travels as a bare id: taken from the link when writing, and handed back to it
        // when reading. The entity itself is looked up later, through gauge.resolve().
        uint16_t gauge_id = ar.is_writer() ? k.gauge.saved_id() : uint16_t(0xFFFF);
        io(ar, "gauge", io_entity_link(gauge_id));
        if (!ar.is_writer()) k.gauge.load_id(gauge_id);
        io(ar, "heat_boost", k.heat_boost);
        io(ar, "heat_fade", k.heat_fade);
        io(ar, "npc_fire_burst_min", k.burst_min);
        io(ar, "npc_fire_burst_max", k.burst_max);
        io(ar, "npc_fire_pause_min", k.pause_min);
        io(ar, "npc_fire_pause_max", k.pause_max);
        io(ar, "target_feedforward_time", k.target_feedforward_time);
        io(ar, "cannot_fire_distance", k.cannot_fire_distance);
        io(ar, "cannot_fire_time", k.cannot_fire_time);
    }
};

} // namespace

bool kulemet::load_config(archive_stream& ar, uint16_t version) {
    if (!station::load_config(ar, version)) return false;
    kulemet_config_io{*this}.run(ar);
    ammo_to_reload = ammo;
    for (const str_shared* t : {&track_aim_in, &track_aim_idle, &track_aim_out})
        camera_manager::precache_track(*t);
    // Limits written the wrong way round are taken the right way (also those a cut record left).
    if (burst_max < burst_min) std::swap(burst_min, burst_max);
    if (pause_max < pause_min) std::swap(pause_min, pause_max);
    if (ar.failed()) return false;
    const skeleton_instance* k = get_kinematics();
    // Names become ids on this model's skeleton. 0xFFFF stands for "none", and the code that uses
    // a pivot or the fire point tests for it before asking for a bone matrix.
    hpivot = k && !hpivot_name.empty() ? k->find_bone_id(hpivot_name) : 0xFFFF;
    vpivot = k && !vpivot_name.empty() ? k->find_bone_id(vpivot_name) : 0xFFFF;
    locator_firepoint = k ? k->find_locator_id(locator_firepoint_name) : 0xFFFF;
    cartridges.clear();
    if (k && !bone_patron_prefix.empty()) {
        // No more bones than the skeleton has names for: a huge "ammo_visible" stops at the first
        // missing one.
        for (uint32_t i = 0; i < ammo_visible && i < 1024; ++i) {
            char name[160];
            // The number is not padded: a prefix of "round" looks for round0, round1 and so on.
            // Stopping at the first gap keeps an entry's index equal to its bone's number, which
            // one_shot() relies on.
            std::snprintf(name, sizeof name, "%s%u", bone_patron_prefix.c_str(), i);
            const uint16_t b = k->find_bone_id(str_shared(name));
            if (b == 0xFFFF) break;
            cartridges.push_back(b);
        }
    }
    firepoint = shellpoint = matrix::identity();
    // A starting guess of 20 frames a second for the average that update_post() keeps; a zero here
    // would leave the first aiming steps almost without movement.
    frame_time = 0.05f;
    inertia = inertion_kulemet;
    temperature = temperature_smooth = 0.0f;
    state_npc = op_none;
    target = weak_ref();
    target_offset = {0, 0, 0};
    // flag_released is the idle trigger: start_fire() clears it and stop_fire() sets it.
    // flag_gauge_check asks the next update_post() for one look at the gauge's attachment.
    flags = uint8_t((flags | flag_gauge_check | flag_released) & ~(flag_overheated | flag_aimed));
    fire_timer = 0.0f;
    return true;
}

void kulemet::save_config(archive_stream& ar) {
    station::save_config(ar);
    kulemet_config_io{*this}.run(ar);
}

namespace {

struct kulemet_state_io {
    kulemet& k;
    bool run(archive_stream& ar) {
        const bool writing = ar.is_writer();
        io(ar, "flags0", io_bits8(k.flags));
        io(ar, "_yaw", k.yaw);
        io(ar, "_pitch", k.pitch);
        io(ar, "_temperature", k.temperature);
        io(ar, "_temperature_smooth", k.temperature_smooth);
        io(ar, "_ch_yaw", k.ch_yaw);
        io(ar, "_ch_pitch", k.ch_pitch);
        io(ar, "_ammo_num", k.ammo);
        // Stored twice: the second copy is the one kept.
        io(ar, "_ammo_to_reload", k.ammo_to_reload);
        io(ar, "_ammo_to_reload", k.ammo_to_reload);
        io_matrix(ar, "_firepoint_xform", k.firepoint);
        io_matrix(ar, "_shellpoint_xform", k.shellpoint);
        // The target is stored as an entity id, with 0xFFFF for none, and becomes a link again
        // after a successful read.
        uint16_t t = id_of(k.target);
        io(ar, "_target", t);
        io(ar, "_target_center_offset", k.target_offset);
        io(ar, "_target_feedforward_time", k.target_feedforward_time);
        io(ar, "_state_npc", k.state_npc);
        io(ar, "_npc_fire_burst", k.burst);
        io(ar, "_npc_fire_pause", k.pause);
        // Everything past this point rebuilds links and flags from what was read, so a writer or a
        // failed read must not reach it.
        if (ar.failed() || writing) return !ar.failed();
        k.target = t != 0xFFFF && g_entity_manager ? g_entity_manager->get_by_id(t) : weak_ref();
        // A player at the gun has to press the trigger again after a load, even if the saved flags
        // had it held.
        if (live(k.player)) k.flags |= kulemet::flag_released;
        return true;
    }
};

} // namespace

bool kulemet::load_state(archive_stream& ar, uint16_t version) {
    if (!station::load_state(ar, version)) return false;
    return kulemet_state_io{*this}.run(ar);
}

void kulemet::save_state(archive_stream& ar) {
    station::save_state(ar);
    kulemet_state_io{*this}.run(ar);
}

// ---- the station's side -----------------------------------------------------------------------------

kulemet_mode* kulemet::mode() const {
    // The controlling block may be of another kind, so its class id is compared before the static
    // cast. Callers get null for a foreign block, and fire() then drops its signal.
    station_mode* c = control();
    static const int32_t id = int32_t(crc32_text("trolley/kulemet mode"));
    return c && c->class_id() == id ? static_cast<kulemet_mode*>(c) : nullptr;
}

void kulemet::fire(out o) {
    if (kulemet_mode* m = mode()) m->gun_pins[size_t(o)].signal();
}

bool kulemet::on_action(uint32_t action, uint32_t f, uint32_t arg) {
    constexpr uint32_t wpn_fire = 29, wpn_aim = 30;
    if (action == wpn_fire) {
        // Bit 1 of the flags is the press and bit 2 the release. A call carrying both starts and
        // then stops, and the station sees the action afterwards in every case.
        if (f & 1) start_fire();
        if (f & 2) stop_fire();
    } else if (action == wpn_aim) {
        if (f & 1) start_aiming();
        if (f & 2) stop_aiming();
    }
    return station::on_action(action, f, arg);
}

void kulemet::npc(const weak_ref& link) {
    // A gun that already has an operator ignores a second one; remove_npc() has to free it first.
    if (state_npc != op_none) return;
    station::npc(link);
    if (live(npc_link)) {
        operator_link.set(npc_link.get<uobject>());
        state_npc = op_idle;
    } else {
        state_npc = op_none;
    }
}

void kulemet::remove_npc() {
    if (!npc_link.is_alive()) return;
    state_npc = op_none;
    npc_link = weak_ref();
    operator_link.reset();
    stop_fire();
    target = weak_ref();
}

namespace {
cplayer* rider_of(const weak_ref& r) {
    return uobject_cast<cplayer>(live(r));
}
constexpr uint32_t inertia_blend_ms = 500;
} // namespace

void kulemet::start_aiming() {
    // Too early to aim: the wish is remembered, and update_post() calls this again once the state
    // bit is set.
    if (!(state & 0x10)) {
        flags |= flag_aim_requested;
        return;
    }
    flags = uint8_t((flags | flag_aiming) & ~(flag_aim_requested | flag_aimed));
    const kulemet_section* cls = section();
    const float accrue = cls ? cls->aim_accrue : 0.0f;
    if (cplayer* p = rider_of(player); p && !track_aim_idle.empty())
        p->start_camera_track(track_aim_idle, 1, accrue);
    // The moment from which update_post() sets flag_aimed and shots use the aimed dispersion. An
    // accrue of 0.25 makes it 250 ms from now; the clamp keeps the conversion to an integer in
    // range.
    aimed_at = g_engine.timer.game_ms + uint32_t(std::clamp(accrue, 0.0f, 3600.0f) * 1000.0f);
}

void kulemet::stop_aiming() {
    // Read before the flags are cleared: a request that never became aiming started no camera
    // track, so there is none to stop.
    const bool was = (flags & flag_aiming) != 0;
    flags = uint8_t(flags & ~(flag_aiming | flag_aimed | flag_aim_requested));
    const kulemet_section* cls = section();
    if (cplayer* p = rider_of(player); was && p && !track_aim_idle.empty())
        p->stop_camera_track(track_aim_idle, cls ? cls->aim_falloff : 0.0f);
}

void kulemet::player_aim(float view_pitch, float view_yaw) {
    float f_pitch = 0.0f, f_yaw = 0.0f;
    get_forward_angles(f_pitch, f_yaw);
    const float d_pitch = wrap_pi(wrap_pi(f_pitch) - wrap_pi(view_pitch)) * 180.0f / pi;
    const float d_yaw = wrap_pi(wrap_pi(f_yaw) - wrap_pi(view_yaw));
    // Two easings are chained. The inertia first drifts towards its configured value, and then
    // sets the share of the way the gun covers: an inertia of 10 and a frame of 0.02 s give h =
    // 0.2, a fifth of the remaining angle.
    const float s = std::min(2.0f * frame_time, 1.0f);
    inertia = (1.0f - s) * inertia + s * inertion_kulemet;
    const float h = std::clamp(inertia * frame_time, 0.0f, 1.0f);
    // The absolute value keeps the clamp's lower bound below its upper one when yaw_max is written
    // negative. Pitch has no limit here.
    const float limit = std::fabs(yaw_max);
    yaw = std::clamp((1.0f - h) * yaw + h * (d_yaw * 180.0f / pi * 0.9009009f), -limit, limit);
    pitch = (1.0f - h) * pitch + h * d_pitch;
}

void kulemet::set_camera_pivots(bool on) {
    cplayer* p = rider_of(player);
    actor_camera* cam = p ? p->view_camera : nullptr;
    if (!cam) return;
    const skeleton_instance* k = get_kinematics();
    // Switching off, a missing model and a missing horizontal pivot all clear the camera's pivots,
    // so no values of an earlier station stay behind.
    if (!on || !k || hpivot == 0xFFFF) {
        cam->set_pivots({0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f);
        return;
    }
    auto bone_world = [&](uint16_t b) {
        const matrix m = matrix_mul(k->bone_matrix(b), world);
        return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
    };
    const vec3f h = bone_world(hpivot);
    const vec3f at = position_of(*p);
    const float dx = h.x - at.x, dz = h.z - at.z;
    // Without a vertical pivot the view keeps its own height.
    const bool vertical = vpivot != 0xFFFF;
    // The radius is the level distance from the pivot to the rider at the time of this call, with
    // the height difference left out.
    cam->set_pivots(h, vertical ? bone_world(vpivot) : vec3f{0, 0, 0}, std::sqrt(dx * dx + dz * dz),
                    vertical ? vpivot_height : 0.0f);
}

void kulemet::attach_player(station_mode& block, bool on) {
    station::attach_player(block, on);
    if (state == 3 || (!attached && state != 129) || &block != control()) return;
    if (cplayer* p = on ? rider_of(player) : nullptr) p->set_mouse_inertia(inertion_mouse, inertia_blend_ms);
    if (on && live(player) && player.get<uobject>()->is_alive()) set_camera_pivots(true);
    if (on && live(player)) {
        // The player works the gun itself: it becomes the operator.
        if (state_npc == op_none) {
            npc_link = player;
            operator_link.set(player.get<uobject>());
            state_npc = op_idle;
        }
        // While this is set npc_step() leaves aiming and bursts to the player, and only watches
        // for the operator's death.
        flags |= flag_player_operates;
    }
}

void kulemet::reset_controls() {
    station::reset_controls();
    flags = uint8_t(flags & ~(flag_aiming | flag_aim_requested));
    target = weak_ref();
}

void kulemet::detach() {
    if (cplayer* p = rider_of(player)) p->reset_mouse_inertia(inertia_blend_ms);
    // The next station the player rides has pivots of its own, or none.
    set_camera_pivots(false);
    stop_aiming();
    if (is_firing()) stop_fire();
    remove_npc();
    // Has to be read before the next line clears the flag; it records whether the player was the
    // one working the gun.
    refresh_player_pose = (flags & flag_player_operates) ? 1 : 0;
    flags = uint8_t(flags & ~flag_player_operates);
    station::detach();
}

// ---- firing -----------------------------------------------------------------------------------------

void kulemet::start_fire() {
    const bool player_linked = live(player) != nullptr;
    // A linked player may fire once the gun is in use or the player operates it. Without a live
    // player the test is skipped, which lets a crew shoot.
    if (player_linked && !(state & 0x10) && !(flags & flag_player_operates)) return;
    if (is_firing()) return;
    // An empty or overheated gun just clicks. The trigger stays released, so fire_step() does not
    // take the attempt up later.
    if (ammo == 0 || (flags & flag_overheated)) {
        fire(out::empty_click);
        return;
    }
    flags = uint8_t(flags & ~flag_released);
    // The first shot is due at once; the gun's frames run it from now on.
    fire_timer -= 1.0f;
    schedule_world_update();
    fire(out::fire_start);
}

void kulemet::stop_fire() {
    // Makes repeated calls harmless: one_shot() may come here for an empty gun, for heat and for
    // the end of a burst, and fire_end still goes out once.
    if (!is_firing()) return;
    flags |= flag_released;
    fire(out::fire_end);
}

bool kulemet::fire_once() {
    if (ammo == 0) return false;
    // The round is taken before the shot because one_shot() expects the count that is left: it
    // releases the trigger at 0 and picks the cartridge to hide from it.
    --ammo;
    one_shot();
    return true;
}

uint32_t kulemet::draw() {
    random_state = random_state * 214013u + 2531011u;
    // A value from 0 to 32767, which one_shot() scales into a pause and start_burst() folds into a
    // burst length.
    return (random_state >> 16) & 0x7FFFu;
}

// Fires one round, or one spread of pellets, from the fire point, then settles everything that
// follows from it: timer, heat, the visible belt and the crew's burst. The caller has already
// dealt with the ammunition.
void kulemet::one_shot() {
    const kulemet_section* cls = section();
    const vec3f pos{firepoint.m[3][0], firepoint.m[3][1], firepoint.m[3][2]};
    vec3f dir{firepoint.m[2][0], firepoint.m[2][1], firepoint.m[2][2]};
    const vec3f side{firepoint.m[0][0], firepoint.m[0][1], firepoint.m[0][2]};
    if (uobject* t = live(target)) {
        const vec3f tp = position_of(*t);
        vec3f l{tp.x + target_offset.x - pos.x, tp.y + target_offset.y - pos.y,
                tp.z + target_offset.z - pos.z};
        const float n = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
        // Within 15 degrees the shot goes straight at the target.
        if (n > 0.0f) {
            // Both vectors have to be of unit length for the product to be the cosine of the angle
            // between them. Beyond the cone the shot keeps the barrel's direction, so a gun still
            // turning does not shoot sideways.
            l = {l.x / n, l.y / n, l.z / n};
            if (l.x * dir.x + l.y * dir.y + l.z * dir.z >= 0.9659258f) dir = l;
        }
    }
    if (cls && cls->has_shooter && g_level) {
        weapon_bullet_params params = cls->shooter.shooting.bullet;
        const bool by_player = live(player) != nullptr;
        // The factor counts for a live player alone: a power of 10 with a factor of 1.5 gives 15
        // for a player and 10 for a crew.
        params.values[0] = bullet_values[1] * (by_player ? bullet_values[0] : 1.0f);
        params.values[1] = bullet_values[2];
        params.values[4] = bullet_values[4];
        params.values[8] = bullet_values[3];
        const float d = cls->ammo.k_disp * ((flags & flag_aimed) ? dispersion[1] : dispersion[0]);
        // The shot is credited to the player first, then to the crew, and to the gun itself when
        // neither is alive.
        const weak_ref initiator = live(player) ? player : live(npc_link) ? npc_link : get_self_ref();
        // A round without buckshot still sends one bullet, and the last argument in the loop marks
        // the final pellet.
        const int32_t pellets = std::max(cls->ammo.buck_shot, 1);
        for (int32_t i = 0; i < pellets; ++i)
            shoot.fire(pos, dir, side, d, cls->ammo, params, initiator, get_self_ref(),
                       (flags & flag_aimed) != 0, 0, i == pellets - 1);
    }
    fire_timer = cls ? cls->shooter.shooting.fire_interval : 0.1f;
    if (ammo == 0) stop_fire();
    temperature = std::clamp(temperature + heat_boost, 0.0f, 1.0f);
    if (temperature >= 1.0f) {
        flags |= flag_overheated;
        stop_fire();
        if (state_npc & op_target) {
            // Overheating turns a target burst into a pause of no length. npc_step() does not
            // count pauses down while the barrel is overheated, so the next burst starts soon
            // after it has cooled. Clearing op_target also skips the burst count below.
            state_npc = (state_npc & ~uint32_t(op_target)) | op_pause;
            pause = 0.0f;
            draw();
        }
    }
    if (ammo < ammo_visible) {
        // Cartridges vanish in the order of their index: with 5 visible and 4 rounds left index 0
        // goes, with 2 left index 2, with none left index 4. The test above keeps the unsigned
        // subtraction from wrapping.
        const uint32_t hidden = ammo_visible - ammo - 1;
        skeleton_instance* k = get_kinematics();
        if (k && hidden < cartridges.size()) k->set_bone_visible(cartridges[hidden], false);
    }
    if (state_npc & op_target) {
        // The guard keeps a burst of 0 from wrapping round; like a burst of 1 it ends after this
        // shot.
        if (burst > 0) --burst;
        if (burst == 0) {
            stop_fire();
            state_npc = (state_npc & ~uint32_t(op_target)) | op_pause;
            // A draw spread evenly from pause_min to pause_max: with limits of 1 and 3 a draw of
            // 16384 gives about 2 seconds.
            pause = float(draw()) / 32767.0f * (pause_max - pause_min) + pause_min;
        }
    }
}

void kulemet::fire_step(uint32_t dt) {
    // The countdown and the shot take separate frames. With an interval of 0.1 s and frames of 40
    // ms the timer goes 0.06, 0.02, -0.02, and the frame after that shoots.
    if (fire_timer >= 0.0f) {
        fire_timer -= float(dt) * 0.001f;
        return;
    }
    if (!is_firing()) return;
    fire(out::on_shot);
    const bool by_player = live(player) != nullptr;
    // A crew NPC never runs out of rounds.
    if (by_player && ammo > 0) --ammo;
    one_shot();
    // one_shot() has released the trigger by now if the gun ran dry or overheated, so the mode
    // sees on_shot, then fire_end, then the reason.
    if (ammo == 0) fire(out::no_ammo);
    if (flags & flag_overheated) fire(out::overheat);
}

void kulemet::start_burst(uint32_t s) {
    // A pause outranks a new order: the trigger is left alone, and npc_step() starts the burst
    // when the pause has run out.
    if (state_npc & op_pause) {
        state_npc &= ~1u;
        return;
    }
    start_fire();
    state_npc = s;
    // The upper limit is left out: 3 and 6 give 3, 4 or 5. Equal limits are handled apart because
    // the modulo would divide by 0, and load_config() has put the two in order so that the
    // difference cannot wrap.
    burst = burst_min == burst_max ? burst_min : burst_min + draw() % (burst_max - burst_min);
}

void kulemet::set_target(kulemet_lock_on_target& block, const weak_ref& t) {
    if (state_npc == op_none) return;
    target = t;
    // Without open_fire the crew follows the target with a silent gun.
    if (block.open_fire) {
        start_burst(op_target);
    } else {
        stop_fire();
        state_npc = op_target;
    }
}

void kulemet::stop_npc_fire() {
    if (state_npc == op_none) return;
    // With the target gone, npc_step() goes back to looking for the crew's own enemy.
    target = weak_ref();
    stop_fire();
    state_npc = op_idle;
}

// ---- heat and the crew ------------------------------------------------------------------------------

void kulemet::heat_step(float c) {
    const kulemet_section* cls = section();
    const float inertion = cls ? cls->heat_inertion : 1.0f;
    const float cooled = cls ? cls->heat_level_cooled : 0.0f;
    temperature = std::clamp(temperature - heat_fade * c, 0.0f, 1.0f);
    // Capped at 1 so that a long frame brings the smoothed value level with the real one and not
    // past it.
    const float k = std::min(inertion * c, 1.0f);
    temperature_smooth = (1.0f - k) * temperature_smooth + k * temperature;
    // The gun overheats at 1 but recovers below heat_level_cooled, so it cannot flicker between
    // the two states. With a level of 0.4 it has to lose more than 0.6 first.
    if ((flags & flag_overheated) && temperature < cooled) {
        flags = uint8_t(flags & ~flag_overheated);
        fire(out::cooled_down);
    }
}

void kulemet::npc_aim(float t_pitch, float t_yaw, float c) {
    const float s = std::min(2.0f * c, 1.0f);
    inertia = (1.0f - s) * inertia + s * inertion_kulemet;
    // The largest turn for this call, in radians. An inertia of 5 and a frame of 0.02 s allow 5
    // degrees * 0.1, half a degree.
    const float step = inertia * pi / 180.0f * std::min(inertia * c, 1.0f);
    float f_pitch = 0.0f, f_yaw = 0.0f;
    get_forward_angles(f_pitch, f_yaw);
    auto turn = [&](float forward, float wanted, float& angle) {
        // The gun's angles are offsets from its forward direction, so the wanted heading is turned
        // into one here. Wrapping the error makes the gun take the short way: from 170 to -170
        // degrees it turns 20, not 340. An error smaller than the step lands on the goal, which
        // stops it swinging about it.
        const float goal = wrap_pi(wrap_pi(forward - wanted));
        const float cur = angle * pi / 180.0f;
        const float e = wrap_pi(goal - cur);
        const float next = std::fabs(e) <= step ? goal : cur + (e > 0.0f ? step : -step);
        angle = wrap_pi(next) * 180.0f / pi;
    };
    turn(f_pitch, t_pitch, pitch);
    turn(f_yaw, t_yaw, yaw);
}

bool kulemet::crew_enemy() {
    base_npc* n = uobject_cast<base_npc>(live(npc_link));
    // A player can be the linked operator as well, but chooses targets by hand, so no enemy is
    // taken from there.
    if (!n || !n->brain || uobject_is<cplayer>(n)) return false;
    const weak_ref e = n->brain->brain_enemy();
    uobject* o = live(e);
    if (!o) return false;
    // Aimed where the crew believes its enemy is, which may lag where it stands.
    const vec3f at = position_of(*o);
    const memory_record& r = n->brain->memory.current_enemy;
    // The memory record is used if it speaks of this very enemy; otherwise, or when its position
    // is not finite, the real position stands in.
    vec3f known = r.obj.cell() == e.cell() ? r.position(n->brain->memory.now()) : at;
    if (!std::isfinite(known.x) || !std::isfinite(known.y) || !std::isfinite(known.z)) known = at;
    target = e;
    // Kept as an offset because npc_step() and one_shot() add it to the target's position at that
    // time.
    target_offset = {known.x - at.x, known.y - at.y, known.z - at.z};
    return true;
}

void kulemet::cannot_fire_step(uint32_t now) {
    // The state goes from 0, nothing going on, to 1, waiting, to 2, due. The signed difference
    // survives the clock's wrap: now = 5 against a due time of 0xFFFFFFFB gives 10, which counts
    // as passed.
    if (cannot_fire_state == 1 && int32_t(now - cannot_fire_due) >= 0) cannot_fire_state = 2;
    const uobject* p = g_level ? g_level->player_entity() : nullptr;
    bool behind = false;
    if (p && p->is_alive()) {
        const vec3f at = position_of(*this), from = position_of(*p);
        const vec3f to_gun{at.x - from.x, at.y - from.y, at.z - from.z};
        const float r = std::sqrt(to_gun.x * to_gun.x + to_gun.y * to_gun.y + to_gun.z * to_gun.z);
        // The forward locator's z axis in the world, else the gun's own.
        matrix f = world;
        if (const skeleton_instance* k = get_kinematics(); k && forward_locator != 0xFFFF)
            f = matrix_mul(k->bone_matrix(forward_locator), world);
        const float dot = f.m[2][0] * to_gun.x + f.m[2][1] * to_gun.y + f.m[2][2] * to_gun.z;
        // The vector runs from the player to the gun, so a positive product means that the gun
        // faces away from a player standing behind it.
        behind = r < cannot_fire_distance && dot > 0.0f;
    }
    if (!behind) {
        // Stepping away during the wait cancels it, and the next approach waits the full time
        // again.
        if (cannot_fire_state == 1) cannot_fire_state = 0;
        return;
    }
    if (cannot_fire_state == 2) {
        // Back to 0, so a player who stays behind the gun starts a new wait and gets the signal
        // again and again.
        cannot_fire_state = 0;
        fire(out::cannot_fire);
    } else if (cannot_fire_state == 0) {
        cannot_fire_state = 1;
        cannot_fire_due = now + cannot_fire_time;
    }
}

void kulemet::npc_step(float c) {
    if (state_npc == op_none) return;
    // Asks for the link alone, unlike live(): the operator's body has to be found while it is dead
    // so that the gun can be freed from it.
    uobject* op = npc_link.is_alive() ? npc_link.get<uobject>() : nullptr;
    if (op && !op->is_alive()) {
        stop_fire();
        state_npc = op_idle;
        remove_npc();
        // detach() calls remove_npc() once more, which returns at once because the link is already
        // empty.
        if ((flags & flag_player_operates) && attached) detach();
        return;
    }
    if (flags & flag_player_operates) return;
    if (uobject* t = live(target)) {
        const matrix& w = world;
        vec3f origin = position_of(*this);
        if (const skeleton_instance* k = get_kinematics(); k && hpivot != 0xFFFF) {
            const matrix& b = k->bone_matrix(hpivot);
            origin = {b.m[3][0] * w.m[0][0] + b.m[3][1] * w.m[1][0] + b.m[3][2] * w.m[2][0] + w.m[3][0],
                      b.m[3][0] * w.m[0][1] + b.m[3][1] * w.m[1][1] + b.m[3][2] * w.m[2][1] + w.m[3][1],
                      b.m[3][0] * w.m[0][2] + b.m[3][1] * w.m[1][2] + b.m[3][2] * w.m[2][2] + w.m[3][2]};
        }
        const vec3f tp = position_of(*t);
        vec3f v{0, 0, 0};
        t->get_velocity(v);
        // The aim leads a moving target: with a feedforward of 0.25 s, a target moving at 4 units
        // a second is aimed at 1 unit ahead.
        const vec3f l{tp.x + target_offset.x - origin.x + target_feedforward_time * v.x,
                      tp.y + target_offset.y - origin.y + target_feedforward_time * v.y,
                      tp.z + target_offset.z - origin.z + target_feedforward_time * v.z};
        float t_yaw = 0.0f, t_pitch = 0.0f;
        // Straight above or below there is no heading to compute, so the yaw is taken as 0.
        // Negative pitch points up, here and in the general case.
        if (l.x == 0.0f && l.z == 0.0f) {
            t_pitch = l.y == 0.0f ? 0.0f : (l.y > 0.0f ? -pi / 2.0f : pi / 2.0f);
        } else {
            t_yaw = std::atan2(l.x, l.z);
            t_pitch = std::atan2(-l.y, std::sqrt(l.x * l.x + l.z * l.z));
        }
        npc_aim(t_pitch, t_yaw, c);
        cannot_fire_step(g_engine.timer.game_ms);
        // A crew at its own enemy follows the enemy it has now; one that lost it stops.
        if ((state_npc & ~uint32_t(op_pause)) == op_enemy && !crew_enemy()) {
            target = weak_ref();
            stop_fire();
            state_npc = op_idle;
        }
    } else if (!(state_npc & op_pause)) {
        if (crew_enemy()) {
            start_burst(op_enemy);
        } else {
            stop_fire();
            state_npc = op_idle;
            // Nothing to shoot at: the gun comes back to face ahead.
            float f_pitch = 0.0f, f_yaw = 0.0f;
            get_forward_angles(f_pitch, f_yaw);
            npc_aim(f_pitch, f_yaw, c);
        }
    }
    // The pause between bursts runs only on a barrel that is not too hot.
    if ((state_npc & op_pause) && !(flags & flag_overheated)) {
        pause -= c;
        if (pause < 0.0f) {
            // The pause bit has to go first, or start_burst() would turn the call away.
            state_npc = (state_npc & ~uint32_t(op_pause)) | op_target;
            start_burst(state_npc);
        }
    }
}

void kulemet::update_post(uint32_t time) {
    station::update_post(time);
    if (flags & flag_gauge_check) {
        // Cleared before the test, so a gauge that is missing or attached elsewhere is reported at
        // most once for each load of the configuration.
        flags = uint8_t(flags & ~flag_gauge_check);
        if (gauge.resolve()) {
            uobject* g = gauge.link.get<uobject>();
            if (g && !(g->parent.is_alive() && g->parent.get<uobject>() == static_cast<uobject*>(this)))
                log_printf("!G temperature gauge %s isn't attached to %s", text(g->name), text(name));
        }
    }
    // A running average that evens out single slow frames: from 0.05 a frame of 20 ms gives 0.045
    // + 0.002 = 0.047. Aiming and heat use it, while fire_step() counts the real time.
    frame_time = frame_time * 0.9f + float(time) / 1000.0f * 0.1f;
    // Runs before fire_step(), so a trigger pulled or released by the crew counts in this same
    // frame.
    npc_step(frame_time);
    // A gun riding on something carries its pivots along under the rider's view.
    if (attached && parent.is_alive()) set_camera_pivots(true);
    // The rider turns the gun with its view once the gun is in use.
    if (attached && (state & 0x10) && live(player)) {
        const vec4f d = cplayer::view_direction(player);
        const float h = std::sqrt(d.x * d.x + d.z * d.z);
        // Looking down gives a positive pitch, as in npc_step(). A view straight up or down has no
        // heading, and its yaw is taken as 0.
        player_aim(std::atan2(-d.y, h), h > 0.0f ? std::atan2(d.x, d.z) : 0.0f);
        if (flags & flag_aim_requested) start_aiming();
        if ((flags & flag_aiming) && !(flags & flag_aimed) && int32_t(g_engine.timer.game_ms - aimed_at) >= 0)
            flags |= flag_aimed;
    }
    // The fire point: the locator's place on the gun, else the gun's own.
    firepoint = world;
    if (const skeleton_instance* k = get_kinematics(); k && locator_firepoint != 0xFFFF)
        firepoint = matrix_mul(k->bone_matrix(locator_firepoint), world);
    fire_step(time);
    // Comes after fire_step(), so a burst begun here has its first shot in a later frame.
    if (state_npc == op_enemy && !is_firing()) start_burst(op_enemy);
    heat_step(frame_time);
    static const str_shared yaw_param("kulemet_yaw"), pitch_param("kulemet_pitch"),
        firing_param("kulemet_firing");
    set_anim_param(yaw_param, yaw);
    set_anim_param(pitch_param, pitch);
    // While a live player is linked the parameter is left untouched here.
    if (!live(player)) set_anim_param(firing_param, is_firing() ? 1.0f : 0.0f);
    // The gauge's needle reads the barrel's smoothed heat.
    if (gauge.resolve()) {
        auto* g = uobject_cast<canimated_entity>(gauge.link.get<uobject>());
        const class skeleton* gs = g && g->is_alive() && g->skeleton ? g->skeleton->get_skeleton() : nullptr;
        static const str_shared temperature_param("temperature");
        const uint16_t i = gs ? gs->find_param(temperature_param) : uint16_t(0xFFFF);
        // The size test also turns away the 0xFFFF of a gauge whose skeleton lacks the parameter.
        if (gs && i < g->anim_params.size()) g->anim_params[i].set_fp32(temperature_smooth);
    }
    // A gun in work, or still hot, steps every frame: its shots and its cooling are timed by them.
    if (is_firing() || temperature > 0.0f || state_npc != op_none || attached) mark_for_update("kulemet");
}
