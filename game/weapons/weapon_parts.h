// The member parts of weapons: the shooter (the firing part that weapons, the claymore and the
// mounted gun own) and the gun part of the underbarrel noobe gun. Each is built idle; their
// behaviour arrives with the weapon subsystems.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

class uobject;
class archive_stream;
struct uobject_params;

// The record of the current fire mode: its flag bytes and the rounds it fires at once.
struct firing_record {
    uint8_t bytes[3] = {0, 0, 0};
    uint32_t count = 0;
};

// The firing part. Its configuration and state operations are its owner's: the class implements
// each once, and a caller holding the part reaches that one body with the whole object.
class shooter {
  public:
    // one_transform: the owner aims along a single transform (the claymore), answered for both.
    explicit shooter(uobject* owning_object = nullptr, bool one_transform = false)
        : owner(owning_object), single_transform(one_transform) {}
    virtual ~shooter() = default;
    shooter(const shooter&) = delete;
    shooter& operator=(const shooter&) = delete;
    virtual bool is_firing() const { return firing != 0; }
    virtual void apply_class_params(const uobject_params* params);
    virtual void save_config(archive_stream& ar);
    virtual bool load_state(archive_stream& ar, uint16_t version);
    virtual void save_state(archive_stream& ar);
    // The first and second fire vectors (where and whither the shot goes): a weapon's own fire
    // frame, brought up to date when update is set; other owners keep their two in the part.
    virtual const vec3f* fire_vector(uint32_t which, bool update);
    // The firing record in use: a weapon's own answer (the ABZAC's loading record while it loads),
    // the part's record for other owners.
    const firing_record* current_record() const;
    // The record the weapon's first-person model keeps for its shots (its HUD item's description,
    // the HUD item made first while wanted); null without a HUD item or for other owners.
    const void* hud_record() const;
    // The owning object's velocity, written to out and answered.
    const vec3f& owner_velocity(vec3f& out) const;
    // The two fire transforms: a weapon brings its own up to date at most once a frame; other
    // owners (the mounted gun, the claymore) answer the two kept here.
    virtual const matrix& fire_transform(uint32_t which);
    uobject* owner;
    bool single_transform;
    matrix transforms[2] = {matrix::identity(), matrix::identity()};
    const firing_record* record = nullptr;
    vec3f vectors[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    // A counted resource and a render resource (the muzzle effect).
    ref_ptr<ref_counted> render_resource;
    ref_ptr<ref_counted> resource;
    uint32_t shots = 0;
    uint8_t firing = 0;
};

class noobe_gun_part {
  public:
    virtual ~noobe_gun_part() = default;
    virtual uint32_t gun_state() const { return state; }
    uint32_t state = 0;
};

// The launcher part of the dynamite launcher, which stands ahead of its weapon part; the
// underbarrel grenade launcher keeps one as a member.
class noobe_launcher {
  public:
    virtual ~noobe_launcher() = default;
    virtual uint32_t launcher_state() const { return state; }
    // The slot the index byte picks from the slot table; an index past the table picks none (0).
    uint32_t current_slot() const { return slot_index < slot_count ? slots[slot_index] : 0u; }
    static constexpr uint8_t slot_count = 4;
    uint32_t state = 0;
    uint8_t slot_index = 0;
    uint32_t slots[slot_count] = {0, 0, 0, 0};
};
