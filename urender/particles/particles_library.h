// particles_library: the named effects, systems and modifiers of the particle system, as the render
// front end holds them. Until the library is read there is none, and every lookup finds nothing.
//
// Descriptors live as long as the library; visuals keep plain pointers to them. System instances
// are the library's records, made and taken back through it; the simulation writes their particles
// and box under the instance's spin word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class archive_stream;
class shader_instance;

// A modifier of the library (wind, attraction, colour over time); the library owns it.
class particle_modifier {
  public:
    virtual const str_shared& name() const = 0;

  protected:
    ~particle_modifier() = default;
};

// The values a script hands to a modifier it adds, read by the modifier itself.
struct particle_modifier_params {
    vec4f first{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f second{0.0f, 0.0f, 0.0f, 0.0f};
};

// Effect flag word bits read outside the simulation (velocity scale 0-1, PhysX 2-3, PhysX type
// 4-6, sort 7-9, alignment 10-12, then one bit each).
constexpr uint32_t particle_system_physics = 1u << 2;
constexpr uint32_t particle_system_physics_anim = 1u << 3;
constexpr uint32_t particle_system_preset_shift = 4;
constexpr uint32_t particle_system_sort_shift = 7;
constexpr uint32_t particle_system_align_shift = 10;
constexpr uint32_t particle_system_still_rot_local = 1u << 13;
constexpr uint32_t particle_system_parent_color = 1u << 14;
constexpr uint32_t particle_system_reported = 1u << 15; // forced bounds: the box is known up front
constexpr uint32_t particle_system_force_aabb = particle_system_reported;
constexpr uint32_t particle_system_uv_flip_u = 1u << 16;
constexpr uint32_t particle_system_uv_flip_v = 1u << 17;
constexpr uint32_t particle_system_adjust_by_aspect = 1u << 18;

// Sprite flag bits of an effect.
constexpr uint8_t particle_sprite_framed = 1u << 0;
constexpr uint8_t particle_sprite_animated = 1u << 1;
constexpr uint8_t particle_sprite_random_frame = 1u << 2;
constexpr uint8_t particle_sprite_random_playback = 1u << 3;
constexpr uint8_t particle_sprite_random_start_frame = 1u << 4;

class particle_action;
class particle_action_list;
struct particle_system_desc;
struct particle_effect_desc;
class particle_modifier_record;
struct color_anim;

// What the library asks of the render front end and the game while it loads.
class particle_library_services {
  public:
    // The binding of a shader and a texture, one reference for the caller; null when none.
    virtual shader_instance* particle_shading(const char* shader, const char* texture) = 0;
    virtual const color_anim* particle_color_anim(const str_shared& name) = 0;

  protected:
    ~particle_library_services() = default;
};

// What the three kinds of library record share: the name, type queries in place of run-time type
// information, and the keyed reading and writing of the body. Records never change once loaded.
class particle_library_record {
  public:
    str_shared name;

    virtual particle_action_list* as_action_list() { return nullptr; }
    virtual particle_system_desc* as_effect() { return nullptr; }
    virtual particle_modifier_record* as_modifier() { return nullptr; }
    virtual particle_effect_desc* as_system() { return nullptr; }
    virtual ~particle_library_record() = default;
    virtual void save_own(archive_stream& ar) const { (void)ar; }
    virtual bool load_own(archive_stream& ar) {
        (void)ar;
        return false;
    }
    virtual void save(archive_stream& ar) const { save_own(ar); }
    virtual bool load(archive_stream& ar) { return load_own(ar); }
};

// The most actions a list keeps; later ones are dropped at load.
constexpr uint32_t particle_list_max_actions = 128;
// Domain offsets in a record are 16 bits from the buffer start, so a buffer stays below this.
constexpr uint32_t particle_list_max_bytes = 65535;

// A list of actions compiled into one packed buffer: records back to back (u8 type, u8 flags,
// u16 size, the type's data and domains), ended by a u32 0, the whole rounded up to 16 bytes.
// The editor list holds action objects only for writing (tools); at run time it is empty.
class particle_action_list : public particle_library_record {
  public:
    particle_action_list() = default;
    particle_action_list(const particle_action_list&) = delete;
    particle_action_list& operator=(const particle_action_list&) = delete;
    ~particle_action_list() override;

    particle_action_list* as_action_list() override { return this; }
    // Own keys, then "action_count" and the actions, then the compiled buffer.
    bool load(archive_stream& ar) override;
    void save(archive_stream& ar) const override {
        save_own(ar);
        save_actions(ar);
    }
    // "action_count" and the editor list's actions.
    void save_actions(archive_stream& ar) const;
    // Compiles the actions in order into a new buffer (the objects stay the caller's); a list
    // that would pass 64 KB stops before the action that would pass it, with a line.
    bool compile(particle_action* const* actions, uint32_t count);
    // Takes over an action object for the editor list (saved by `save`); false without memory.
    bool add_editor_action(particle_action* a);
    uint32_t editor_actions() const { return editor_ ? editor_->size() : 0u; }

    const uint8_t* buffer() const { return buffer_; }
    uint32_t buffer_size() const { return buffer_size_; }

  private:
    void free_buffer();
    uint8_t* buffer_ = nullptr;
    uint32_t buffer_size_ = 0;
    u_vector<particle_action*>* editor_ = nullptr;
};

// The effect record: one emitter, its capacity, lives, sprite sheet and shading, and its actions.
struct particle_system_desc : particle_action_list {
    uint32_t flags = 0;
    uint32_t time_limit = 0; // ms; 0: runs until stopped
    uint32_t max_particles = 1;
    float initial_radius = 0.001f;
    uint32_t emission_count = 0;
    vec4f forced_min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
    vec4f forced_max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
    str_shared shader_name;
    str_shared texture_name;
    vec2f frame_size{0.125f, 0.5f};
    float frame_speed = 24.0f;
    uint16_t frame_count = 16;
    uint8_t sprite_flags = 0;
    uint8_t frame_columns_p2 = 3;       // 2^n frames per row
    u_vector<uint16_t> frames;          // high byte row, low byte column
    uint32_t particle_life_time = 1000; // ms
    float particle_max_size = 0.0f;
    float color_scale = 1.0f;
    uint32_t warmup_time = 0; // ms
    float shader_param = 0.0f;
    vec3f velocity_scale{0.0f, 0.0f, 0.0f};
    ang2f still_rotation{0.0f, 0.0f};
    vec3f motion_factor{1.0f, 1.0f, 1.0f};
    str_shared rate_anim_name;
    const color_anim* rate_anim = nullptr; // looked up by the library once loaded
    // The shading request may fail: `shader_resolved` goes to true either way, with `shader` null
    // on failure, so nobody waits on a shader that never comes.
    std::atomic<shader_instance*> shader{nullptr};
    std::atomic<bool> shader_resolved{false};

    ~particle_system_desc() override;
    particle_system_desc* as_effect() override { return this; }
    // Versions 1 to 5 read; writes version 5.
    bool load_own(archive_stream& ar) override;
    void save_own(archive_stream& ar) const override { save_version(ar, 5); }
    // The keys of an older version, for tools that write fixtures of them.
    void save_version(archive_stream& ar, uint16_t version) const;
    // Asks for the binding of shader and texture (empty names bind none) and holds it; the shader
    // counts as resolved afterwards either way. True when a binding was made.
    bool bind_shading(particle_library_services* services);
};

// Effect item flag bits.
constexpr uint32_t particle_item_enabled = 1u << 0;
constexpr uint32_t particle_item_let_die = 1u << 1;
constexpr uint32_t particle_item_owner_root = 1u << 2;
constexpr uint32_t particle_item_root_playing = 1u << 3;
constexpr uint32_t particle_item_root_birth = 1u << 4;
constexpr uint32_t particle_item_root_death = 1u << 5;
constexpr uint32_t particle_item_loaded = 1u << 6;

struct particle_effect_item_desc {
    uint32_t flags = particle_item_enabled | particle_item_let_die;
    str_shared system;
    str_shared on_playing;
    str_shared on_birth;
    str_shared on_death;
    uint32_t timetable_1 = 0; // start, ms after the effect's start
    uint32_t timetable_2 = 0; // stop
    uint32_t freeze_time_1 = 0;
    uint32_t freeze_time_2 = 0;
    float probability = 1.0f;

    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
};

// System flag bits.
constexpr uint32_t particle_effect_physx = 1u << 1;
constexpr uint32_t particle_effect_save = 1u << 2;

// The system record: effects played together by their timetables, with child effects.
struct particle_effect_desc : particle_library_record {
    uint32_t duration = 0; // ms; 0: looped until stopped
    uint32_t flags = 0;
    u_vector<particle_effect_item_desc> items;
    str_shared alternative_name;
    // The alternative once looked up (an empty name resolves to none).
    std::atomic<const particle_effect_desc*> alternative{nullptr};
    std::atomic<bool> alternative_resolved{false};

    particle_effect_desc* as_system() override { return this; }
    bool load_own(archive_stream& ar) override;
    void save_own(archive_stream& ar) const override;
};

// A modifier record: an action list with no keys of its own, run after an effect's own actions.
class particle_modifier_record final : public particle_action_list, public particle_modifier {
  public:
    const str_shared& name() const override { return particle_library_record::name; }
    particle_modifier_record* as_modifier() override { return this; }
};

// Particle record: 96 bytes, the first 64 uploaded for drawing. Fractions, angles, offsets and
// colours are packed so that an instance's particles copy as one block every tick.
struct particle_record {
    vec3f position;
    float size_x;
    vec3f velocity;
    float size_y;
    uint16_t previous_size[2]; // fractions of the effect's particle max size
    uint16_t frame_position;
    uint16_t previous_frame_position;
    uint16_t rotation;
    uint16_t last_rotation_step;
    uint16_t flags; // bits 0-7: base frame; bits 8-9: life state
    uint8_t factor;
    uint8_t pad0;
    uint16_t previous_offset[3];
    uint16_t age;
    uint32_t color;
    uint32_t previous_color;
    vec3f birth_velocity;
    uint16_t life_time; // ticks
    uint16_t rotation_velocity;
    float birth_size_x;
    float birth_size_y;
    uint32_t base_color;
    uint16_t id; // bits 0-13; 0x3FFF for none
    uint8_t birth_factor;
    uint8_t tick_flags; // bits 0-3: written this tick (colour, size, velocity, factor); bit 4: reversed
};
static_assert(sizeof(particle_record) == 96, "particle records are 96 bytes");
static_assert(offsetof(particle_record, flags) == 44 && offsetof(particle_record, id) == 92,
              "the physics side reads the life state and the id in place");

// RGBA8: red in the low byte; each channel x 255, clamped, truncated.
uint32_t particle_pack_color(const vec4f& c);
vec4f particle_unpack_color(uint32_t c);
// The life time in ticks of 33 ms: (ms + 32) / 33, at most 65535.
uint16_t particle_life_ticks(uint32_t ms);

enum particle_event : uint16_t {
    particle_new = 0,
    particle_birth_done = 1,
    particle_died = 2,
    particle_death_done = 3
};
inline uint16_t particle_event_state(const particle_record& p) {
    return uint16_t((p.flags >> 8) & 3u);
}
inline void set_particle_event_state(particle_record& p, uint16_t s) {
    p.flags = uint16_t((p.flags & ~0x300u) | ((s & 3u) << 8));
}
inline uint16_t particle_id(const particle_record& p) {
    return uint16_t(p.id & 0x3FFFu);
}
constexpr uint16_t particle_no_id = 0x3FFF;

struct particle_system_instance {
    const particle_system_desc* desc = nullptr;
    particle_record* particles[2] = {nullptr, nullptr};
    uint32_t current = 0;
    uint32_t max_particles = 0;
    uint32_t count = 0;
    matrix_43T emitter = matrix_43T::identity();
    matrix_43T attachment_transform = matrix_43T::identity();
    void* attachment_object = nullptr;
    uint32_t attachment_value = 0;
    uint32_t state = 0;
    uint32_t emission_count = 0;
    uint32_t start_time = 0;
    uint32_t previous_time = 0;
    vec4f colour{1.0f, 1.0f, 1.0f, 1.0f};
    vec3f velocity{0.0f, 0.0f, 0.0f};
    vec3f scale{1.0f, 1.0f, 1.0f};
    // Flags the owners change on their threads while the step and its jobs read them.
    std::atomic<uint8_t> stop_request{0}; // stopping: no new particles, ends once they are gone
    uint8_t skip_events = 0;              // set: particles expire by themselves (no owner events)
    uint8_t start_flag = 0;               // set: simulated even out of view
    std::atomic<uint8_t> active{0};       // playing: takes part in steps
    std::atomic<uint8_t> freeze{0};       // paused: time runs, nothing moves
    std::atomic<uint8_t> release_requested{0};
    std::atomic<uint8_t> due{0}; // the current step ticks it
    uint8_t clock_flag = 0;
    vec4f box_min{1.0f, 1.0f, 1.0f, 0.0f};
    vec4f box_max{-1.0f, -1.0f, -1.0f, 0.0f};
    uint16_t steps_l = 0; // ticks simulated since the start
    uint16_t steps_f = 1; // ticks the next tick covers
    uint32_t count_bound = 0;
    uint32_t warmup_left = 0; // ms; while above 0 the instance ticks out of view too
    float paused_time = 0.0f; // ms spent paused since the start
    // An attached modifier's compiled actions and placement, run after the effect's own.
    const uint8_t* modifier_buffer = nullptr;
    uint32_t modifier_size = 0;
    matrix_43T modifier_matrix = matrix_43T::identity();
    uint16_t next_particle_id = 0;
    uint16_t last_random_frame = 0xFFFF;
    uint32_t random_state = 0;
    float emission_remainder = 0.0f;
    spin_lock lock;

    particle_record* current_particles() const { return particles[current & 1u]; }
};

class particles_library {
  public:
    // The modifier of that name, or null when the library has none.
    virtual const particle_modifier* find_modifier(const str_shared& name) const = 0;
    // Whether the library has the effect, and its flags (4: plays wherever the camera looks).
    virtual bool find_effect(const str_shared& name, uint32_t& flags) const {
        (void)name, (void)flags;
        return false;
    }
    // Whether a sphere lies in the view the library culls against.
    virtual bool in_cull_view(const vec3f& centre, float radius) const {
        (void)centre, (void)radius;
        return true;
    }
    // The library's two clocks (milliseconds); an instance's clock flag picks the first.
    virtual uint32_t first_clock() const { return 0; }
    virtual uint32_t second_clock() const { return 0; }
    virtual const particle_system_desc* system_desc(const str_shared& name) const {
        (void)name;
        return nullptr;
    }
    virtual const particle_effect_desc* effect_desc(const str_shared& name) const {
        (void)name;
        return nullptr;
    }
    // The descriptor's alternative, looked up once and remembered in it.
    const particle_effect_desc* alternative(const particle_effect_desc& d) const;
    // A new instance record (null without memory) and its return.
    virtual particle_system_instance* create_instance() const { return nullptr; }
    virtual void release_instance(particle_system_instance* i) const { (void)i; }

  protected:
    ~particles_library() = default;
};
