#include "physics/u_character/physics_character.h"

#include <new>

#include "core/archive/archive_io.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/physics_world.h"
#include "physics/world/shape_desc.h"

namespace {

constexpr float contact_offset = 0.025f;
constexpr float walking_step = 0.5f;
constexpr uint32_t walking_groups = 0xC43;

bool known_env(uint32_t e) {
    return e == character_env_ground || e == character_env_falling || e == character_env_jumping ||
           e == character_env_ladder;
}

} // namespace

// ---- the lock ----------------------------------------------------------------------------------

void character_lock::lock_write() {
    spin_lock_take(writer_);
    spin_wait_while_held(readers_);
}

void character_lock::lock_read() const {
    for (;;) {
        readers_.fetch_add(1, std::memory_order_acquire);
        if (writer_.load(std::memory_order_acquire) == 0) return;
        readers_.fetch_sub(1, std::memory_order_release);
        spin_wait_while_held(writer_);
    }
}

// ---- the interface's own part ------------------------------------------------------------------

void iphysics_character::refresh_boxes() {
    if (!params) return;
    for (int i = 0; i < 3; ++i) {
        const vec3f c = params->box_center[i], s = params->box_size[i];
        boxes_[i][0] = {c.x - s.x, c.y - s.y, c.z - s.z, 0.0f};
        boxes_[i][1] = {c.x + s.x, c.y + s.y, c.z + s.z, 0.0f};
    }
}

bool iphysics_character::load_dynamic_state(archive_stream& ar) {
    uint8_t env = 0, old_env = 0, box = 0, mode = 0;
    uint16_t ladder = 0xFFFF;
    ::io(ar, "env", env);
    ::io(ar, "old_env", old_env);
    ::io(ar, "cur_box", box);
    ::io(ar, "ladder", ladder);
    ::io(ar, "moving_mode", mode);
    if (ar.failed()) return false;
    // A stored state is outside input: values the character cannot be in load as the ground state.
    if (!known_env(env)) env = character_env_ground;
    if (!known_env(old_env)) old_env = character_env_ground;
    if (box > 2) box = 0;
    uint32_t f = flags_.load(std::memory_order_acquire) & ~0xFFFFu;
    f |= uint32_t(env) | uint32_t(old_env) << 4 | uint32_t(box) << 8 | uint32_t(mode & 0xF) << 12;
    flags_.store(f | character_pending_state, std::memory_order_release);
    pending_ladder_id_ = ladder;
    return true;
}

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

void iphysics_character::move_via_locked(cnx_world_base* world, const vec3f& a, const vec3f& b, float dt) {
    if (!world) {
        move_via(a, b, dt);
        return;
    }
    lock_guard<named_lock> hold(world->lock());
    move_via(a, b, dt);
}

// ---- the controller's callbacks ----------------------------------------------------------------

class cnxph_character::callbacks final : public cct_callback {
  public:
    explicit callbacks(cnxph_character& c) : c_(c) {}
    void on_shape_hit(const cct_shape_hit&) override {}
    void on_controller_hit(NxController*, NxController*) override {}
    NxController* get_other_controller(px::shape*, px::rigid_actor* actor) override {
        cct_manager* m = c_.world_ ? c_.world_->controllers() : nullptr;
        if (!m || !actor) return nullptr;
        NxController* const* list = m->controller_list();
        for (uint32_t i = 0; i < m->controller_count(); ++i)
            if (list[i]->get_actor() == actor) return list[i];
        return nullptr;
    }
    NxController* get_own_controller() override { return c_.controller_; }
    bool filter_pair(NxController*, uint32_t) override { return true; }
    void push_from_shape(px::shape*) override {}
    px::rigid_actor* create_actor(px::scene& scene, const px_actor_desc& desc, const char* name) override {
        return create_physx_actor(scene, desc, name);
    }
    void release_actor(px::rigid_actor** actor) override {
        if (*actor) (*actor)->release();
        *actor = nullptr;
    }

  private:
    cnxph_character& c_;
};

// ---- the character -----------------------------------------------------------------------------

cnxph_character* cnxph_character::create(uint32_t kind, physics_owner* owner, cnx_world_base* world,
                                         const character_host* host) {
    cnxph_character* c = new (std::nothrow) cnxph_character(kind, owner, world, host);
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
    moving_mode_ = kind != 0 ? 1 : 0;
}

cnxph_character::~cnxph_character() {
    drop_controller();
    delete callbacks_;
}

bool cnxph_character::is_active() const {
    return controller_ != nullptr || (flags_.load(std::memory_order_acquire) & character_activation_queued);
}

void cnxph_character::request_activation() {
    flags_.fetch_or(character_activation_queued, std::memory_order_acq_rel);
    if (world_)
        world_->queue_activation(this);
    else
        apply_pending();
}

void cnxph_character::apply_pending() {
    write_guard g(lock_);
    uint32_t f = flags_.load(std::memory_order_acquire);
    if (f & character_deactivated_early) {
        flags_.fetch_and(~character_activation_queued, std::memory_order_acq_rel);
        return;
    }
    activate();
    if (host_) position_ = host_->owner_position(owner_);
    if (controller_) {
        vec3f centre = position_;
        centre.y += capsule_radius_ + capsule_height_ * 0.5f;
        controller_->set_position(centre);
    }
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
        if (env_v == character_env_ground) air_time_ = 0.0f;
    }
    set_nibble(12, old_v);
    select_box(box);
    ladder_ = host_ && ladder_id != 0xFFFF ? host_->entity_by_id(ladder_id) : nullptr;
    if (controller_) {
        moving_mode_ = uint8_t(mode);
        controller_->set_move_mode(character_kind() != 0 || mode != 0 ? cct_move_free : cct_move_walk);
    }
}

void cnxph_character::activate() {
    setup_controller();
    select_box(0);
    if (px::rigid_dynamic* a = get_controller_actor()) {
        if (params && params->mass > 0.0f) {
            px::scene_write_lock g(a->get_scene());
            px::set_mass_and_update_inertia(*a, params->mass);
        }
    }
    ladder_ = nullptr;
}

bool cnxph_character::setup_controller() {
    if (controller_) return true;
    cct_manager* m = world_ ? world_->controllers() : nullptr;
    px::scene* scene = world_ ? world_->main_scene() : nullptr;
    if (!m || !scene) return false;
    const uint32_t kind = character_kind();
    const vec3f size = params ? params->box_size[0] : vec3f{0.3f, 0.9f, 0.3f};
    capsule_radius_ = capsule_radius_for_box(size);
    capsule_height_ = capsule_height_for_box(size);
    const bool walking = kind == 0 && moving_mode_ == 0;
    cct_desc d;
    d.up_axis = 1;
    d.contact_offset = contact_offset;
    d.step_offset = walking ? walking_step : 0.0f;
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
    if (px::shape* s = get_shape()) {
        px::scene_write_lock g(scene);
        set_shape_group(*s, kind == 4 ? 11 : kind == 5 ? 8 : 6);
        flags_.fetch_or(character_actor_exists, std::memory_order_acq_rel);
    }
    return true;
}

void cnxph_character::drop_controller() {
    if (!controller_) {
        flags_.fetch_or(character_deactivated_early, std::memory_order_acq_rel);
        return;
    }
    if (px::shape* s = get_shape()) s->user_data = nullptr;
    // The controller lives on until the next flush, possibly longer than this character.
    controller_->set_callback(nullptr);
    if (cct_manager* m = world_ ? world_->controllers() : nullptr) m->release_controller(controller_);
    controller_ = nullptr;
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
    if (box > 2) box = 0;
    set_nibble(4, box);
    if (!params) return;
    capsule_radius_ = capsule_radius_for_box(params->box_size[box]);
    capsule_height_ = capsule_height_for_box(params->box_size[box]);
    if (controller_) {
        controller_->set_radius(capsule_radius_);
        controller_->set_height(capsule_height_);
    }
}

bool cnxph_character::load_dynamic_state(archive_stream& ar) {
    write_guard g(lock_);
    return iphysics_character::load_dynamic_state(ar);
}

bool cnxph_character::save_dynamic_state(archive_stream& ar) const {
    read_guard g(lock_);
    return iphysics_character::save_dynamic_state(ar);
}

uint16_t cnxph_character::ladder_id_for_save() const {
    return ladder_ && host_ ? host_->entity_id(ladder_) : 0xFFFF;
}

void cnxph_character::set_feet_position(const vec3f& p) {
    write_guard g(lock_);
    position_ = p;
    if (controller_) {
        vec3f centre = p;
        centre.y += capsule_radius_ + capsule_height_ * 0.5f;
        controller_->set_position(centre);
    }
}

vec3f cnxph_character::get_feet_position() const {
    read_guard g(lock_);
    return position_;
}

void cnxph_character::set_moving_mode(uint8_t mode) {
    write_guard g(lock_);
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
    if (!s) return;
    px::scene_write_lock w(get_controller_actor()->get_scene());
    set_shape_group(*s, group);
}

uint32_t cnxph_character::get_collision_group() const {
    read_guard g(lock_);
    px::shape* s = get_shape();
    if (!s) return character_group_none;
    px::scene_read_lock r(get_controller_actor()->get_scene());
    return s->simulation_filter().word0 & 0x1F;
}

void cnxph_character::move_via(const vec3f& a, const vec3f& b, float dt) {
    write_guard g(lock_);
    (void)a;
    const vec3f before = position_;
    if (!controller_) {
        position_ = b;
    } else {
        const vec3f up{0, 1, 0};
        uint32_t flags = 0;
        controller_->move(b - position_, walking_groups, 1e-6f, flags, 1.0f, &up);
        position_ = controller_->get_position();
        position_.y -= capsule_radius_ + capsule_height_ * 0.5f;
    }
    if (dt > 0.0f) last_velocity_ = (position_ - before) * (1.0f / dt);
}
