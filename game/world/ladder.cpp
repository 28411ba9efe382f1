// The ladder: the zone that takes the player, its climb's watch over the player's height, the
// moves off its top and the reports to its listeners.
#include <algorithm>
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/containers/u_small_vector.h"
#include "engine/shell/cengine.h"
#include "core/log/log.h"
#include "physics/world/forms/cform_restrictor.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/player/player_class_params.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"
#include "physics/u_character/physics_character.h"

namespace {

// 0xFFFF stands for nobody in the saved state; a reference whose object has died is written the
// same way as an empty one.
uint16_t ladder_player_id(const weak_ref& r) {
    const uobject* o = r.is_alive() ? r.get<uobject>() : nullptr;
    return o ? o->id : 0xFFFF;
}

weak_ref ladder_player_by_id(uint16_t id) {
    return id != 0xFFFF && g_entity_manager ? g_entity_manager->get_by_id(id) : weak_ref();
}

// A direction of the ladder's axes (0 -z, 1 +z, 2 +x, 3 -x) in the world.
vec3f side_axis(const matrix& w, uint8_t side) {
    switch (side) {
    case 0:
        return {-w.m[2][0], -w.m[2][1], -w.m[2][2]};
    case 1:
        return {w.m[2][0], w.m[2][1], w.m[2][2]};
    case 2:
        return {w.m[0][0], w.m[0][1], w.m[0][2]};
    default:
        return {-w.m[0][0], -w.m[0][1], -w.m[0][2]};
    }
}

vec3f to_world(const matrix& w, float x, float y, float z) {
    return {w.m[3][0] + x * w.m[0][0] + y * w.m[1][0] + z * w.m[2][0],
            w.m[3][1] + x * w.m[0][1] + y * w.m[1][1] + z * w.m[2][1],
            w.m[3][2] + x * w.m[0][2] + y * w.m[1][2] + z * w.m[2][2]};
}

const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

} // namespace

ladder::ladder() = default;

bool ladder::io_config(archive_stream& ar) {
    io(ar, "threshold_offset", threshold_offset);
    io(ar, "detach_side", detach_side);
    io(ar, "detach_distance", detach_distance);
    io(ar, "detach_speed", detach_speed);
    // The three flags pass through local bools, so a failed read returns with them unchanged,
    // though the offsets and angles read before the failure have already been replaced.
    bool on = enabled != 0, movement = custom_movement != 0, civil = custom_civil_mode != 0;
    io(ar, "enabled", on);
    io(ar, "custom_movement", movement);
    io(ar, "custom_civil_mode", civil);
    io(ar, "up_angle", io_angle(up_angle));
    io(ar, "down_angle", io_angle(down_angle));
    if (ar.failed()) return false;
    enabled = on ? 1 : 0;
    custom_movement = movement ? 1 : 0;
    custom_civil_mode = civil ? 1 : 0;
    // Four sides only: a bigger value leaves by the last.
    if (detach_side > 3) detach_side = 3;
    return true;
}

bool ladder::load_config(archive_stream& ar, uint16_t version) {
    if (!shaped_object::load_config(ar, version)) return false;
    if (!io_config(ar)) return false;
    player.reset();
    automove_dt = 0.0f;
    bb_set = 0;
    take_box();
    // The box taken here is marked as not taken, so the first grab or update takes it again from
    // the form as it is then.
    bb_set = 0;
    automove_complete = 0;
    link_state = 1;
    return true;
}

void ladder::save_config(archive_stream& ar) {
    shaped_object::save_config(ar);
    io_config(ar);
}

bool ladder::io_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    uint16_t who = ladder_player_id(player);
    bool top = linked_top != 0, box = bb_set != 0, on = enabled != 0;
    io(ar, "_player", who);
    io(ar, "_player_height_last", player_height_last);
    io(ar, "_threshold_offset", threshold_offset);
    io(ar, "_linked_top", top);
    io(ar, "_automove_dt", automove_dt);
    io(ar, "_def_link_state", link_state);
    io(ar, "_bb_min", bb_min);
    io(ar, "_bb_max", bb_max);
    io(ar, "_bb_set", box);
    io(ar, "_detach_side", detach_side);
    io(ar, "_detach_distance", detach_distance);
    io(ar, "_detach_speed", detach_speed);
    io(ar, "_enabled", on);
    io(ar, "_automove_complete", automove_complete);
    if (ar.failed()) return false;
    if (writing) return true;
    player = ladder_player_by_id(who);
    linked_top = top ? 1 : 0;
    enabled = on ? 1 : 0;
    if (detach_side > 3) detach_side = 3;
    // An infinite wait would never count down in update and would hold the climb for good; a NaN
    // would survive each later addition to it.
    if (!std::isfinite(automove_dt) || automove_dt < 0.0f) automove_dt = 0.0f;
    // The form is rebuilt with the level: its box is taken again before the first climb.
    bb_set = 0;
    (void)box;
    // A climb restored from a save goes on in update, so the ladder has to be scheduled again
    // here.
    if (player.is_alive()) schedule_world_update();
    return true;
}

bool ladder::load_state(archive_stream& ar, uint16_t version) {
    if (!shaped_object::load_state(ar, version)) return false;
    return io_state(ar);
}

void ladder::save_state(archive_stream& ar) {
    shaped_object::save_state(ar);
    io_state(ar);
}

// The climber is let go while the listeners are still listed, so they hear of it. With
// event_detached as the reason, detach sends that one event and no second one.
void ladder::destroy() {
    if (player.is_alive()) {
        link_state = event_detached;
        detach();
    }
    listeners.free();
    shaped_object::destroy();
}

// The owner's entity is filled in on the first request. The body is handed the address of a
// member, so it must let go before the ladder dies; detach sees to that.
physics_owner* ladder::trigger_events() {
    if (!trigger_owner.entity.is_alive()) trigger_owner.entity = get_self_ref();
    return &trigger_owner;
}

cplayer* ladder::climber() const {
    uobject* o = player.get<uobject>();
    return o ? uobject_cast<cplayer>(o) : nullptr;
}

bool ladder::take_box() {
    const cform_restrictor* f = form();
    if (!f || !f->shape_count()) return false;
    f->local_bounds(bb_min, bb_max);
    bb_set = 1;
    return true;
}

// A player above this height counts as being at the top. With a box top at 10, a threshold of 1
// and an offset of 0.5 the line lies at 8.5.
float ladder::top_line_from_above() const {
    return world.m[3][1] + bb_max.y - threshold() - threshold_offset;
}

float ladder::climb_speed() const {
    return own_params ? own_params->ladder_speed : 1.0f;
}

// An upright z axis has no heading, so its yaw is 0. The pitch follows linked_top and changes over
// once update clears that flag on the way down.
void ladder::view_angles(float& yaw, float& pitch) const {
    const float x = world.m[2][0], z = world.m[2][2];
    yaw = x == 0.0f && z == 0.0f ? 0.0f : std::atan2(x, z);
    pitch = linked_top ? down_angle : -up_angle;
}

// A jump is just noted here and the next free update detaches. During the move off the top it
// replaces event_top as the reason. Action 11 gives true on release as well as on press.
bool ladder::action_hook(uint32_t action, bool pressed) {
    if (action == 11) {
        if (pressed && player.is_alive()) link_state = event_jump;
        return true;
    }
    return (action >= 24 && action <= 28) || action == 65;
}

// Value 0 means the player came in, and other values mean that he left. Leaving clears the
// player's zone if it is still this ladder, since an overlapping one may have taken its place. It
// does not end a climb.
void ladder::on_deferred_notify(const weak_ref& other, uint32_t value) {
    uobject* o = other.get<uobject>();
    cplayer* p = o ? uobject_cast<cplayer>(o) : nullptr;
    if (!p || !g_level || g_level->player_entity() != p) return;
    if (value == 0) {
        p->ladder_zone = get_self_ref();
        grab_ladder(*p);
        schedule_world_update();
    } else if (p->ladder_zone.cell() == get_self_ref().cell()) {
        p->ladder_zone.reset();
    }
}

// The tests work in the horizontal plane from the camera, not from the player's body. True means
// that they passed and the ladder is enabled; attach may still decline.
bool ladder::grab_ladder(cplayer& p) {
    if (!bb_set) take_box();
    const vec3f eye = g_engine.view.position;
    float tx = world.m[3][0] - eye.x, tz = world.m[3][2] - eye.z;
    const float tl = std::sqrt(tx * tx + tz * tz);
    // With the eye right on the ladder's axis there is no direction to normalise, and the division
    // below would be by zero. The same goes for a view straight up or down.
    if (tl < 1e-7f) return false;
    tx /= tl, tz /= tl;
    float vx = g_engine.view.direction.x, vz = g_engine.view.direction.z;
    const float vl = std::sqrt(vx * vx + vz * vz);
    if (vl < 1e-7f) return false;
    vx /= vl, vz /= vl;
    const player_class_params* pp = p.player_params;
    const float link = pp ? pp->ladder_link_angle : 0.0f, face = pp ? pp->ladder_face_angle : 0.0f;
    // The absolute value lets a look straight away from the ladder pass as well as one towards it.
    // For a link angle of 60 degrees the limit is 0.5, so a view 45 degrees aside, at 0.71,
    // passes. Without player_params both angles are 0 and the view must line up exactly.
    if (std::cos(link) > std::fabs(vx * tx + vz * tz)) return false;
    const bool from_top = p.world.m[3][1] > top_line_from_above();
    const vec3f facing = side_axis(world, from_top ? detach_side : 1);
    // This test keeps the sign: the view must run along the chosen side, which is detach_side from
    // the top and +z from below.
    if (std::cos(face) > facing.x * vx + facing.z * vz) return false;
    if (enabled) attach(p);
    return enabled != 0;
}

void ladder::attach(cplayer& p) {
    // One climber at a time, and the player must be alive, on no other ladder and attached to
    // nothing.
    if (player.is_alive() || p.ladder_linked() || !p.is_alive() || p.is_attached()) return;
    linked_top = p.world.m[3][1] > top_line_from_above() ? 1 : 0;
    weak_ref self = get_self_ref();
    p.attach_ladder(self, linked_top != 0);
    player = p.get_self_ref();
    player_height_last = p.world.m[3][1];
    p.create_ph_skeleton();
    if (p.body) p.body->attach_ladder(trigger_events());
    schedule_world_update();
    const float x = (bb_min.x + bb_max.x) * 0.5f, z = (bb_min.z - bb_max.z) * 0.5f;
    vec3f to = to_world(world, x, 0.0f, z);
    // From the top the player is set 2 units below the upper line: a box top at 10 and a threshold
    // of 1 put him at 7. From below he is lifted by 0.3.
    to.y = linked_top ? world.m[3][1] + bb_max.y - threshold() - 2.0f : p.world.m[3][1] + 0.3f;
    const float t = linked_top ? 1.0f : 0.005f;
    p.request_auto_move(to, t, false, false);
    // Counted down by update once the wait is over: the third such update is the first that may
    // detach at the bottom, and the fourth sends event_arrived.
    automove_complete = 4;
    link_state = 0;
    automove_dt += t;
    log_printf("* [ladder] %s: %s on from the %s", text_of(name), text_of(p.name),
               linked_top ? "top" : "bottom");
    tell(event_attached, player);
}

// The reason and the reference are copied first, then player is cleared before the listeners run,
// so one that disables the ladder from its call finds no climber to detach again. Listeners get
// event_detached first, then the reason if it says more. They are told even when the player object
// is gone.
void ladder::detach() {
    cplayer* p = climber();
    const uint8_t reason = link_state;
    const weak_ref who = player;
    player.reset();
    if (p) {
        p->detach_ladder();
        if (p->body) p->body->detach_ladder();
        log_printf("* [ladder] %s: %s off, reason %u, at %.2f %.2f %.2f", text_of(name), text_of(p->name),
                   uint32_t(reason), p->world.m[3][0], p->world.m[3][1], p->world.m[3][2]);
    }
    tell(event_detached, who);
    if (reason != 0 && reason != event_detached) tell(reason, who);
    link_state = 0;
}

// Two moves are queued: to the edge of the box just above the upper line, then outwards and up by
// detach_distance. For side 0, a box ending at z 0.1 and a distance of 0.5 give z 0.1, then 0.6.
// detach_speed is the length of each move in seconds, so 0.5 makes update wait 1 second before it
// detaches.
void ladder::move_off_top(cplayer& p) {
    const float h = bb_max.y - threshold() + 0.03f;
    const float mid = (bb_min.x + bb_max.x) * 0.5f;
    float x1 = 0.0f, z1 = 0.0f, x2 = 0.0f, z2 = 0.0f;
    switch (detach_side) {
    case 0:
        x1 = x2 = mid, z1 = bb_max.z, z2 = bb_max.z + detach_distance;
        break;
    case 1:
        x1 = x2 = mid, z1 = bb_min.z, z2 = bb_min.z - detach_distance;
        break;
    case 2:
        x1 = bb_max.x, x2 = bb_max.x + detach_distance;
        break;
    default:
        x1 = bb_min.x, x2 = bb_min.x - detach_distance;
        break;
    }
    p.request_auto_move(to_world(world, x1, h, z1), detach_speed, false, false);
    p.request_auto_move(to_world(world, x2, h + detach_distance, z2), detach_speed, true, false);
    automove_dt += 2.0f * detach_speed;
}

void ladder::tell(uint8_t event, const weak_ref& who) {
    // A listener may leave while it is told: each is looked up again before its call.
    auto tell_list = [&](const u_vector<vs_ladder_listener*>& list) {
        // Walking a copy keeps the loop valid when a listener changes the list; one added during
        // the calls does not hear this event.
        u_small_vector<vs_ladder_listener*, 8> copy;
        for (vs_ladder_listener* l : list)
            copy.push_back(l);
        for (vs_ladder_listener* l : copy) {
            bool listed = false;
            for (uint32_t i = 0; i < list.size() && !listed; ++i)
                listed = list[i] == l;
            if (listed) l->on_ladder_event(who, event);
        }
    };
    if (g_level) tell_list(g_level->script_events.ladder_listeners());
    tell_list(listeners);
}

uint32_t ladder::update_mask(uint32_t time) {
    uint32_t m = shaped_object::update_mask(time);
    // Climbing needs an update even when the base asks for none in the low 13 bits; 0x100 is added
    // just for that case.
    if ((m & 0x1FFFu) == 0 && player.is_alive()) m |= 0x100u;
    return m;
}

void ladder::update(uint32_t time, matrix& m) {
    if (!bb_set) take_box();
    cplayer* p = climber();
    if (!p) {
        shaped_object::update(time, m);
        automove_dt = 0.0f;
        return;
    }
    // While a move runs nothing else is checked. The frame time is in milliseconds and the wait in
    // seconds, so a 16 ms frame takes off 0.016.
    if (automove_dt > 0.001f) {
        // Run out, the wait is 0: what a last long frame overshot must not shorten the next move's.
        automove_dt = std::max(0.0f, automove_dt - float(time) * 0.001f);
        return;
    }
    // A reason set by a jump or by the move off the top is acted on here, after the moves have had
    // their time.
    if (link_state != 0) {
        detach();
        return;
    }
    const float y = p->world.m[3][1];
    const float bottom = world.m[3][1] + bb_min.y, top = world.m[3][1] + bb_max.y;
    if (automove_complete == 1) tell(event_arrived, player);
    if (automove_complete > 0) --automove_complete;
    // Going down near the bottom ends the climb. The counter keeps the height change of the
    // attaching move from passing for a climb down.
    if (automove_complete < 2 && y < player_height_last - 0.001f && y < bottom + 0.5f && p->health > 0.0f) {
        link_state = event_bottom;
        detach();
        player_height_last = y;
        return;
    }
    // A climb begun at the top has its exit line higher by threshold_offset until the player has
    // gone below the lower line. With a top at 10, a threshold of 1 and an offset of 0.5, he
    // leaves above 9 at first and above 8.5 after that.
    if (linked_top && y < top - threshold() - threshold_offset) linked_top = 0;
    const float line = linked_top ? top - threshold() : top - threshold() - threshold_offset;
    if (y > line && y > player_height_last) {
        link_state = event_top;
        move_off_top(*p);
    }
    player_height_last = y;
}

void ladder::set_enabled(bool on) {
    enabled = on ? 1 : 0;
    if (!on && player.is_alive()) {
        link_state = event_disabled;
        detach();
    }
}

// Adding a listener twice succeeds and keeps one entry. The list holds plain pointers, so a
// listener must be removed before it is destroyed.
bool ladder::add_listener(vs_ladder_listener* l) {
    if (!l) return false;
    for (vs_ladder_listener* x : listeners)
        if (x == l) return true;
    return listeners.push_back(l) != nullptr;
}

void ladder::remove_listener(vs_ladder_listener* l) {
    for (uint32_t i = 0; i < listeners.size(); ++i)
        if (listeners[i] == l) {
            listeners.erase(i);
            return;
        }
}
