/*
 * Sends a named request to the animation controller behind slot_ and keeps three flags that tell
 * how far it got. Starting refreshes the controller's context, stores the name and clears the
 * flags; the stage functions then set them when the name they receive matches the stored one. The
 * controller is looked up again on each call, because the slot's pointer may be null or change.
 * The motion queries read the controller's current motion and leave name and flags alone.
 */
#include "game/entity/uobject/uobject_request.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "game/entity/uobject/uobject.h"

void uobject_request::stage_begin0(const str_shared& n) {
    if (n != name) return;
    begin0_reached = 1;
}

void uobject_request::stage_begin1(const str_shared& n) {
    if (n != name) return;
    // Sets the first point too, so the second is never marked as reached without the first.
    begin0_reached = begin1_reached = 1;
}

void uobject_request::stage_end(const str_shared& n) {
    if (n != name) return;
    finish_all();
}

void uobject_request::bind(request_parameter_owner* owner, const anim_graph* graph, uintptr_t a,
                           uintptr_t b) {
    owner_ = owner;
    context_[0] = a;
    context_[1] = b;
    // Without a graph the list keeps its size and values.
    if (graph && parameters.resize(graph->parameter_count()))
        for (uint32_t i = 0; i < parameters.size(); ++i)
            parameters[i] = vs_value();
    if (owner) {
        owner->bind_parameters(parameters);
    } else {
        // The controller has to be reset while slot_ still leads to it; once slot_ is null,
        // controller() gives null and each later start finishes at once.
        if (anim_request_view* c = controller()) {
            c->set_context(0, 0);
            c->reset();
        }
        parameters.reset();
        slot_ = nullptr;
    }
    finish_all();
}

void uobject_request::refresh() {
    anim_request_view* c = controller();
    if (!c) return;
    c->set_context(context_[0], context_[1]);
    c->update();
}

int32_t uobject_request::start(const str_shared& n, uint32_t flag) {
    if (!entity_) return start_with(n, delegate(), delegate(), delegate(), flag, 0);
    return start_with(n, make_member_delegate<&uobject::request_begin0_named>(entity_, delegate::tag_entity),
                      make_member_delegate<&uobject::request_begin1_named>(entity_, delegate::tag_entity),
                      make_member_delegate<&uobject::request_end_named>(entity_, delegate::tag_entity), flag,
                      0);
}

int32_t uobject_request::start_with(const str_shared& n, const delegate& begin0, const delegate& begin1,
                                    const delegate& end, uint32_t flag, uint32_t extra) {
    refresh();
    // Name and flags are set before the run, so a stage reported from inside run_request finds the
    // new name and is not wiped afterwards.
    name = n;
    begin0_reached = begin1_reached = end_reached = 0;
    anim_request_view* c = controller();
    const int32_t handle = c ? c->run_request(n, 1.0f, begin0, begin1, end, flag, extra) : 0;
    if (handle == 0) finish_all();
    return handle;
}

// Runs the request with empty delegates and drops the handle, leaving name and flags as they were.
// True means only that there is a controller, not that it accepted.
bool uobject_request::probe(const str_shared& n) {
    anim_request_view* c = controller();
    if (!c) return false;
    refresh();
    (void)c->run_request(n, 1.0f, delegate(), delegate(), delegate(), 0, 0);
    return true;
}

int32_t uobject_request::test(const str_shared& n) {
    anim_request_view* c = controller();
    if (!c) return 0;
    refresh();
    return c->can_run(n);
}

void uobject_request::reset() {
    name = str_shared();
    begin0_reached = begin1_reached = end_reached = 0;
    if (anim_request_view* c = controller()) {
        c->set_context(0, 0);
        c->stop();
    }
}

bool uobject_request::velocity(vec3f& out) {
    out = {0.0f, 0.0f, 0.0f};
    anim_request_view* c = controller();
    if (!c) return false;
    const float d = c->motion_duration();
    vec3f shift{0.0f, 0.0f, 0.0f};
    // Written as a negated comparison so that a NaN duration is refused along with zero and tiny
    // ones, before the divisions below.
    if (!(d >= 0.0000001f) || !c->motion_displacement(shift)) return false;
    out = {shift.x / d, shift.y / d, shift.z / d};
    return true;
}

float uobject_request::speed() {
    vec3f v;
    if (!velocity(v)) return 0.0f;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool uobject_request::heading(float& out) {
    out = 0.0f;
    anim_request_view* c = controller();
    matrix m;
    if (!c || !c->motion_transform(m)) return false;
    // Row 1 of the motion's transform projected on the xz plane: x 0, z 1 gives 0, and x 1, z 0
    // gives about 1.57.
    const float x = m[1][0], z = m[1][2];
    out = (x == 0.0f && z == 0.0f) ? 0.0f : std::atan2(x, z);
    return true;
}

bool uobject_request::io_state(archive_stream& ar) {
    // The flags travel as bools and are copied back only when reading.
    bool b0 = begin0_reached != 0, b1 = begin1_reached != 0, end = end_reached != 0;
    io(ar, "_request", name);
    io(ar, "_request_begin0", b0);
    io(ar, "_request_begin1", b1);
    io(ar, "_request_end", end);
    if (!ar.is_writer()) {
        begin0_reached = b0;
        begin1_reached = b1;
        end_reached = end;
    }
    return !ar.failed();
}
