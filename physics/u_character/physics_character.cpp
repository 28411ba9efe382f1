/*
 * Makes, sizes, places and tears down a character's controller capsule, and answers the
 * controller's callbacks while it moves. An activation request goes through the world's queue to
 * apply_pending, which builds the controller, puts it at the owner's position and then lays any
 * loaded state over it. The character stores its feet while the controller stores the capsule's
 * centre, so placing one from the other takes radius plus half height. Shapes lead back to
 * characters through the element in their user data. The writer lock guards the controller,
 * contact record and element together; the world's lock is taken before it.
 */
#include "physics/u_character/physics_character.h"

#include "physics/shells/physics_shell.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/archive/archive_io.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/physics_world.h"
#include "physics/world/forms/shape_desc.h"

namespace {

constexpr float contact_offset = 0.025f;
constexpr float walking_step = 0.5f;
constexpr uint32_t walking_groups = 0xC43;

// The values have a gap: 1 names no environment and neither does 5 or above, so a plain range
// check would let a bad value through.
bool known_env(uint32_t e) {
    return e == character_env_ground || e == character_env_falling || e == character_env_jumping ||
           e == character_env_ladder;
}

} // namespace

// ---- the lock ----------------------------------------------------------------------------------

void character_lock::lock_write() {
    // Taking the writer word first keeps other writers out and turns new readers back; only then
    // can the count of readers already inside run down to zero.
    spin_lock_take(writer_);
    spin_wait_while_held(readers_);
}

// Not an upgrade path: a thread that holds the read side and asks for the write side waits for its
// own count to drop and hangs.
void character_lock::lock_read() const {
    for (;;) {
        readers_.fetch_add(1, std::memory_order_acquire);
        if (writer_.load(std::memory_order_acquire) == 0) return;
        // The reader must take its count back before it waits. If it stayed counted, the writer
        // would wait for the reader and the reader for the writer.
        readers_.fetch_sub(1, std::memory_order_release);
        spin_wait_while_held(writer_);
    }
}

// ---- the interface's own part ------------------------------------------------------------------

void iphysics_character::refresh_boxes() {
    // Without a record the old boxes stay. They are copies, so a change to the record's boxes
    // needs another call before box_min, box_max and select_box see it.
    if (!params) return;
    for (int i = 0; i < 3; ++i) {
        // The record's size is a half extent: centre y 0.9 with size y 0.9 gives a box from 0 to
        // 1.8.
        const vec3f c = params->box_center[i], s = params->box_size[i];
        boxes_[i][0] = {c.x - s.x, c.y - s.y, c.z - s.z, 0.0f};
        boxes_[i][1] = {c.x + s.x, c.y + s.y, c.z + s.z, 0.0f};
    }
}

// Only parks the values; apply_pending hands them to apply_state at the next activation, so a
// character that already has its controller does not change here.
bool iphysics_character::load_dynamic_state(archive_stream& ar) {
    uint8_t env = 0, old_env = 0, box = 0, mode = 0;
    // 0xFFFF stands for no ladder.
    uint16_t ladder = 0xFFFF;
    ::io(ar, "env", env);
    ::io(ar, "old_env", old_env);
    ::io(ar, "cur_box", box);
    ::io(ar, "ladder", ladder);
    ::io(ar, "moving_mode", mode);
    // Leaves before any member is written, so a broken archive keeps the earlier state and pending
    // values whole.
    if (ar.failed()) return false;
    // A stored state is outside input: values the character cannot be in load as the ground state.
    if (!known_env(env)) env = character_env_ground;
    if (!known_env(old_env)) old_env = character_env_ground;
    if (box > 2) box = 0;
    // The low 16 flag bits hold the parked state and the bits above them are the real flags, which
    // must survive. The order differs from state_: env, old env, box and mode from bit 0 up.
    // Falling (2) from ground (0) in box 1 with mode 1 packs to 0x1102.
    uint32_t f = flags_.load(std::memory_order_acquire) & ~0xFFFFu;
    f |= uint32_t(env) | uint32_t(old_env) << 4 | uint32_t(box) << 8 | uint32_t(mode & 0xF) << 12;
    flags_.store(f | character_pending_state, std::memory_order_release);
    pending_ladder_id_ = ladder;
    return true;
}

// Uses the same names, order and widths as load_dynamic_state; the two must change together.
bool iphysics_character::save_dynamic_state(archive_stream& ar) const {
    const uint8_t env_v = uint8_t(env()), old_v = uint8_t(old_env()), box_v = uint8_t(cur_box());
    const uint16_t ladder = ladder_id_for_save();
    const uint8_t mode = get_moving_mode();
    ::io(ar, "env", env_v);
    ::io(ar, "old_env", old_v);
    ::io(ar, "cur_box", box_v);
    ::io(ar, "ladder", ladder);
    ::io(ar, "moving_mode", mode);
    return !ar.failed();
}

// ---- the controller's callbacks ----------------------------------------------------------------

namespace {

// The capsule's shape user data: the character behind it and the owner it moves for.
class character_element final : public physics_element {
  public:
    // Holds the character as a plain pointer, so the shape's user data has to be cleared before
    // the character goes; drop_controller does this.
    character_element(px::rigid_actor* actor, physics_owner* owner, cnxph_character* c)
        : physics_element(actor, owner), c_(c) {}
    character_physics* character() const override { return c_; }

  private:
    cnxph_character* c_;
};

// Relies on the rule that a shape's user data is either null or a physics_element pointer.
// Anything else stored there would be misread by the callbacks.
physics_element* element_of(const px::shape* s) {
    return s ? static_cast<physics_element*>(s->user_data) : nullptr;
}

cnxph_character* character_of(const physics_element* e) {
    // Only characters put a character face on a shape, and they are all of the one class.
    return e ? static_cast<cnxph_character*>(e->character()) : nullptr;
}

px::shape* first_shape(px::rigid_actor* a) {
    px::shape* s = nullptr;
    return a && a->get_shapes(&s, 1) ? s : nullptr;
}

// Goes by way of the actor's first shape, so a controller without an actor, a shape or an element
// gives null.
cnxph_character* character_of(NxController* c) {
    return c ? character_of(element_of(first_shape(c->get_actor()))) : nullptr;
}

bool is_zero(const vec3f& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

} // namespace

class cnxph_character::callbacks final : public cct_callback {
  public:
    explicit callbacks(cnxph_character& c) : c_(c) {}

    // Reached when the controller goes before the character. drop_controller takes the callback
    // off first, so a controller the character gave up itself does not come back here.
    void on_controller_released() override {
        write_guard g(c_.lock_);
        c_.forget_controller();
    }

    // Decides under the scene's read lock what was hit and acts after it is let go. Linked bodies
    // go to the world's push, light loose ones get a force here, and the rest only update the
    // ground and the last touched object.
    void on_shape_hit(const cct_shape_hit& hit) override {
        px::scene* scene = hit.shape && hit.shape->actor() ? hit.shape->actor()->get_scene() : nullptr;
        px::rigid_dynamic* shove = nullptr;
        // A counted reference, so the element lives on after the scene lock that protected the
        // lookup is gone.
        ref_ptr<physics_element> linked;
        bool owned = false;
        {
            px::scene_read_lock g(scene);
            physics_element* u = element_of(hit.shape);
            // Static mesh parts answer the world's contact reports; the walk treats them as it
            // always has.
            if (!u || u->is_static_form()) return;
            c_.last_touched_.set_object(u);
            // Another character is remembered as touched but gives no ground normal or material
            // and is not pushed from here.
            if (u->character()) return;
            if (c_.contact_) c_.contact_->add_normal(hit.normal);
            physics_owner* o = u->owner();
            if (o) {
                c_.set_ground(c_.host_ ? c_.host_->owner_material_id(o) : int16_t(-1), hit.position,
                              hit.normal, nullptr);
                owned = true;
                if (u->has_live_link()) linked = ref_ptr<physics_element>(u);
            } else {
                const px::material* m = hit.shape->get_material(0);
                c_.set_ground(c_.host_ ? c_.host_->material_id(m) : int16_t(-1), hit.position, hit.normal, m);
                // A character that did not move last time shoves no ownerless body, so standing
                // against one does not make it creep.
                if (is_zero(c_.last_velocity_)) return;
                if (u->has_live_link()) {
                    linked = ref_ptr<physics_element>(u);
                } else {
                    px::rigid_dynamic* d = hit.shape->actor() ? hit.shape->actor()->as_dynamic() : nullptr;
                    // Light loose bodies are shoved along the walk; heavier ones are the world's to push.
                    if (d && !(d->body_flags() & px::body_kinematic) && d->mass() < 40.0f) shove = d;
                }
            }
        }
        // Outside the scene lock: the world's push takes its own.
        if (linked) {
            if (c_.world_)
                c_.world_->push_body(&c_, linked.get(), c_.last_velocity_,
                                     owned ? vec3f{0, 0, 0} : hit.position, hit.position, hit.normal);
            return;
        }
        if (!shove) return;
        const float k = hit.length * 10.0f;
        px::scene_write_lock g(scene);
        // The vertical part is dropped, so the shove neither lifts the body nor presses it into
        // the floor. A hit length of 0.05 gives a factor of 0.5 on the horizontal direction.
        shove->add_force_at({hit.direction.x * k, 0.0f, hit.direction.z * k},
                            {hit.position.x, hit.position.y, hit.position.z}, true);
    }

    // Either side may lack an element, because its allocation can fail in setup_controller; such a
    // touch is not reported.
    void on_controller_hit(NxController* own, NxController* other) override {
        if (!c_.host_) return;
        physics_element* a = element_of(first_shape(own ? own->get_actor() : nullptr));
        physics_element* b = element_of(first_shape(other ? other->get_actor() : nullptr));
        if (a && b) c_.host_->queue_touch(a->owner(), b->owner());
    }

    NxController* get_other_controller(px::shape* shape, px::rigid_actor*) override {
        cnxph_character* o = character_of(element_of(shape));
        return o ? o->controller_ : nullptr;
    }

    NxController* get_own_controller() override { return c_.controller_; }

    // The verdict asks whether the other capsule's group, the low five bits of its filter word, is
    // set in the mask: group 6 passes mask 0x40, group 8 does not. A controller set to ignore
    // starts from false, yet the host still has the last word when there is an owner.
    bool filter_pair(NxController* other, uint32_t mask) override {
        cnxph_character* o = character_of(other);
        if (!o) return false;
        bool verdict = false;
        if (other->get_interaction() != cct_interaction_ignore) {
            // character_of found the other's shape, so it has an actor and a first shape.
            px::shape* s = first_shape(other->get_actor());
            px::scene_read_lock g(other->get_actor()->get_scene());
            verdict = s && ((mask >> (s->simulation_filter().word0 & 0x1F)) & 1u);
        }
        if (c_.owner_ && c_.host_) return c_.host_->filter_character_pair(c_.owner_, o->owner_, verdict);
        return verdict;
    }

    void push_from_shape(px::shape* shape) override {
        // The force below is divided by the move time, so a missing or tiny step must leave here.
        if (c_.move_time_ < 1e-7f || !shape) return;
        px::rigid_actor* a = shape->actor();
        if (!a) return;
        px::rigid_dynamic* d = a->as_dynamic();
        if (!d) return;
        px::bounds3 b;
        float mass;
        {
            px::scene_read_lock g(a->get_scene());
            b = a->world_bounds();
            mass = d->mass();
        }
        // The SDK's bounds query inflates by 1.01.
        const float hx = (b.maximum.x - b.minimum.x) * 0.5f * 1.01f,
                    hz = (b.maximum.z - b.minimum.z) * 0.5f * 1.01f;
        // Horizontal vector from the character's feet to the middle of the body's bounds; height
        // plays no part in whether it is pushed.
        const float hxv = (b.maximum.x + b.minimum.x) * 0.5f - c_.position_.x;
        const float hzv = (b.maximum.z + b.minimum.z) * 0.5f - c_.position_.z;
        const float o = std::sqrt(hxv * hxv + hzv * hzv);
        // Out of reach, or so nearly centred on the character that the direction means nothing and
        // the division by o below would blow up.
        if (o > std::max(hx, hz) + c_.capsule_radius_ || o < 0.001f) return;
        const float mx = c_.move_request_.x, mz = c_.move_request_.z;
        const float m2 = mx * mx + mz * mz;
        if (m2 < std::numeric_limits<float>::min()) return;
        // Cosine of the angle between the requested move and the way to the body. At zero or
        // below, the character walks past or away and pushes nothing; the negated test also stops
        // a NaN.
        const float c = (mx * hxv + mz * hzv) / (std::sqrt(m2) * o);
        if (!(c > 0.0f)) return;
        // Scaling by mass gives light and heavy bodies the same acceleration. Head on (c = 1) with
        // mass 50 and a step of 0.02, k is 500, so a request of 0.1 along x gives a force of 50.
        const float k = c * mass * 0.2f / c_.move_time_;
        const px::vec3 at{c_.position_.x, c_.position_.y + 0.2f, c_.position_.z};
        // The read lock was given up in the block above; PhysX does not let a thread go from a
        // scene's read lock to its write lock.
        px::scene_write_lock g(a->get_scene());
        d->add_force_at({mx * k, 0.0f, mz * k}, at, true);
    }

    px::rigid_actor* create_actor(px::scene& scene, const px_actor_desc& desc, const char* name) override {
        c_.flags_.fetch_or(character_actor_exists, std::memory_order_acq_rel);
        return create_physx_actor(scene, desc, name);
    }

    void release_actor(px::rigid_actor** actor) override {
        write_guard g(c_.lock_);
        if (*actor) {
            // The caches are dropped before the actor is released, since controllers may have
            // gathered its shape as an obstacle. Only the main scene's actors concern this
            // manager.
            cct_manager* m = c_.world_ ? c_.world_->controllers() : nullptr;
            if (m && c_.world_->main_scene() && (*actor)->get_scene() == c_.world_->main_scene())
                m->invalidate_caches();
            (*actor)->release();
        }
        *actor = nullptr;
        c_.flags_.fetch_and(~character_actor_exists, std::memory_order_acq_rel);
    }

  private:
    cnxph_character& c_;
};

cct_callback* cnxph_character::controller_callbacks() const {
    return callbacks_;
}

// ---- the character -----------------------------------------------------------------------------

cnxph_character* cnxph_character::create(uint32_t kind, physics_owner* owner, cnx_world_base* world,
                                         const character_host* host) {
    cnxph_character* c = new (std::nothrow) cnxph_character(kind, owner, world, host);
    // A constructor cannot report failure, so the missing callback object is noticed here and the
    // half-made character is given up.
    if (c && !c->callbacks_) {
        delete c;
        return nullptr;
    }
    return c;
}

cnxph_character::cnxph_character(uint32_t kind, physics_owner* owner, cnx_world_base* world,
                                 const character_host* host)
    : owner_(owner), world_(world), host_(host) {
    state_ = uint16_t(kind & 0xF);
    callbacks_ = new (std::nothrow) callbacks(*this);
    write_guard g(lock_);
    set_ground(-1, {0, 0, 0}, {0, 1, 0}, nullptr);
    // Written after set_ground, so that -1 stands whatever that call records: no ground has been
    // met yet.
    ground_frame_ = -1;
    // Kinds other than 0 start in free movement; setup_controller builds the walking controller
    // only for kind 0 in mode 0.
    moving_mode_ = kind != 0 ? 1 : 0;
}

cnxph_character::~cnxph_character() {
    // The force fields live in the scene, so they go under the world's lock, as they do in
    // update_bone_force_fields.
    if (bone_fields_.made() && world_) {
        lock_guard<named_lock> hold(world_->lock());
        bone_fields_.remove();
    }
    // Must come before the callbacks are deleted: it detaches them from the controller, which may
    // outlive the character.
    drop_controller();
    delete callbacks_;
}

void cnxph_character::update_bone_force_fields() {
    const bone_field_host* fields_host = host_ ? host_->bone_fields() : nullptr;
    if (!fields_host && !bone_fields_.made()) return;
    // Fields are made and placed in the scene only while no step runs (the world's lock), and the
    // world's lock comes before the character's, as in a move.
    named_lock* world_lock = world_ ? &world_->lock() : nullptr;
    if (world_lock) world_lock->lock();
    {
        write_guard g(lock_);
        if (params && fields_host) {
            bone_field_frame f;
            f.enabled = world_ && world_->advanced_physics() != 0 && character_kind() != 4;
            // The fields want the capsule's centre. Without a controller it is worked out from the
            // stored feet, the same sum apply_pending uses.
            f.position = controller_ ? controller_->get_position()
                                     : position_ + vec3f{0, capsule_height_ * 0.5f + capsule_radius_, 0};
            const vec4f& lo = box_min(cur_box());
            const vec4f& hi = box_max(cur_box());
            const vec3f half{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
            // Half the box's diagonal plus 1: half extents of 0.3, 0.9 and 0.3 give about 1.99.
            f.view_radius = length(half) + 1.0f;
            f.speed = length(velocity_);
            bone_fields_.update(*params, f, *fields_host, owner_);
        } else {
            // Reached when the record or the host's fields are gone while fields still exist, so
            // they do not linger in the scene.
            bone_fields_.remove();
        }
        if (bone_fields_.made())
            flags_.fetch_or(character_force_fields_made, std::memory_order_acq_rel);
        else
            flags_.fetch_and(~character_force_fields_made, std::memory_order_acq_rel);
    }
    if (world_lock) world_lock->unlock();
}

// A queued activation counts as active, which lets deactivate_if_active cancel it before the
// controller exists.
bool cnxph_character::is_active() const {
    return controller_ != nullptr || (flags_.load(std::memory_order_acquire) & character_activation_queued);
}

void cnxph_character::request_activation() {
    // Set before the queue sees the character, because apply_pending clears the bit and may run as
    // soon as it is queued.
    flags_.fetch_or(character_activation_queued, std::memory_order_acq_rel);
    if (world_)
        world_->queue_activation(this);
    else
        apply_pending();
}

void cnxph_character::apply_pending() {
    write_guard g(lock_);
    uint32_t f = flags_.load(std::memory_order_acquire);
    // Nothing in this code clears the early-deactivation bit, so once it is set each later
    // activation ends here as well.
    if (f & character_deactivated_early) {
        flags_.fetch_and(~character_activation_queued, std::memory_order_acq_rel);
        return;
    }
    activate();
    // The owner may have moved since the request, so the position is asked for now. It follows
    // activate because there was no controller to place before it.
    if (host_) position_ = host_->owner_position(owner_);
    if (controller_) {
        vec3f centre = position_;
        // The height is the straight part between the round caps: radius 0.3 and height 1.2 put
        // the centre 0.9 above the feet.
        centre.y += capsule_radius_ + capsule_height_ * 0.5f;
        controller_->set_position(centre);
    }
    // Read again after the activation, which changes flag bits of its own. The loaded state has to
    // come after activate, since that selects box 0 and clears the ladder.
    f = flags_.load(std::memory_order_acquire);
    if (f & character_pending_state) {
        apply_state(f & 0xF, (f >> 4) & 0xF, (f >> 8) & 0xF, pending_ladder_id_, (f >> 12) & 0xF);
        flags_.fetch_and(~character_pending_state, std::memory_order_acq_rel);
    }
    if (flags_.load(std::memory_order_acquire) & character_interaction_pending) {
        if (controller_) controller_->set_interaction(cct_interaction_ignore);
        flags_.fetch_and(~character_interaction_pending, std::memory_order_acq_rel);
    }
    flags_.fetch_and(~character_activation_queued, std::memory_order_acq_rel);
}

void cnxph_character::apply_state(uint32_t env_v, uint32_t old_v, uint32_t box, uint16_t ladder_id,
                                  uint32_t mode) {
    if (env_v != env()) {
        set_nibble(8, env_v);
        // Landing by way of a loaded state starts the air time afresh; when the environment does
        // not change, the time runs on.
        if (env_v == character_env_ground) air_time_ = 0.0f;
    }
    set_nibble(12, old_v);
    select_box(box);
    ladder_ = host_ && ladder_id != 0xFFFF ? host_->entity_by_id(ladder_id) : nullptr;
    // Ground, contact and touched object are not part of the saved state, so what they held before
    // would belong to another place.
    set_ground(-1, {0, 0, 0}, {0, 1, 0}, nullptr);
    ground_frame_ = -1;
    last_touched_.reset();
    if (contact_) contact_->reset();
    if (controller_) {
        moving_mode_ = uint8_t(mode);
        controller_->set_move_mode(character_kind() != 0 || mode != 0 ? cct_move_free : cct_move_walk);
    }
}

void cnxph_character::activate() {
    setup_controller();
    select_box(0);
    // The actor exists only if setup_controller succeeded; a mass of zero or less leaves the
    // controller's own mass in place.
    if (px::rigid_dynamic* a = get_controller_actor()) {
        if (params && params->mass > 0.0f) {
            px::scene_write_lock g(a->get_scene());
            px::set_mass_and_update_inertia(*a, params->mass);
        }
    }
    ladder_ = nullptr;
}

bool cnxph_character::setup_controller() {
    // Calling twice is harmless: an existing controller is kept with its size and settings.
    if (controller_) return true;
    cct_manager* m = world_ ? world_->controllers() : nullptr;
    px::scene* scene = world_ ? world_->main_scene() : nullptr;
    if (!m || !scene) return false;
    const uint32_t kind = character_kind();
    // Sized from box 0 whatever box is current; activate then selects box 0 to match. The fallback
    // values are half extents, so they mean a box of 0.6 x 1.8 x 0.6.
    const vec3f size = params ? params->box_size[0] : vec3f{0.3f, 0.9f, 0.3f};
    capsule_radius_ = capsule_radius_for_box(size);
    capsule_height_ = capsule_height_for_box(size);
    const bool walking = kind == 0 && moving_mode_ == 0;
    cct_desc d;
    d.up_axis = 1;
    d.contact_offset = contact_offset;
    // Only a walking controller climbs steps; in free movement the offset is zero.
    d.step_offset = walking ? walking_step : 0.0f;
    // Kind 5 passes through other characters, kind 0 asks filter_pair about each pair, and the
    // rest collide.
    d.interaction = kind == 5   ? cct_interaction_ignore
                    : kind == 0 ? cct_interaction_filter
                                : cct_interaction_collide;
    d.move_mode = walking ? cct_move_walk : cct_move_free;
    d.radius = capsule_radius_;
    d.height = capsule_height_;
    d.position = position_;
    d.position.y += capsule_radius_ + capsule_height_ * 0.5f;
    d.callback = callbacks_;
    d.user_data = this;
    // A controller that could not be made leaves the character without one (group 4), never a
    // null controller in use.
    controller_ = m->create_controller(scene, d, walking);
    if (!controller_) return false;
    // Only kind 0 has a contact record, and its allocation may fail, so users of contact_ test it
    // for null.
    if (kind == 0) {
        contact_ = new (std::nothrow) ground_contact();
    }
    if (px::rigid_dynamic* a = get_controller_actor()) a->user_data = nullptr;
    if (px::shape* s = get_shape()) {
        // The shape keeps a plain pointer and element_ owns the object, so the two have to be set
        // and cleared together. If the allocation fails the user data is null and the shape reads
        // as nobody's.
        element_ = ref_ptr<physics_element>(new (std::nothrow)
                                                character_element(get_controller_actor(), owner_, this));
        s->user_data = element_.get();
        px::scene_write_lock g(scene);
        set_shape_group(*s, kind == 4 ? 11 : kind == 5 ? 8 : 6);
        // Read after the group is set, so the group travels with the rest of the word into both
        // filters. Only bits 5 to 9 are replaced here, with 3 for kinds other than 0 and 2 for
        // kind 0.
        px::filter_data fd = s->simulation_filter();
        fd.word0 = (fd.word0 & ~0x3E0u) | (kind != 0 ? 0x60u : 0x40u);
        s->set_simulation_filter(fd);
        s->set_query_filter(fd);
        if (px::material* m = world_->shape_default_material()) s->set_materials(&m, 1);
        flags_.fetch_or(character_actor_exists, std::memory_order_acq_rel);
    }
    // A new controller starts at rest; a speed left from before a deactivation would otherwise
    // show up as movement or a fall.
    last_velocity_ = velocity_ = {0, 0, 0};
    move_time_ = fall_speed_ = 0.0f;
    return true;
}

// Unlike drop_controller, leaves the shape and controller alone and only lets go of the
// character's own side. The caller holds the writer lock.
void cnxph_character::forget_controller() {
    // The controller's actor is released with it; nothing of it may be touched any more.
    element_ = nullptr;
    delete contact_;
    contact_ = nullptr;
    controller_ = nullptr;
    flags_.fetch_and(~character_actor_exists, std::memory_order_acq_rel);
}

void cnxph_character::drop_controller() {
    if (!controller_) {
        // Nothing to drop yet, so the character is marked and apply_pending turns the queued
        // activation away.
        flags_.fetch_or(character_deactivated_early, std::memory_order_acq_rel);
        return;
    }
    // The actor stays in the scene for a while, so the shape must stop pointing at the element
    // before the element is let go.
    if (px::shape* s = get_shape()) s->user_data = nullptr;
    element_ = nullptr;
    delete contact_;
    contact_ = nullptr;
    // The controller lives on until the next flush, possibly longer than this character.
    controller_->set_callback(nullptr);
    if (cct_manager* m = world_ ? world_->controllers() : nullptr) m->release_controller(controller_);
    controller_ = nullptr;
    // Cleared here because, with the callback detached, release_actor will not reach this
    // character to do it.
    flags_.fetch_and(~character_actor_exists, std::memory_order_acq_rel);
}

void cnxph_character::deactivate() {
    write_guard g(lock_);
    drop_controller();
    if (env() != character_env_ground) {
        set_nibble(8, character_env_ground);
        air_time_ = 0.0f;
    }
}

void cnxph_character::select_box(uint32_t box) {
    // The index goes straight into the record's array of three boxes.
    if (box > 2) box = 0;
    // Without a controller only the number and the capsule's size change. A box chosen this way
    // gives way to box 0 at activation, unless a loaded state names another.
    if (!controller_ || !params) {
        set_nibble(4, box);
        if (params) {
            capsule_radius_ = capsule_radius_for_box(params->box_size[box]);
            capsule_height_ = capsule_height_for_box(params->box_size[box]);
        }
        return;
    }
    // The feet stay where they are: the centre moves by half the change of height.
    const float raise =
        ((box_max(box).y - box_min(box).y) - (box_max(cur_box()).y - box_min(cur_box()).y)) * 0.5f;
    // Only now may the current box change: raise was measured against the old one. Going from a
    // box 1.8 high to one of 1.2 lowers the centre by 0.3.
    set_nibble(4, box);
    capsule_height_ = capsule_height_for_box(params->box_size[box]);
    capsule_radius_ = capsule_radius_for_box(params->box_size[box]);
    vec3f centre = controller_->get_position();
    centre.y += raise;
    set_controller_position(centre);
    controller_->set_height(capsule_height_);
    controller_->set_radius(capsule_radius_);
    // What the controller gathered around the old capsule does not fit the new size.
    controller_->invalidate_cache();
}

bool cnxph_character::load_dynamic_state(archive_stream& ar) {
    write_guard g(lock_);
    // The base part takes no lock of its own, so the guard here is the only one; the lock is not
    // re-entrant.
    return iphysics_character::load_dynamic_state(ar);
}

bool cnxph_character::save_dynamic_state(archive_stream& ar) const {
    read_guard g(lock_);
    return iphysics_character::save_dynamic_state(ar);
}

// Called from save_dynamic_state with the read lock held, so it must not lock again: a writer
// arriving in between would hang both.
uint16_t cnxph_character::ladder_id_for_save() const {
    return ladder_ && host_ ? host_->entity_id(ladder_) : 0xFFFF;
}

void cnxph_character::set_feet_position(const vec3f& p) {
    write_guard g(lock_);
    // Stored even without a controller; setup_controller builds the capsule from this position.
    position_ = p;
    if (controller_) {
        vec3f centre = p;
        centre.y += capsule_radius_ + capsule_height_ * 0.5f;
        controller_->set_position(centre);
    }
}

vec3f cnxph_character::get_feet_position() const {
    vec3f placed;
    if (pending_placement(placed)) return placed;
    return controller_feet();
}

// Takes the read lock, so code already holding the writer lock must use position_ directly.
vec3f cnxph_character::controller_feet() const {
    read_guard g(lock_);
    return position_;
}

void cnxph_character::set_moving_mode(uint8_t mode) {
    write_guard g(lock_);
    // Remembered without a controller too, since setup_controller reads it to choose between
    // walking and free movement.
    moving_mode_ = mode;
    if (controller_)
        controller_->set_move_mode(mode != 0 || character_kind() != 0 ? cct_move_free : cct_move_walk);
}

void cnxph_character::set_collide_with_characters(bool on) {
    write_guard g(lock_);
    if (controller_)
        controller_->set_interaction(on ? cct_interaction_collide : cct_interaction_ignore);
    else
        flags_.fetch_or(character_interaction_pending, std::memory_order_acq_rel);
}

bool cnxph_character::collides_with_characters() const {
    read_guard g(lock_);
    if (controller_) return controller_->get_interaction() == cct_interaction_collide;
    const uint32_t f = flags_.load(std::memory_order_acquire);
    return (f & character_activation_queued) &&
           !(f & (character_deactivated_early | character_interaction_pending));
}

px::shape* cnxph_character::get_shape() const {
    px::rigid_dynamic* a = get_controller_actor();
    px::shape* s = nullptr;
    return a && a->get_shapes(&s, 1) ? s : nullptr;
}

void cnxph_character::set_collision_group(uint32_t group) {
    write_guard g(lock_);
    px::shape* s = get_shape();
    // A group asked for without a controller is not kept; the next setup_controller picks the
    // group by kind.
    if (!s) return;
    px::scene_write_lock w(get_controller_actor()->get_scene());
    set_shape_group(*s, group);
}

void cnxph_character::swap_owner_group(cphysics_shell* shell, uint8_t from, uint8_t to) {
    write_guard g(lock_);
    // The check on the old group makes a repeated swap harmless and leaves a shell that something
    // else has regrouped as it is.
    if (shell && shell->filter_group() == from) shell->set_filter_group(to);
}

uint32_t cnxph_character::get_collision_group() const {
    read_guard g(lock_);
    px::shape* s = get_shape();
    if (!s) return character_group_none;
    px::scene_read_lock r(get_controller_actor()->get_scene());
    // The group is the low five bits; the bits above them carry the field setup_controller writes.
    return s->simulation_filter().word0 & 0x1F;
}
