// What a trigger report means for the game: a body entering or leaving a water zone floats or stops
// floating and both sides hear of it as a hit; any other report is logged when asked for and handed
// to the trigger's owner.
#include <cmath>
#include <cstdio>

#include "core/compression/half.h"
#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "physics/world/hit_desc.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

// `ph_log_triggers`: every plain trigger report as a line of "trigger_events.txt".
CONSOLE_VAR(int32_t, ph_log_triggers, 0, 0, 1, cmd_var, "physics: trigger reports to trigger_events.txt");

// Opened on the first line, truncating; kept open and closed when the process ends.
struct trigger_log {
    ~trigger_log() {
        if (file) std::fclose(file);
    }
    std::FILE* open() {
        if (file || tried) return file;
        tried = true;
        char path[user_path_capacity];
        if (user_path(path, 0, "trigger_events.txt", true)) file = std::fopen(path, "w");
        if (!file) log_printf("! cannot open the trigger log [trigger_events.txt]");
        return file;
    }
    std::FILE* file = nullptr;
    bool tried = false;
};
trigger_log g_trigger_log;

bool simulated(px::rigid_actor* a) {
    px::rigid_dynamic* d = a ? a->as_dynamic() : nullptr;
    return d && !(d->body_flags() & px::body_kinematic);
}

} // namespace

void* cnx_world::trigger_log_file() {
    return g_trigger_log.open();
}

void cnx_world::dispatch_trigger_event(physics_element& trigger, physics_element& other, uint32_t kind) {
    physics_owner* first = trigger.owner();
    physics_owner* second = other.owner();
    if (!first || !second) return;
    if (first->water_zone()) {
        dispatch_water_event(trigger, other, kind);
        return;
    }
    if (ph_log_triggers.get())
        if (auto* f = static_cast<std::FILE*>(trigger_log_file())) {
            std::fprintf(f, "trigger evt: who [%s], trigger [%s], event [%s]\n", second->owner_name(),
                         first->owner_name(), kind ? "leave" : "enter");
            std::fflush(f);
        }
    triggers_handler_->dispatch(first, second, kind);
}

void cnx_world::dispatch_water_event(physics_element& zone_element, physics_element& body, uint32_t kind) {
    physics_owner* zone_owner = zone_element.owner();
    physics_owner* entity = body.owner();
    physics_water_zone* zone = zone_owner ? zone_owner->water_zone() : nullptr;
    px::rigid_actor* actor = body.actor();
    if (!zone || !entity || !actor) return;
    px::scene_write_lock g(actor->get_scene());
    // Only a shell's body floats and is told of as a hit; any other body's leave still reaches its
    // entity.
    const bool element = body.is_shell_body();
    const bool moving = element && simulated(actor);
    px::vec3 v{0, 0, 0};
    float mass = 0.0f;
    if (moving) {
        v = actor->as_dynamic()->linear_velocity();
        mass = actor->as_dynamic()->mass();
    }
    const float speed2 = v.x * v.x + v.y * v.y + v.z * v.z;
    // A body at rest sinks: it is reported as going down.
    px::vec3 dir = speed2 < 1e-7f ? px::vec3{0, -1, 0} : v;
    const float len2 = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    if (len2 > 1.17549435e-38f) {
        const float inv = 1.0f / std::sqrt(len2);
        dir = {dir.x * inv, dir.y * inv, dir.z * inv};
    }
    const px::transform pose = actor->global_pose();
    const float height = zone->surface_height();
    hit_desc hit;
    hit.point[0] = pose.p.x;
    hit.point[1] = height;
    hit.point[2] = pose.p.z;
    hit.direction = normal16_pack(dir.x, dir.y, dir.z);
    hit.power = std::sqrt(speed2) * mass;
    hit.bone = element ? body.body_bone() : uint16_t(0xFFFF);
    hit.material = 0xFFFF;
    hit.type = 2;
    hit.fraction = 65535;
    if (!kind) {
        if (!element || body.test_flags(element_in_water)) return;
        bool floated = false;
        if (moving && enter_water(&body, height, &floated) && floated) {
            hit.initiator = entity->owner_link();
            zone_owner->on_hit_enter(hit);
            hit.initiator = zone_owner->owner_link();
            entity->on_hit_enter(hit);
            body.set_flags(element_in_water);
        }
        return;
    }
    hit.initiator = zone_owner->owner_link();
    if (element) {
        unregister_from_water(&body);
        body.clear_flags(element_in_water);
    }
    if (entity->on_hit_leave(hit)) {
        hit.initiator = entity->owner_link();
        zone_owner->on_hit_leave(hit);
    }
}
