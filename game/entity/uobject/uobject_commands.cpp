// The script commands of a plain entity.
#include <cstring>

#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/placement/attach_point.h"
#include "urender/models/model_reference.h"
#include "urender/models/render_model.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "vs/blocks/actions/entity_state_actions.h"
#include "vs/u_vs_core/vs_sound_request.h"
#include "sound/manager/sound_manager.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_props.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// Shared by both activation commands. An entity with a live parent is left untouched. Otherwise
// the wants_timed_updates checks keep schedule/unschedule and resume/suspend paired: a second "on"
// in a row neither schedules twice nor resumes again.
void set_activation(uobject* e, bool on) {
    if (e->parent.is_alive()) return;
    skeleton_instance* anim = e->get_kinematics();
    if (on) {
        if (!e->wants_timed_updates) {
            g_engine.world_lists.schedule(e->get_self_ref(), g_engine.timer.game_ms);
            e->wants_timed_updates = 1;
            e->schedule_world_update();
            if (anim) anim->resume();
        }
        // Changed outside the check above, so the flag follows the last command even when the
        // update scheduling had nothing to change. vs_set_active reads it back to decide a flip.
        e->state_flags &= ~uint32_t(uobject_excluded);
    } else {
        if (e->wants_timed_updates) {
            g_engine.world_lists.unschedule(e->get_self_ref());
            e->wants_timed_updates = 0;
            e->on_frame_list = 0;
            if (anim) anim->suspend();
        }
        e->state_flags |= uobject_excluded;
    }
    e->on_placement_changed();
}

} // namespace

// Mode 0 turns the entity on, 2 flips it, and any other value turns it off. With mode 2 an entity
// carrying uobject_excluded goes on and one without it goes off.
void uobject::vs_set_active(uint32_t mode) {
    // A flip reads the inactive flag: entities that never take timed updates (static props) flip too.
    const bool on = mode == 0 || (mode == 2 && (state_flags & uobject_excluded));
    set_activation(this, on);
}

void uobject::vs_set_active_value(bool on) {
    set_activation(this, on);
}

void uobject::vs_set_flag_a(bool on) {
    if (on)
        set_spatial_flags(0x10, 0);
    else
        set_spatial_flags(0, 0x10);
}

// The argument order is the reverse of vs_set_flag_a: here "on" passes the bit second and "off"
// passes it first. Keep that difference when touching either one.
void uobject::vs_set_flag_b(bool on) {
    if (on)
        set_spatial_flags(0, 0x20);
    else
        set_spatial_flags(0x20, 0);
}

void uobject::vs_place(const matrix& m, const vec3f& offset, uint8_t flags) {
    matrix placed = m;
    if (flags & 0x2)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                placed.m[r][c] = world.m[r][c];
    for (int axis = 0; axis < 3; ++axis)
        if (flags & (0x4 << axis)) placed.m[3][axis] = world.m[3][axis];
    // Added after the kept axes are copied, so the offset moves those too. It is applied along
    // world axes, not turned by the placed orientation.
    placed.m[3][0] += offset.x;
    placed.m[3][1] += offset.y;
    placed.m[3][2] += offset.z;
    set_transform(placed, 0);
    schedule_world_update();
    release_motion_control();
}

// Sets the transform alone: unlike vs_place it neither schedules a world update nor releases
// motion control.
bool uobject::vs_set_pose(const matrix& m) {
    set_transform(m, 0);
    return true;
}

void uobject::vs_attach_to(const weak_ref& owner, const str_shared& bone, const matrix_43T* offset) {
    // The reference is tested before it is resolved, and the entity behind it again below, so a
    // dead owner or a dead self makes the command a silent no-op.
    uobject* o = owner.is_alive() ? owner.get<uobject>() : nullptr;
    if (!o || !o->is_alive() || !is_alive()) return;
    spawn_attached(this, o, bone, offset);
}

void uobject::vs_detach_from_parent() {
    if (is_alive()) defer_action(this);
}

// The entity's own origin height is the fallback for an empty locator, a missing one or an entity
// without a model. The result is true in all these cases, so a caller can't tell from it whether
// the locator was found.
bool uobject::vs_point_height(const str_shared& locator, float& y) const {
    y = world.m[3][1];
    const skeleton_instance* s = model ? model->get_skeleton() : nullptr;
    const uint16_t id = locator.empty() ? uint16_t(0xFFFF) : attach_point_id(s, locator);
    matrix point;
    // The point comes in the entity's space, and multiplying by world brings it to world space,
    // where row 3 holds the position. For an unrotated entity at height 2 with a locator 1.5 above
    // its origin, y becomes 3.5.
    if (id != 0xFFFF && attach_point_xform(s, id, point)) y = matrix_mul(point, world).m[3][1];
    return true;
}

// The new name is built from the model's current name, so a preset needs a loaded, named model.
// True means that set_visual was called, not that the new model was checked.
bool uobject::vs_set_texture_preset(const str_shared& preset) {
    if (!model || model->name.empty()) return false;
    const str_shared next = model_name_replace_last(model->name.c_str(), preset.c_str());
    if (next.empty()) return false;
    set_visual(next.c_str());
    return true;
}

// Children held on bones are asked to drop first. The entity is then destroyed through the
// deferred path if any child was dropped or it has a live parent itself, and at once otherwise.
void uobject::vs_remove(uint32_t argument) {
    (void)argument;
    release_controller();
    bool dropped = false;
    for (const weak_ref& link : children) {
        uobject* child = link.get<uobject>();
        // A link may resolve to nothing, and a parent_bone of 0xFFFF means the child sits on no
        // bone. Such children are passed over and don't delay the removal.
        if (!child || child->parent_bone == 0xFFFF || !child->parent.is_alive()) continue;
        if (!child->drop_query(1, 0xFFFF)) continue;
        defer_action(child);
        dropped = true;
    }
    if (dropped || parent.is_alive()) {
        defer_destroy(this);
        return;
    }
    // Hits and removals do not travel yet, so a network game removes the entity here as well.
    state_flags |= uobject_destroying;
    // Nothing after this call touches the entity, so keep it last. Without an entity manager only
    // the destroying flag is set.
    if (g_entity_manager) g_entity_manager->destroy(this);
}

void uobject::vs_set_net_prop(const vs_container* script, uint32_t prop, int32_t bit, int32_t value,
                              const str_shared& entity_name, int32_t add) {
    // The label is held in a local because owner below points into its characters; it has to live
    // until the log line or set_net_prop is done with them.
    const str_shared label = script && script->owner() ? script->owner()->vs_owner_name() : str_shared();
    const char* owner = label.c_str() && label.c_str()[0] ? label.c_str() : "unknown";
    // The engine's own values are no script's to change.
    if (prop == net_prop_saved_difficulty) {
        log_printf("!NET PROP [%u] is not in the property table, not changed (%s)", prop, owner);
        return;
    }
    set_net_prop(this, owner, prop, bit, value, entity_name, add);
}

// The value is stored inverted: 0 becomes 255, 200 becomes 55 and 255 becomes 0. Without a
// skeleton the command does nothing.
void uobject::vs_skeleton_flag(uint8_t value) {
    if (skeleton_instance* anim = get_kinematics()) anim->script_flag = uint8_t(255 - value);
}

vs_script_target::bone_show_answer uobject::vs_show_bone(const str_shared& bone, bool show,
                                                         str_shared& model_name) {
    // Filled before the early returns, so a caller that gets no_bone still has the model's name to
    // report. It is empty when there is no model.
    model_name = model ? model->name : str_shared();
    skeleton_instance* anim = model ? get_kinematics() : nullptr;
    const skeleton* s = anim ? anim->get_skeleton() : nullptr;
    if (!s) return bone_show_answer::no_model;
    const uint16_t id = s->find_bone(bone);
    if (id == 0xFFFF) return bone_show_answer::no_bone;
    anim->set_bone_visible(id, show);
    // The world update passes the changed visibility on to what the renderer draws.
    schedule_world_update();
    return bone_show_answer::done;
}

namespace {
// The visual flag word's DAO fields: the current value, its following of the target, the target.
constexpr uint64_t dao_current_shift = 8, dao_target_shift = 28;
// The fields don't overlap: the current value takes bits 8 to 23, the follow bit is 24 and the
// target takes bits 28 to 43.
constexpr uint64_t dao_current_bits = 0xFFFFull << dao_current_shift;
// This field reaches past bit 31, so the masks and the values shifted into them must be 64-bit.
constexpr uint64_t dao_target_bits = 0xFFFFull << dao_target_shift;
constexpr uint64_t dao_follows_bit = 1ull << 24;

// What hangs on the entity's bones stops following its own target and, immediate, takes the
// value at once; their own bone children the same, depth first.
void pass_dao_to_children(const uobject& o, uint16_t target, bool immediate) {
    for (const weak_ref& r : o.children) {
        uobject* c = r.get<uobject>();
        if (!c || c->parent_bone == 0xFFFF || !c->parent.is_alive()) continue;
        // The first argument names the bits to change and the second their new values. The follow
        // bit is named but given no value, which clears it. The child's target field isn't named,
        // so it keeps its own target; without immediate, the current value stays as well.
        c->change_render_flags(dao_follows_bit | (immediate ? dao_current_bits : 0),
                               immediate ? uint64_t(target) << dao_current_shift : 0);
        // The recursion ends at entities with no bone children, so it relies on the attachment
        // links never forming a loop.
        pass_dao_to_children(*c, target, immediate);
    }
}
} // namespace

// Only this entity can keep following its target, through automatic; the children below always
// lose the follow bit. With target 0x8000, immediate set and automatic clear, both value fields
// read 0x8000 and bit 24 is 0.
bool uobject::vs_set_dao(uint16_t target, bool immediate, bool automatic) {
    // Widened before shifting: a 16-bit value shifted left by 28 as a plain int would not fit.
    const uint64_t t = target;
    change_render_flags(dao_target_bits | dao_follows_bit | (immediate ? dao_current_bits : 0),
                        (t << dao_target_shift) | (automatic ? dao_follows_bit : 0) |
                            (immediate ? t << dao_current_shift : 0));
    pass_dao_to_children(*this, target, immediate);
    return true;
}

bool uobject::vs_script_blink(bool on, bool lift) {
    // The new word is computed from the current one inside the callback, so the highlight change
    // builds on the flags already there.
    update_render_flags([&](uint64_t w) {
        return uobject_effect::highlight_word(w, uobject_effect::render_highlight_other, on, lift);
    });
    return true;
}

void uobject::vs_animation_event(const anim_event_request& request) {
    if (skeleton_instance* anim = get_kinematics()) anim->hand_over(request);
}

void uobject::vs_stop_motion(const str_shared& motion_name, const str_shared& bone_part) {
    stop_motion(motion_name, bone_part);
}

playing_motion* uobject::vs_play_motion(const vs_motion_request& r, motion_listener* listener) {
    motion_descriptor d;
    d.motion = r.motion;
    d.bone_part = r.bone_part;
    // The low 7 bits map 0..127 onto 0..10, so 64 gives about 5.04. This is the descriptor's
    // speed, which the block version fills from the blend value; the playing rate is m->speed, set
    // further down.
    d.speed = float(r.packed & 0x7Fu) * 10.0f / 127.0f;
    d.start_frame = 0;
    d.loop_mode = uint8_t(r.flags & 3u);
    d.flag = r.flag_query;
    playing_motion* m = play_motion(d, listener);
    if (!m) return nullptr;
    // Bits 7 to 26 hold a 20-bit playing speed spread over 0..500, in steps of about 0.0005. A raw
    // 2097 decodes to about 0.9999.
    const float v = float(double((r.packed >> 7) & 0xFFFFFu) * 500.0 / double((1u << 20) - 1));
    // Zero leaves the motion's own speed. Otherwise bit 21 decides between replacing and scaling:
    // with v at 2 and an own speed of 1.5, the result is 2 with the bit and 3 without it.
    if (v != 0.0f) m->speed = (r.flags2 & (1u << 21)) ? v : v * m->speed;
    // Both branches write the flag, so the request decides the direction whatever the motion
    // started with. The block version below only ever sets it.
    if (r.flags2 & (1u << 20))
        m->flags |= pm_backwards;
    else
        m->flags &= uint8_t(~pm_backwards);
    return m;
}

CONSOLE_VAR(
    int32_t, g_log_script_motions, 0, 0, 1, cmd_var,
    "entities: log the motions script blocks play and the end callbacks they withdraw (1) or not (0)");

bool script_motion_log_on() {
    return g_log_script_motions.get() != 0;
}

bool uobject::vs_play_motion(vs_motion_block& block, const delegate& on_end) {
    // A plain entity plays where it stands: the block's approach is asked, as every entity asks
    // it, and has nothing to walk.
    motion_target approach;
    block.get_motion_target(approach);
    delegate fail;
    bool fail_flag = false;
    (void)block.get_move_fail_signal(fail, fail_flag);
    (void)block.sticks_to_ai_map();
    vs_block_motion bm;
    block.block_motion(bm);
    motion_descriptor d;
    d.motion = bm.motion;
    d.bone_part = bm.bone_part;
    d.speed = bm.blend;
    d.loop_mode = bm.force_looped;
    d.on_end = on_end;
    // Held to the end of the function, so the motion is started and its speed and direction are
    // adjusted under one hold of the lock, while m is still in use.
    owner_lock_scope hold(owner_thread);
    playing_motion* m = play_motion(d, nullptr);
    if (script_motion_log_on())
        log_printf("* [vs] %s: script motion [%s] on [%s] %s", script_text(name), script_text(bm.motion),
                   script_text(bm.bone_part),
                   m ? (on_end.empty() ? "played, no end told" : "played, its end told") : "not played");
    if (!m) return false;
    // A block speed of 0 means the motion's own speed stays, the same rule as in the packed
    // request above.
    if (bm.speed != 0.0f) m->speed = bm.speed_replace ? bm.speed : bm.speed * m->speed;
    if (bm.inverted) m->flags |= pm_backwards;
    if (script_motion_log_on()) {
        const char* how = bm.speed == 0.0f
                              ? "its own"
                              : (bm.speed_replace ? "in place of its own" : "a multiple of its own");
        log_printf("* [vs] %s: script motion [%s] runs at speed %.2f, %s", script_text(name),
                   script_text(bm.motion), double(m->speed), how);
    }
    return true;
}

void uobject::vs_stop_motion(vs_motion_block& block) {
    vs_block_motion bm;
    // The block is asked again for its motion, so what stops is the motion and part it names now,
    // not a record of what it started earlier.
    block.block_motion(bm);
    owner_lock_scope hold(owner_thread);
    stop_motion(bm.motion, bm.bone_part);
}

void uobject::remove_block_callbacks(const delegate& d) {
    // An empty delegate identifies no callback, so this returns before taking the lock.
    if (d.empty()) return;
    owner_lock_scope hold(owner_thread);
    cancel_motion_callback(d);
}

// Takes no lock itself; remove_block_callbacks holds the owner's lock around it. The skeleton and
// its simple form may each be absent, and then there is nothing to forget.
void uobject::cancel_motion_callback(const delegate& d) {
    skeleton_instance* k = get_kinematics();
    if (simple_skeleton* s = k ? k->simple() : nullptr) s->forget_delegates(d);
}

void uobject::vs_play_particles(const particles_request&, const matrix*) {
    log_printf("!G vs_play_particles not implemented for uobject");
}

void uobject::vs_stop_particles(const particles_request&) {
    log_printf("!G vs_stop_particles not implemented for uobject");
}

void uobject::vs_play_particles_modifier(const particles_modifier_request&) {
    log_printf("!G vs_play_particles_modifier not implemented for uobject");
}

void uobject::vs_stop_particles_modifier(const particles_modifier_request&) {
    log_printf("!G vs_stop_particles_modifier not implemented for uobject");
}

void uobject::vs_particles_color(const vec4f&) {
    log_printf("!P vs_particles_color not implemented for uobject");
}

// Does nothing for an entity without a script of its own. The script is marked inactive before its
// activation is queued; keep that order.
void uobject::vs_restart_scripts() {
    if (!own_script) return;
    own_script->mark_inactive();
    own_script->queue_activate();
}

void uobject::vs_play_sound(vs_sound_request& request, const delegate& on_start, const delegate& on_end) {
    const vec3f centre = get_center();
    sound_params p;
    p.flags = sound_params::flag_position | (request.flag_a() ? 0x20u : 0u);
    p.position = centre;
    p.entity = this;
    p.bus = request.bus;
    if (g_sound && g_sound->play(request.sound, p, request.filter, get_self_ref())) {
        request.sound.drop_finished();
        // Checked again after drop_finished, since the volume, the anchor and the end callback all
        // need a sound that is still there.
        if (request.sound.sound) {
            request.sound.set_volume(request.volume);
            if (sound_anchor* a = sound_anchor::create(this, centre, nullptr, uint32_t(request.ai_sound_type),
                                                       5000, "uobject::vs_play_sound")) {
                request.sound.set_params(a);
                // Gives up the reference held here once the sound has been handed the anchor;
                // without it, each played sound would leave one reference behind.
                a->release();
            }
            // A looped sound has no natural end to report, so its on_end is not hooked up. The
            // same goes when the sound didn't start.
            if (!request.looped() && !on_end.empty()) {
                request.sound.set_end_callback(on_end);
                debug_msg("[%d] sound with on_end callback playing on simple object [%s]",
                          int(g_engine.game_frame.load(std::memory_order_relaxed)), name.c_str());
            }
        }
    }
    // Outside the play branch on purpose of flow: the start signal fires even if no sound could be
    // played, so a script waiting on it goes on.
    if (!on_start.empty()) on_start.invoke();
}

void uobject::vs_stop_sound(vs_sound_request& request) {
    request.sound.cancel();
}

// ---- the AI map's obstacle ----------------------------------------------------------------------

struct uobject::obstacle_face final : ai_obstacle_entity {
    explicit obstacle_face(uobject& o) : self(o) {}
    // A reference, not a copy: position and name are read from the entity at each call, so the
    // face must not outlive it.
    uobject& self;
    vec3f ai_obstacle_position() const override {
        return {self.world.m[3][0], self.world.m[3][1], self.world.m[3][2]};
    }
    // The name's c_str can be null, and the map gets an empty string then.
    const char* ai_obstacle_name() const override { return self.name.c_str() ? self.name.c_str() : ""; }
    void ai_obstacle_extents(float& horizontal, float& vertical) const override {
        // Only the block's own radius shapes the obstacle: there is no shape to measure.
        horizontal = 0.0f, vertical = 0.0f;
    }
    // The map's agents name no owner: nothing walks past its own obstacle here.
    void* ai_obstacle_user() override { return nullptr; }
};

// Can be called repeatedly, as deleting null does nothing. It frees only the face and does not
// take the obstacle out of the graph, which was handed this pointer.
void uobject::drop_obstacle_face() {
    delete obstacle_face_;
    obstacle_face_ = nullptr;
}

// Without a current graph both adding and removing are refused. Adding while an obstacle is held
// answers already_present and ignores the new radius and height, so resizing takes a removal
// followed by an add.
vs_script_target::obstacle_answer uobject::vs_static_obstacle(bool add, float radius, float height) {
    nav_map_manager* maps = nav_map_manager::instance();
    ground::graph* g = maps ? maps->current_graph() : nullptr;
    if (!g) return obstacle_answer::refused;
    // The weak reference to this entity is the key under which the graph finds, removes and sets
    // the obstacle.
    weak_ref me;
    me.set_object(this);
    ground::graph::obstacle_slot* held = g->find_static_obstacle(me);
    if (!add) {
        if (!held) return obstacle_answer::absent;
        g->remove_static_obstacle(me);
        return obstacle_answer::done;
    }
    if (held) return obstacle_answer::already_present;
    // Made on the first add and reused by later ones. Removing the obstacle keeps it;
    // drop_obstacle_face is what frees it.
    if (!obstacle_face_) obstacle_face_ = new obstacle_face(*this);
    obstacle_shape d;
    d.size_x = radius;
    d.height_tolerance = height;
    // Kind 1: a script's obstacle, hard alone (no soft cost around it).
    return g->set_static_obstacle(me, obstacle_face_, d, 1, -1.0f, g_engine.timer.game_ms)
               ? obstacle_answer::done
               : obstacle_answer::refused;
}
