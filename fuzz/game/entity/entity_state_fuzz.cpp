// An entity's dynamic state and its script references come from the user's saves and the level's
// entity list: any bytes must load or be refused, never read outside the input, never change the
// entity's id, and never leave a reference list holding a container that was refused. A zone form's
// saved switches are refused whole or applied whole.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/vs_ref_list.h"
#include "physics/world/forms/cform_restrictor.h"

#include <cstdint>
#include <vector>

#include "fuzz/entity_state_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    // The first byte says whether the entity has a root mover before the load.
    const bool with_motion = data[0] & 1;
    std::vector<uint8_t> in(data + 1, data + size);
    // The manager's count, kept for the life of the run.
    static entity_state_fuzz::entity e;
    static const bool counted = e.add_ref();
    (void)counted;

    if (with_motion && !e.motion) e.create_motion_control(false, false);
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        e.load_state(*ar, 30);
        if (e.id != 21 || (e.state_flags & uobject_in_net_sync)) __builtin_trap();
        if (e.motion && !(e.get_kinematics() && e.get_kinematics()->simple())) __builtin_trap();
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        vs_ref_list list;
        vs_ref_list::load(*ar, list, &e, "commons_vs");
        vs_ref_list::release_all(list, false);
        if (!list.empty()) __builtin_trap();
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()))) {
        ar->mute_failures();
        zone_shape shape;
        shape.radius = 1.0f;
        ref_ptr<cform_restrictor> zone = cform_restrictor::create({}, &shape, 1);
        if (zone && !zone->load(*ar) && (zone->is_dynamic() || zone->is_obstacle())) __builtin_trap();
    }
    return 0;
}
