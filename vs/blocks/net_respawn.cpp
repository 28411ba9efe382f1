#include "vs/blocks/net_respawn.h"

#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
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

namespace {
void* cloned_call() {
    return member_function<&spawn_base::fire_cloned>();
}
} // namespace

spawn_base::~spawn_base() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(delegate(this, cloned_call()));
    cloned.reset();
    instead_of.reset();
    fail.reset();
    ok.reset();
    parent.reset();
}

void spawn_base::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &parent, "parent");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &instead_of, "instead_of");
    visit(user, &cloned, "cloned");
}

void spawn_base::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void spawn_base::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void spawn_base::copy_from(const spawn_base& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void spawn_base::report_ok(uint32_t now_ms) {
    ok.signal();
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(delegate(this, cloned_call()), now_ms + 1);
}

net_respawn_ex::net_respawn_ex() : activate_input(this, member_function<&net_respawn_ex::on_activate>()) {}

net_respawn_ex::~net_respawn_ex() {
    finish.reset();
    target.reset();
}

void net_respawn_ex::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

void net_respawn_ex::on_activate() {
    for_each_target(target, delegate(this, member_function<&net_respawn_ex::activate_target>()), false);
}

weak_ref net_respawn_ex::first_entity() {
    first_found f;
    for_each_target(target, delegate(&f, member_function<&first_found::take>()), false);
    return f.found;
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
    visit(user, &target, "target");
    visit(user, &finish, "finish");
    visit(user, &fail, "fail");
}
