// The world, level and effect object classes: static props, zones and ladders, AI points, script
// holders, vehicles and stations, game-mode objects, the hands, bushes, webs, ragdolls and the
// particles object. Their behaviour arrives with the entity base and the world-object subsystems;
// what is here is the class tree, the views their blocks bind and the casts that name them.
#pragma once

#include "game/devices/cexplosive.h"
#include "game/entity/cform_zone.h"
#include "game/entity/entity_classes.h"
#include "game/entity/interest_params.h"
#include "game/level/level_zones.h"
#include "physics/world/physics_services.h"
#include "vs/u_vs_core/base_action.h"
#include "game/npc/ik_terrain.h"
#include "vs/u_vs_core/vs_value.h"
#include "game/weapons/weapon_parts.h"

class static_prop : public uobject {
  public:
    static constexpr const char* class_name = "static_prop";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
};

// The interest point (O_INTEREST): an entity that only carries an interest record. It is loud while
// the record is active and rests from its first update on, staying in the spatial database.
class interest_point : public uobject {
  public:
    static constexpr const char* class_name = "interest_point";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    bool can_scale() const override { return false; }
    void* get_interest_record() const override { return const_cast<interest_params*>(&interest); }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    uint32_t interest_word = 0;
    interest_params interest;
};

class breakable_ice : public uobject {
  public:
    static constexpr const char* class_name = "breakable_ice";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    uint32_t ice_values[2] = {0, 0};
    void* ice_refs[2] = {nullptr, nullptr};
};

// The breakable's own interface: what breaking asks of it.
class breakable_interface {
  public:
    virtual bool can_break() const { return true; }
    virtual void on_break(uint32_t piece) { (void)piece; }
    virtual uint32_t piece_count() const { return 0; }
    virtual void on_pieces_gone() {}

  protected:
    ~breakable_interface() = default;
};

class uobject_static_breakable : public uobject, public breakable_interface {
  public:
    static constexpr const char* class_name = "uobject_static_breakable";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
    // Released: the debris name, the broken visual, the broken model's name.
    str_shared broken_model;
    ref_ptr<ref_counted> broken_visual;
    str_shared debris_name;
    void* shell = nullptr;
};

class breakable_advanced : public uobject_static_breakable {
  public:
    static constexpr const char* class_name = "breakable_advanced";
    using base_class = uobject_static_breakable;
};

class ai_point : public uobject {
  public:
    static constexpr const char* class_name = "ai_point";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
};

// The waypoint of a patrol point: the next point and the names of what to do there; released the
// link first, then the names.
struct waypoint_part {
    str_shared names[5];
    weak_ref next;
};

class patrol_point : public ai_point {
  public:
    static constexpr const char* class_name = "patrol_point";
    using base_class = ai_point;
    waypoint_part waypoint;
    uint64_t block[2] = {0, 0};
    uint8_t flag = 0;
    uint16_t patrol_entity = 0xFFFF;
    float wait_times[2] = {2.0f, -1.0f};
    uint32_t wait_value = 0;
};

class vs_object : public uobject {
  public:
    static constexpr const char* class_name = "vs_object";
    using base_class = uobject;
};

class vs_object_ref : public vs_object {
  public:
    static constexpr const char* class_name = "vs_object_ref";
    using base_class = vs_object;
    const void* script_reference = nullptr;
};

class proxy : public uobject {
  public:
    static constexpr const char* class_name = "proxy";
    using base_class = uobject;
};

class soft_entity : public uobject {
  public:
    static constexpr const char* class_name = "soft_entity";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
};

class soft_entity_inst : public soft_entity {
  public:
    static constexpr const char* class_name = "soft_entity_inst";
    using base_class = soft_entity;
};

class force_field_interface {
  public:
    virtual bool affects(const uobject* other) const {
        (void)other;
        return false;
    }
    virtual float strength() const { return 0.0f; }

  protected:
    ~force_field_interface() = default;
};

class force_field : public uobject, public force_field_interface {
  public:
    static constexpr const char* class_name = "force_field";
    using base_class = uobject;
    bool is_replicable() const override { return false; }
};

class explosion : public uobject {
  public:
    static constexpr const char* class_name = "explosion";
    using base_class = uobject;
    const void* own_params = nullptr;
    // Released: the sound name, the effects, the explosive part.
    cexplosive explosive{this};
    effect_holder_part effects_part;
    str_shared sound_name;
    uint64_t blocks[2][2] = {{0, 0}, {0, 0}};
    int32_t index = -1;
    void* target = nullptr;
};

// The particles object is in the world as soon as it exists.
class uobject_particles : public uobject {
  public:
    static constexpr const char* class_name = "uobject_particles";
    using base_class = uobject;
    uobject* post_construct() override;
    uint8_t started = 0;
};

class ladder : public shaped_object {
  public:
    static constexpr const char* class_name = "ladder";
    using base_class = shaped_object;
    // Released: the steps, the user, the name.
    str_shared ladder_name;
    weak_ref user;
    u_vector<uint32_t> steps;
};

// The deprecated zones ("CLAYMORE_ZONE", "BUSH_ZONE", "HEAP_ZONE", "WEB_ZONE") keep only a switch:
// loading the configuration switches the control sub-object off; their saved state is the flag
// "_active", given to the sub-object on loading.
namespace deprecated_zone {
void after_config(uobject& o, uint8_t& active);
// Both directions; o (the zone) hears the loaded switch and is unused when writing.
bool io_state(uobject* o, uint8_t& active, archive_stream& ar);
bool load_state(uobject& o, uint8_t& active, archive_stream& ar);
void save_state(uint8_t active, archive_stream& ar);
} // namespace deprecated_zone

#define DEPRECATED_ZONE_OPERATIONS(base)                                                                     \
    bool load_config(archive_stream& ar, uint16_t version) override {                                        \
        const bool ok = base::load_config(ar, version);                                                      \
        deprecated_zone::after_config(*this, active);                                                        \
        return ok;                                                                                           \
    }                                                                                                        \
    bool load_state(archive_stream& ar, uint16_t) override {                                                 \
        return deprecated_zone::load_state(*this, active, ar);                                               \
    }                                                                                                        \
    void save_state(archive_stream& ar) override {                                                           \
        deprecated_zone::save_state(active, ar);                                                             \
    }                                                                                                        \
    uint8_t active = 0

class claymore_zone : public shaped_object {
  public:
    static constexpr const char* class_name = "claymore_zone";
    using base_class = shaped_object;
    DEPRECATED_ZONE_OPERATIONS(shaped_object);
};

// Told when an entity enters or leaves a restrictor zone (the zone triggers of scripts).
class restrictor_listener {
  public:
    virtual void entered(const weak_ref& entity) = 0;
    virtual void left(const weak_ref& entity) = 0;

  protected:
    ~restrictor_listener() = default;
};

// Visits the entities inside a zone.
class zone_member_visitor {
  public:
    virtual void visit(const weak_ref& entity) = 0;

  protected:
    ~zone_member_visitor() = default;
};

// The restrictor zone: the entities inside its trigger volume, as the physics world's contact reports
// (through the entity manager's deferred notifications) tell it. Listeners and the level's handlers
// of its zone type hear of every entry and exit; a script command sent to the zone goes to everything
// inside and to whatever enters while the command stays applied. Members are not saved: the contact
// reports rebuild them after loading. Secondary thread only.
class base_zone : public shaped_object {
  public:
    static constexpr const char* class_name = "base_zone";
    using base_class = shaped_object;

    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    void destroy() override;
    level_zone* zone_object() override { return &zone; }
    // The zone's trigger reports reach it through the entity manager.
    physics_owner* trigger_events() override;
    // A contact report: value 0 the contact started, otherwise it ended.
    void on_deferred_notify(const weak_ref& other, uint32_t value) override;

    void clear_members() { zone.inside.clear(); }
    void for_each_member(zone_member_visitor& v);
    // The contact count of the entity; 0 when it is not inside.
    uint32_t member_contacts(const weak_ref& entity) const;
    uint32_t member_count() const { return zone.inside.size(); }
    uint8_t zone_type() const { return zone.type; }
    // The level's handlers of the old type hear every member leave and those of the new one enter.
    void set_zone_type(uint8_t type);

    // A script command sent to the zone: the block works on every live member and on every entity
    // that enters while it stays applied (apply), until it is stopped (stop). Leaving stops it on
    // the member; a block without a deactivate input is a one-shot and is not applied again when that
    // member comes back, a continuous one is.
    void vs_apply(action* block);
    void vs_stop(action* block);
    uint32_t applied_count() const { return applied.size(); }

    struct applied_command {
        weak_ref member;
        const uobject* entity = nullptr; // the sort key, compared before the link is read
        action* block = nullptr;
        uint8_t forgotten = 0; // a one-shot whose member left
    };
    enum : uint8_t { zone_self_too = 0x1 };

    // Released: the members, the listeners, the applied commands.
    u_vector<applied_command> applied; // by entity address, then in the order they were made
    u_small_vector<action*, 4> zone_blocks;
    uint8_t zone_flags = 0;
    u_small_vector<restrictor_listener*, 8> listeners; // not owned
    level_zone zone;                                   // the members and the zone type
    entity_physics_owner trigger_owner;

  private:
    void member_left(const weak_ref& e, uobject* entity);
    void member_entered(const weak_ref& e, uobject* entity);
    // The first entry of the entity (the end when it has none).
    uint32_t first_applied(const uobject* entity) const;
    bool insert_applied(const weak_ref& member, const uobject* entity, action* block);
};

class waterzone_interface {
  public:
    virtual float water_level() const { return 0.0f; }

  protected:
    ~waterzone_interface() = default;
};

class waterzone : public base_zone, public waterzone_interface {
  public:
    static constexpr const char* class_name = "waterzone";
    using base_class = base_zone;
    bool is_present() const override { return true; }
    // Released: the two counted objects, then the two links.
    weak_ref links[2];
    ref_ptr<ref_counted> counted[2];
};

class bush_zone : public base_zone {
  public:
    static constexpr const char* class_name = "bush_zone";
    using base_class = base_zone;
    DEPRECATED_ZONE_OPERATIONS(base_zone);
};

class heap_zone : public base_zone {
  public:
    static constexpr const char* class_name = "heap_zone";
    using base_class = base_zone;
    DEPRECATED_ZONE_OPERATIONS(base_zone);
};

class web_zone : public base_zone {
  public:
    static constexpr const char* class_name = "web_zone";
    using base_class = base_zone;
    DEPRECATED_ZONE_OPERATIONS(base_zone);
};

class effectm : public uobject_effect {
  public:
    static constexpr const char* class_name = "effectm";
    using base_class = uobject_effect;
    ~effectm() override;
    // Each entry holds one counted render resource; released first to last.
    u_vector<ref_ptr<ref_counted>> entries;
    uint16_t effect_word = 0;
};

class anim_object : public uobject_effect, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "anim_object";
    using base_class = uobject_effect;
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    u_small_vector<sequence_element, 8> sequence_list;
};

// The input part of the animation-script rig: three event handlers that take nothing, the pad axes
// that feed the animation parameters, and the activation.
class anim_script_input {
  public:
    virtual bool on_key_down(uint32_t action, uint32_t key) {
        (void)action, (void)key;
        return false;
    }
    virtual bool on_key_up(uint32_t action, uint32_t key) {
        (void)action, (void)key;
        return false;
    }
    virtual bool on_mouse_move(float dx, float dy) {
        (void)dx, (void)dy;
        return false;
    }
    virtual void on_pad_axes(const float axes[6]) = 0;
    virtual void on_input_active(bool active) { (void)active; }

  protected:
    ~anim_script_input() = default;
};

// The animation-script rig ("ANIMSCRIPT"): a physical entity whose animation graph the pad drives
// (sticks and triggers onto six named parameters) and which keeps itself on the ground.
class entity_as : public centity, public anim_script_input, public ik_terrain {
  public:
    static constexpr const char* class_name = "entity_as";
    using base_class = centity;
    // The six axes in "param_lx", "param_ly", "param_rx", "param_ry", "param_lt", "param_rt" order.
    void on_pad_axes(const float axes[6]) override {
        for (int i = 0; i < 6; ++i)
            pad_values[i] = axes[i];
    }
    u_small_vector<vs_value, 8> parameter_values;
    str_shared axis_names[6];
    str_shared button_names[8];
    float pad_values[6] = {0, 0, 0, 0, 0, 0};
    uint8_t active = 0;
};

class simple_npc : public centity, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "simple_npc";
    using base_class = centity;
    // As the animated entity: the skeleton, its idle sequence player and the inline list of 8.
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    uint32_t motion_values[2] = {0, 0};
    void* motion_ref = nullptr;
    int32_t motion_index = -1;
    uint32_t motion_word = 1;
    u_small_vector<sequence_element, 8> sequence_list;
};

class station : public centity, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "station";
    using base_class = centity;
    skeleton_instance* skeleton = nullptr;
    hud_sequence_player sequence{&skeleton, &sequence_list};
    u_small_vector<sequence_element, 8> sequence_list;
};

class siege_bomb : public centity {
  public:
    static constexpr const char* class_name = "siege_bomb";
    using base_class = centity;
};

// What the driver-mode block asks of a hand-car it controls.
class drezina_drive_interface {
  public:
    virtual float pump_level() const { return 0.0f; }
    virtual bool is_driving() const { return false; }

  protected:
    ~drezina_drive_interface() = default;
};

class drezina : public station, public drezina_drive_interface {
  public:
    static constexpr const char* class_name = "drezina";
    using base_class = station;
};

class drezina_moto : public drezina {
  public:
    static constexpr const char* class_name = "drezina_moto";
    using base_class = drezina;
};

class drezina_hand : public drezina {
  public:
    static constexpr const char* class_name = "drezina_hand";
    using base_class = drezina;
};

class station_stand : public station {
  public:
    static constexpr const char* class_name = "station_stand";
    using base_class = station;
};

class kulemet : public station {
  public:
    static constexpr const char* class_name = "kulemet";
    using base_class = station;
    const void* own_params = nullptr;
    shooter shoot;
};

class headquarter : public canimated_entity {
  public:
    static constexpr const char* class_name = "headquarter";
    using base_class = canimated_entity;
    // The replicated progress, 0 to 1.
    float net_progress() const { return progress; }
    float progress = 0.0f;
};

class bush : public canimated_entity {
  public:
    static constexpr const char* class_name = "bush";
    using base_class = canimated_entity;
};

class stretchy_object : public canimated_entity {
  public:
    static constexpr const char* class_name = "stretchy_object";
    using base_class = canimated_entity;
};

class subent_object : public canimated_entity {
  public:
    static constexpr const char* class_name = "subent_object";
    using base_class = canimated_entity;
};

class web : public subent_object {
  public:
    static constexpr const char* class_name = "web";
    using base_class = subent_object;
};
