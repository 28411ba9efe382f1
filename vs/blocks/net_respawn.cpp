#include "vs/blocks/net_respawn.h"

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/blocks/logic/logic_services.h"

namespace {
struct first_found {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

void net_spawn_base::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "cover_reuse_delay", cover_reuse_delay);
    io(ar, "count", count);
}

void net_spawn_base::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void net_spawn_base::save_props(archive_stream& ar) {
    io_props(ar);
}

weak_ref net_spawn_base::first_entity() {
    first_found f;
    for_each_target(target, delegate(&f, member_function<&first_found::take>()), false);
    return f.found;
}

void net_spawn_base::copy_from(const net_spawn_base& o) {
    base_action::copy_from(o);
    cover_reuse_delay = o.cover_reuse_delay;
    count = o.count;
}

void net_respawn_ex::activate_target(const weak_ref& entity) {
    vs_logic_services* s = vs_get_logic_services();
    if (!s || s->own_slot() != 0) return;
    respawn(entity, mode);
}

void net_respawn_ex::respawn(const weak_ref& entity, uint32_t m) {
    if (entity.is_alive()) {
        weak_ref point;
        if (choose_point(class_record(entity), m, point_filters[0], point_filters[1], entity, point)) {
            perform_respawn(entity, point);
            return;
        }
    }
    fail.signal();
    vs_logic_services* s = vs_get_logic_services();
    log_printf("!ACTION NET RESPAWN EX FAIL, FRAME [%d]", int(s ? s->frame() : 0u));
}

void net_respawn_ex::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &fail, "fail");
}
