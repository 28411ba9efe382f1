// The player on a ladder: the links to the ladder in use and to the ladder whose zone it stands in,
// taking hold and letting go, and entering from the zone.
#include <limits>

#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/cgame.h"
#include "game/world/world_object_interfaces.h"

namespace {
// The civil block of a ladder climbed without hands: the hands hold nothing.
constexpr uint32_t civil_ladder_flags = 0x20;
} // namespace

ladder_interface* cplayer::ladder_of(const weak_ref& link) {
    uobject* o = link.get<uobject>();
    return o ? o->as_ladder() : nullptr;
}

void cplayer::lock_target(const weak_ref& target, uint16_t attach_point, bool hard,
                          const delegate& on_finished) {
    lock.target = target;
    lock.attp_id = attach_point;
    lock.on_finished = on_finished;
    lock.flags = uint8_t(lock.flags & ~2u);
    if (hard) lock.flags |= 2u;
    lock.flags = uint8_t(lock.flags & ~1u);
}

void cplayer::attach_ladder(const weak_ref& link, bool clear_forward) {
    if (!ladder_of(link)) return;
    ladder = link;
    lock_on(link);
    // The largest blend is the ladder camera's own.
    if (view_camera) view_camera->set_active(camera_ladder, std::numeric_limits<float>::max(), 0);
    if (move_state & move_crouch) move_state_target &= ~move_crouch;
    if (clear_forward) {
        move_state_target &= ~move_forward;
        move_state_tapped &= ~move_forward;
    }
    // A ladder that wants both hands has the weapon put away while the player climbs it.
    ladder_interface* l = ladder_of(link);
    if (!l->hands_allowed())
        if (inventory* inv = get_inventory()) inv->set_civil(true, delegate(), civil_ladder_flags, 0, 0, l);
}

void cplayer::detach_ladder() {
    if (!ladder_linked()) return;
    // The weapon put away for the climb comes back.
    if (ladder_interface* l = ladder_of(ladder); l && !l->hands_allowed())
        if (inventory* inv = get_inventory()) inv->set_civil(false, delegate(), 0, 0, 0, l);
    ladder.reset();
    ladder_zone.reset();
    lock = target_lock{};
    if (view_camera) view_camera->set_active(camera_first_eye, std::numeric_limits<float>::max(), 0);
}

bool cplayer::enter_ladder_from_zone() {
    ladder_interface* l = ladder_of(ladder_zone);
    if (!l || !l->grab_ladder(*this)) return false;
    move_state_target |= move_ladder;
    // The first climbing frame starts from rest.
    move_input[0] = 0.0f;
    return true;
}

void cplayer::update_ladder_track() {
    if (!player_params || !(move_state & move_ladder) || !(move_state & (move_forward | move_back))) return;
    const str_shared& name = player_params->ladder_camera_track;
    if (name.empty() || !is_level_player()) return;
    if (!is_camera_track_playing(name)) start_camera_track(name, 0, -1.0f);
}
