// The monsters: the monster base with its classes, the simple-brained NPCs and the plant-like
// monsters, which are animated objects without a brain. Their brains and behaviour arrive with the
// monster and AI subsystems.
#pragma once

#include "ai/monsters/ameba_brain.h"
#include "ai/monsters/arahind_brain.h"
#include "ai/monsters/big_mother_brain.h"
#include "ai/monsters/lurker_brain.h"
#include "ai/monsters/harpy_brain.h"
#include "ai/monsters/librarian_brain.h"
#include "ai/monsters/monster_brains.h"
#include "ai/monsters/nosalis_brain.h"
#include "ai/monsters/nosalis_female_brain.h"
#include "ai/monsters/watchman_brain.h"
#include "core/containers/listener_list.h"
#include "game/devices/cexplosive.h"
#include "game/monsters/water_monster_component.h"
#include "game/npc/npc_classes.h"

struct weapon_bullet_params;

// Every monster kind's base: the class's monster block for its brain, the script's "passive" mode
// and the two lists of script triggers told when the brain's role changes or its enemy cannot
// be reached (not owned: a trigger adds itself once and leaves when it stops or goes).
class monster : public npc_common {
  public:
    static constexpr const char* class_name = "monster";
    using base_class = npc_common;
    bool is_monster_kind() const override { return true; }

    using npc_common::bind_class_params;
    void bind_class_params(monster_params* b, uobject_params* p);
    const monster_class_params* monster_block = nullptr;
    monster_brain_unit* monster_brain() const { return brain ? brain->as_monster_brain() : nullptr; }

    bool load_config(archive_stream& ar, uint16_t version) override;
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;

    // 0 the parameter follows the role, 1 never passive, 2 always; above 2 refused.
    bool set_vs_mmode(uint8_t mode);
    bool vs_set_monster_passive(uint8_t mode) override { return set_vs_mmode(mode); }
    // The mode's value in place of the given one, set on the animation parameter at index.
    void apply_passive_param(uint16_t index, float value);
    void ai_apply_passive(float value) override;
    // With the class's "dbg_show_role" each role is logged; the role listeners are told.
    void ai_attack_role_changed(uint8_t role) override;
    uint8_t vs_mmode = 0;

    // Every hit but a forced one is cut by its source's monster factor.
    bool hit(hit_desc& h) override;
    // The player's hit on a vulnerable bone while a vulnerable motion plays takes the class's
    // vulnerability factor.
    float bone_damage_factor(const hit_desc& h, uint16_t bone) const override;

    // With "throw_weapon_force_dir" and an enemy, from the class's throw locator toward the
    // enemy, "throw_weapon_height" above it; else the NPC's answer.
    void throw_origin(vec3f& position, vec3f& direction) override;
    // Throws the last carried explosive (attached to the body, on no bone of a live parent)
    // from the locator; the mode is not used. False, with a line where it says why, when
    // nothing could be thrown.
    bool throw_object(uint8_t mode, const str_shared& locator, uint32_t time, float speed);
    // The body's "grenade" event throws with the class's locator, time and speed.
    void on_anim_event(const str_shared& event) override;
    // A carrier that answers true has its explosives treated like the player's.
    virtual bool throws_explosives() const { return false; }

    // The two trigger lists: adding a listener already listed, or removing one not listed,
    // changes nothing.
    struct listener {
        virtual void on_monster_event(monster& m) = 0;

      protected:
        ~listener() = default;
    };
    bool add_listener(uint32_t list, listener* l);
    bool remove_listener(uint32_t list, listener* l);
    void notify_pathfind_listeners();
    enum : uint32_t { pathfind_list = 0, role_list = 1 };
    u_vector<listener*> listeners[2];
};

// The exploding monster: a monster with an explosive part. It chases its enemy and blows itself
// up when one comes within its suicide radius; its body is hidden and it goes once the explosion
// ends. A death of another cause hides its two death bones instead.
class ameba : public monster, public ameba_host, public cexplosive_hooks {
  public:
    static constexpr const char* class_name = "ameba";
    using base_class = monster;
    ameba();
    uobject* post_construct() override {
        monster::post_construct();
        make_brain<ameba_brain_unit>(true);
        if (ameba_brain_unit* b = ameba_brain()) b->set_host(this);
        return this;
    }
    ameba_brain_unit* ameba_brain() const {
        return brain && brain->kind() == brain_kind::ameba ? static_cast<ameba_brain_unit*>(brain) : nullptr;
    }
    // Armed like an explosive, then activated as an NPC, whose answer counts.
    bool activate_by(const activation_record& r) override {
        explosive.activate(r.activator);
        return monster::activate_by(r);
    }
    bool deactivate() override {
        explosive.deactivate();
        return monster::deactivate();
    }
    const char* get_script_list_key() const override { return "vss_ver_7"; }

    using monster::bind_class_params;
    void bind_class_params(ameba_params* b, uobject_params* p);
    const ameba_params* ameba_block = nullptr;
    // The brain's class values and the explosion's names; the three bones looked up.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The monster's state, the explosive part's, then whether each death bone shows.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void update_post(uint32_t time) override;
    uint32_t update_mask(uint32_t time) override {
        return monster::update_mask(time) | explosive.update_mask();
    }
    void destroy() override;
    // A living ameba takes no impulse from its hits.
    bool hit(hit_desc& h) override;
    // A suicide sets the explosion off; any other death hides the death bones.
    void die_of(const hit_desc& h) override;
    bool ameba_suicide(const weak_ref& by) override;
    // Running into its enemy sets it off.
    void on_movement_hit(const weak_ref& obstacle) override;
    void ameba_hunts(const weak_ref& p) override { prey = p; }
    // The class's fire event fires the volley while it lives; the rest are the monster's.
    void on_anim_event(const str_shared& event) override;
    // "buck_shot" bullets of the class's ballistics from its throw origin, the monster the shooter
    // and the weapon; how many were fired (none without a level or with a count of 0).
    uint32_t fire_volley();
    // The shot's values: the class's power, impulse, speed and range, every multiplier 1.
    static void volley_values(const ameba_class_params& a, weapon_bullet_params& out);
    // Its prey is its enemy whatever the sides.
    bool is_enemy(const uobject* other) const override;
    weak_ref prey;
    void detonate() { explosive.explode_by(get_self_ref()); }
    void hide_bone(uint16_t bone);

    // ---- the explosion's hooks -------------------------------------------------------------------
    void explosive_on_explode() override { hide_bone(root_bone); }

    void do_on_explode() { explosive.do_on_explode(); }
    void do_on_real_explode() { explosive.do_on_real_explode(); }
    void do_on_explode_end() { explosive.do_on_explode_end(); }
    void do_stop_light() { explosive.do_stop_light(); }
    // Released: two names, a list, the explosive part.
    cexplosive explosive{this, make_member_delegate<&ameba::do_stop_light>(this, delegate::tag_entity)};
    cexplosive* as_explosive() override { return &explosive; }
    u_vector<uint32_t> pieces;
    str_shared names[2];
    uint16_t death_bones[2] = {0xFFFF, 0xFFFF};
    uint16_t root_bone = 0xFFFF;
    bool suicided = false, death_handled = false;
};

class aqua_female : public monster {
  public:
    static constexpr const char* class_name = "aqua_female";
    using base_class = monster;
    float first_character_factor() const override { return 5.1f; }
    uobject* post_construct() override {
        make_brain<aqua_female_brain>(false);
        return monster::post_construct();
    }
    weak_ref links[2];
    u_vector<uint32_t> list;
    void* aqua_ref = nullptr;
    uint8_t aqua_flag = 0;
    uint16_t aqua_target = 0xFFFF;
};

class aqua_male : public monster {
  public:
    static constexpr const char* class_name = "aqua_male";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<aqua_male_brain>(false);
        return monster::post_construct();
    }
};

// The light-shy monster: her brain runs her light states; the body keeps the script triggers that
// watch her (not owned: each joins once and leaves when it stops, she is deactivated or goes),
// whether she stands in light and whether that light is only a fake one.
class arahind : public monster, public arahind_host {
  public:
    static constexpr const char* class_name = "arahind";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<arahind_brain_unit>(false);
        if (arahind_brain_unit* b = arahind_brain()) b->set_host(this);
        return monster::post_construct();
    }
    arahind_brain_unit* arahind_brain() const { return brain ? brain->as_arahind_brain() : nullptr; }

    using monster::bind_class_params;
    void bind_class_params(arahind_params* b, uobject_params* p);
    const arahind_params* arahind_block = nullptr;
    // The NPC's keys; then "move_yaw" is looked up and both light flags clear.
    bool load_config(archive_stream& ar, uint16_t version) override;
    // The monster's state, then "_flags" (bit 0 fake light only, bit 1 lit).
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    bool deactivate() override;
    void destroy() override;
    // Weak, every hit deals seven times its damage.
    bool hit(hit_desc& h) override;
    // Her first hit on the player poisons it.
    void on_hit_dealt(base_npc& victim, const hit_desc& h) override;
    // 6 while she lies.
    bool kind_damage_preset(uint32_t& preset) const override;
    // The cover crit's, the lying and the running deaths.
    const char* kind_death_state(const hit_desc& h) const override;
    // The class's "lay_event" lays her down, its "weak_signal" makes her weak, each only while the
    // light states hold her brain.
    void on_anim_event(const str_shared& event) override;
    void on_movement_event(const str_shared& event) override;

    // A listener already listed is not added twice; removing one not listed changes nothing.
    bool add_arahind_listener(arahind_listener* l);
    bool remove_arahind_listener(arahind_listener* l);
    // Tells the listener her present light, weakness and lying.
    void tell_state(arahind_listener& l) const;

    // ---- arahind_host --------------------------------------------------------------------------
    void arahind_notify(event e, bool fake_only) override;
    void arahind_set_lit(bool lit_now, bool fake) override {
        lit = lit_now;
        fake_light_only = fake;
    }
    void arahind_die() override;

    u_vector<arahind_listener*> arahind_listeners;
    uint16_t move_yaw_param = 0xFFFF;
    bool fake_light_only = false, lit = false;
    // The light's killing hit was dealt: the entity manager takes her death from there.
    bool light_death_dealt = false;
};

class big_mother : public monster {
  public:
    static constexpr const char* class_name = "big_mother";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<big_mother_brain_unit>(false);
        return base_npc::post_construct();
    }
    // The common test, less the entity its brain was told to ignore.
    bool ai_path_blocker(const void* object) const override;
    // The monster's update, then the brain told who the level's player is.
    void update(uint32_t time, matrix& m) override;
    big_mother_brain_unit* mother_brain() const { return static_cast<big_mother_brain_unit*>(brain); }
};

class dark : public monster {
  public:
    static constexpr const char* class_name = "dark";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<dark_brain>(false);
        return base_npc::post_construct();
    }
};

class grizly : public monster {
  public:
    static constexpr const char* class_name = "grizly";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<grizly_brain_unit>(false);
        return base_npc::post_construct();
    }
};

// The flying monster: her body settles on the AI map's ground once she dies (eased up or down by
// the death events' probes), and for a while after her death, or always when so configured, it
// cracks the breakable ice under it.
class harpy : public monster {
  public:
    static constexpr const char* class_name = "harpy";
    using base_class = monster;
    uobject* post_construct() override {
        make_brain<harpy_brain_unit>(false);
        return monster::post_construct();
    }
    harpy_brain_unit* harpy_brain() const { return brain ? brain->as_harpy_brain() : nullptr; }
    // Her perches are made for her alone: walkers never land on them.
    static constexpr uint8_t perch_cover_shape = 4;
    uint8_t ai_cover_shape() const override { return perch_cover_shape; }
    // Her cover moves are flights along the cover links, never walks over the map.
    bool ai_flies() const override { return true; }
    // With no perch she can reach near her goal, her brain names where she flies on from the one
    // she is leaving.
    cover_record* ai_flier_destination(const cover_record* from) const override {
        harpy_brain_unit* b = harpy_brain();
        return b && from ? b->next_cover(const_cast<cover_record*>(from)) : nullptr;
    }

    using monster::bind_class_params;
    void bind_class_params(harpy_params* b, uobject_params* p);
    const harpy_params* harpy_block = nullptr;
    // The NPC's keys, then "always_crack_ice"; the ice window, the flags and the rate start afresh.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // The monster's state, then "flags" (bit 0 gestures, bit 1 settling, bit 2 off the map),
    // "_ice_crack" and "_adjust_ground_dist".
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // Settling: the dead body eased toward the ground under it.
    void update(uint32_t time, matrix& m) override;
    // Her death opens the ice window and, over the map, starts settling.
    void die_of(const hit_desc& h) override;
    void default_death_anim(str_shared& name, const hit_desc& h) override {
        (void)h;
        name = str_shared("die");
    }
    // "die_started" and "die_finished" probe the ground and set the rate.
    void on_movement_event(const str_shared& event) override;
    // The body goes to the ragdoll: settling stops; off the map nothing is said.
    bool set_ragdoll();

    // ---- the rules, apart from the world -------------------------------------------------------
    // Her height v above the map point p below her position at: false when the point lies more
    // than 0.5 m aside.
    static bool ground_height(const vec3f& at, const vec3f& p, float& v);
    // A death event's rate and whether it settles, for the probe's answer v.
    struct settle_start {
        float rate;
        bool settling;
    };
    static settle_start death_event(bool probed, float v, bool started);
    // One settling step: the new height from y0 (before the update), y1 (after it), the step and
    // the probe's answer v; done: the body reached the ground.
    static float settle_step(float y0, float y1, float step, float v, bool& done);
    // Whether she cracks the ice under her now.
    static bool cracks_ice(bool alive, bool always, uint32_t ice_crack, uint32_t now) {
        if (alive && always) return true;
        return ice_crack != 0xFFFFFFFFu && uint64_t(ice_crack) + 500u >= now;
    }

    // The ground probe: false with v the search range when no map lies under her.
    bool probe_ground(float& v, bool update_map);

    uint32_t ice_crack = 0xFFFFFFFFu;
    bool always_crack_ice = false;
    bool gestures_allowed = false, off_map = false, settling = false;
    float adjust_rate = 0.0f;
};

class librarian : public monster {
  public:
    static constexpr const char* class_name = "librarian";
    using base_class = monster;
    bool is_lair_monster() const override { return true; }
    const char* get_script_list_key() const override { return "vss_ver_7"; }
    uobject* post_construct() override {
        make_brain<librarian_brain_unit>(false);
        return base_npc::post_construct();
    }
    librarian_brain_unit* librarian_brain() const { return brain ? brain->as_librarian_brain() : nullptr; }
    // The scripts' hold on its aggression, through its brain; a dead one takes none.
    bool vs_librarian_remaining_aggression(uint32_t& ms) override {
        librarian_brain_unit* b = health > 0.0f ? librarian_brain() : nullptr;
        if (b) ms = b->remaining_aggression();
        return b != nullptr;
    }
    bool vs_set_librarian_aggression(uint32_t ms, bool force) override {
        librarian_brain_unit* b = health > 0.0f ? librarian_brain() : nullptr;
        return b && b->set_aggression(ms, force);
    }
    void vs_set_librarian_scripted(bool on) override {
        if (librarian_brain_unit* b = librarian_brain()) b->task_suppressed = on;
    }
    // The level's player is its quarry whatever the sides say: its aggression is all about
    // whether the player looks at it.
    bool is_enemy(const uobject* other) const override;
};

class lurker : public monster {
  public:
    static constexpr const char* class_name = "lurker";
    using base_class = monster;
    bool is_lair_monster() const override { return true; }
    uobject* post_construct() override {
        make_brain<lurker_brain_unit>(false);
        return base_npc::post_construct();
    }
    using monster::bind_class_params;
    // The record's lair values go to the brain.
    void bind_class_params(lurker_params* b, uobject_params* p);
    // Its lair covers are made for its body alone: no one else takes them, and it takes no other.
    static constexpr uint8_t lair_cover_shape = 3;
    uint8_t ai_cover_shape() const override { return lair_cover_shape; }
    lurker_brain_unit* lurker_brain() const { return lurker_brain_unit::of(brain); }
    // The script block's lurker state for the lurker's whole group; a dead lurker takes none.
    bool vs_set_lurkers_state(uint8_t state, bool force_nolair_attack) override;
    lurker_class_values lair_values;
};

class nosalis : public monster {
  public:
    static constexpr const char* class_name = "nosalis";
    using base_class = monster;
    float second_character_factor() const override { return 0.35f; }
    bool is_lair_monster() const override { return true; }
    uobject* post_construct() override {
        monster::post_construct();
        make_brain<nosalis_brain_unit>(true);
        return this;
    }
};

// The wall crawler: her brain settles her on her first cover; her class block holds her six
// actions, her ultrasound and her escape; her state the actions' cooldowns, which of them are
// allowed (bit 7: she may be dropped) and the crit's cooldown.
class nosalis_female : public monster {
  public:
    static constexpr const char* class_name = "nosalis_female";
    using base_class = monster;
    static constexpr uint8_t drop_hit_type = 101;
    uobject* post_construct() override {
        monster::post_construct();
        make_brain<nosalis_female_brain_unit>(true);
        state = 0xFF;
        if (nosalis_female_brain_unit* f = female_brain()) f->action_state = &action_state;
        return this;
    }
    using monster::bind_class_params;
    void bind_class_params(nosalis_female_params* b, uobject_params* p);
    nosalis_female_brain_unit* female_brain() const {
        return brain ? brain->as_nosalis_female_brain() : nullptr;
    }
    // After the monster state: "cooldown" six times (remaining ms), "_actions", "crit_cooldown".
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // Her own ultrasound does nothing to her; the drop hit drops her without damage when drops are
    // allowed; every other hit is a monster's.
    bool hit(hit_desc& h) override;
    // Damage makes her escape (with "escape_probability": all six actions cool down for
    // "escape_cooldown" and the damage preconditions go) or, once her crit has cooled, start her
    // crit on her wall; the NPC's own hit record is not kept for her.
    void hit_reaction(float before, float after, uint16_t bone, uint32_t mask, const hit_desc& h) override;
    enum : uint8_t { damage_nothing = 0, damage_escape = 1, damage_crit = 2 };
    // The reaction to a draw r in [0, 1].
    uint8_t react_to_damage(float r);
    // "walls_x", "walls_nx", "ceil" and "ground" put her on a wall's sides, the ceiling or the
    // ground; "begin" measures the drop.
    void on_movement_event(const str_shared& event) override;
    // The script command of her actions (1 and 3 strike and roar to the left, 2 and 4 to the
    // right, 5 strike the ground): "vs_action_angle" takes the angle (past a quarter turn to the
    // far side it becomes a half turn) and her script task runs stop, the action's motion, the
    // callback and an endless wait. Action 0, an unknown one or no brain: nothing (false).
    bool start_script_action(uint32_t action, float angle, const delegate& callback);
    // The scripts' action command reaches her through the NPC interface.
    void vs_action(uint32_t action, float angle, const delegate& callback) override {
        start_script_action(action, angle, callback);
    }
    static const char* const action_names[6];
    // The angle an action sets: above pi/2 to the left is -pi, below -pi/2 to the right pi.
    static float action_angle(uint32_t action, float angle);
    ai_script action_script;
    const nosalis_female_class_params* female_block = nullptr;
    uint8_t state = 0xFF;
    // The six actions' cooldowns and which of them she may take; her brain's tasks read them.
    nosalis_action_state action_state;
    uint32_t crit_cooldown = 0;
    uint32_t drops = 0;
};

// The pack hunter of the watch group: its brain takes the class's WATCHMAN block, and hears the
// body's animation events after the monster does.
class watchman : public monster {
  public:
    static constexpr const char* class_name = "watchman";
    using base_class = monster;
    bool is_lair_monster() const override { return true; }
    uobject* post_construct() override {
        make_brain<watchman_brain_unit>(false);
        return base_npc::post_construct();
    }
    using monster::bind_class_params;
    void bind_class_params(watchman_params* b, uobject_params* p);
    bool load_config(archive_stream& ar, uint16_t version) override;
    watchman_brain_unit* watch_brain() const { return brain ? brain->as_watchman_brain() : nullptr; }
    const watchman_class_params* watch_block = nullptr;
    // Setting off from a stand draws one of three walk poses ("mode" 0, 1 or 2).
    void on_movement_event(const str_shared& event) override;
    // A watchman that calls for reinforcements howls as it dies; one running or walking falls as it
    // goes; else the NPC's own fall.
    void default_death_anim(str_shared& name, const hit_desc& h) override;
    // The fall by what the body did (null: the NPC's own): howling when it called, running above
    // the run speed unless its killer stood within sqrt(65) m, walking above the walk speed;
    // running and walking only where the graph has the state.
    struct death_pace {
        bool howl = false;
        float speed = 0.0f, run_speed = 0.0f, walk_speed = 0.0f;
        bool has_source = false;
        float source_distance_sq = 0.0f;
        bool has_running = false, has_walking = false;
    };
    static const char* death_state(const death_pace& p);
};

class aqua_male_big : public aqua_male {
  public:
    static constexpr const char* class_name = "aqua_male_big";
    using base_class = aqua_male;
    // The big brain; when the heap had none, the ordinary aqua male brain once more.
    uobject* post_construct() override {
        make_brain<aqua_male_big_brain>(false);
        make_brain<aqua_male_brain>(false);
        return monster::post_construct();
    }
};

// The small male lives in and beside the water: he climbs out of it and back in through crits
// his water component keeps, watches his head's health and splashes where he crosses the surface.
class aqua_male_small : public aqua_male, public water_monster_component {
  public:
    static constexpr const char* class_name = "aqua_male_small";
    using base_class = aqua_male;
    enum : uint8_t { on_land = 0, in_water = 1, crossing = 2 };
    float first_character_factor() const override { return 5.1f; }
    uobject* post_construct() override {
        make_brain<aqua_male_small_brain>(false);
        make_brain<aqua_male_brain>(false);
        return monster::post_construct();
    }
    using monster::bind_class_params;
    void bind_class_params(aqua_male_small_params* b, uobject_params* p);
    // The NPC's configuration, then "head" and "water_level": the crit starts over (none, no
    // damage held, no flags), his health becomes the mark closing counts from, he is on the map
    // and the splash bone is found on his skeleton.
    bool load_config(archive_stream& ar, uint16_t version) override;
    void save_config(archive_stream& ar) override;
    // After the monster state and the component's: "_flags" (bit 0 on the map, bit 1 a mouth crit
    // used, which holds the next one off for the cooldown) and the three timers as time left.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    // After the NPC's preset: the water and climb presets, then the closed and sprint ones.
    void load_class_config(archive_stream& ar) override;
    void save_class_config(archive_stream& ar) override;
    // The head's health is read at the first update after a configuration.
    void update(uint32_t time, matrix& m) override;
    // "water_submerge" and "water_emerge" splash at the surface; other events are the monster's.
    void on_anim_event(const str_shared& event) override;
    // A crit begins: he is crossing; it ends: he is where it took him (out of the water for a
    // climb out, in it for a climb in). A climb in that ends stops the climb crit; the damage
    // held for the last crit goes.
    void set_crit_state(uint8_t s) override;
    // A walked path ends a crossing where its crit was going, unless a climb crit still plays.
    void on_path_completed();

    const aqua_male_small_params* male_block = nullptr;
    // On land, in the water or crossing between them.
    uint8_t water_mode = on_land;
    float health_mark = 0.0f;
    uint32_t crit_timer_closed = 0, mouth_crit_timer = 0, mouth_crit_window_end = 0;
    bool mouth_crit_used = false;
    uint32_t closed_damage_preset = 0, sprint_damage_preset = 0;
    bool on_map = true;
    weak_ref links[2];
    u_vector<uint32_t> list;
    void* aqua_ref = nullptr;
    uint8_t aqua_flag = 0;
    uint16_t aqua_target = 0xFFFF;
};

class simple_brain_npc : public npc_common {
  public:
    static constexpr const char* class_name = "simple_brain_npc";
    using base_class = npc_common;
    uobject* post_construct() override {
        base_npc::post_construct();
        make_brain<simple_brain_unit>(false);
        return this;
    }
    // The simple kinds' walk; the anomaly's common brain has none.
    patrol_path_task* brain_patrol_path_task() override {
        switch (brain ? brain->kind() : brain_kind::base) {
        case brain_kind::simple:
        case brain_kind::rat:
        case brain_kind::kid:
        case brain_kind::darkchild:
            return &static_cast<simple_brain_unit*>(brain)->path_task;
        default:
            return nullptr;
        }
    }
};

class anomaly : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "anomaly";
    using base_class = simple_brain_npc;
    uint32_t controller_kind() const override { return 5; }
    uobject* post_construct() override {
        make_brain<ai_brain_unit>(true, brain_kind::anomaly);
        return simple_brain_npc::post_construct();
    }
};

class rat : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "rat";
    using base_class = simple_brain_npc;
    uint32_t controller_kind() const override { return 5; }
    uobject* post_construct() override {
        make_brain<simple_brain_unit>(true, brain_kind::rat);
        return simple_brain_npc::post_construct();
    }
};

class kid : public simple_brain_npc {
  public:
    static constexpr const char* class_name = "kid";
    using base_class = simple_brain_npc;
    uint32_t controller_kind() const override { return 1; }
    uobject* post_construct() override {
        make_brain<simple_brain_unit>(false, brain_kind::kid);
        return simple_brain_npc::post_construct();
    }
};

// The dark child stands in one of two idle poses, drawn when it is configured and again each
// time it starts to walk; its graph's "mode" parameter shows the pose (1 for the drawn bit).
class darkchild : public kid {
  public:
    static constexpr const char* class_name = "darkchild";
    using base_class = kid;
    uobject* post_construct() override {
        make_brain<darkchild_brain>(true);
        return kid::post_construct();
    }
    bool load_config(archive_stream& ar, uint16_t version) override;
    // "_idle_mode" after the NPC's state; a loaded pose leaves the parameter as it is.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    void on_movement_event(const str_shared& event) override;
    void draw_idle_pose();
    uint16_t mode_param = 0xFFFF;
    bool idle_mode = false;
};

// ---- the plants -----------------------------------------------------------------------------
// Stationary monsters without a brain: animated objects driven by their update, their hits and
// their motions, striking with a second shell of their model that they switch on and off. Each
// keeps its class section behind the entity part of its block.

// What every plant's section starts with: the bounds of the power and impulse its striking shell
// deals.
struct plant_class_params {
    coll_attack_ranges coll_attack;
};

// The LIAN section: its reach, the bone aim's range, the cooldown and hide draws (ms), the damage
// that makes it hide, the bone it turns, its two sounds and the hit type of its strikes.
struct lian_class_params : plant_class_params {
    float min_distance = 0.0f, max_distance = 0.0f;
    uint32_t min_cooldown_time = 0, max_cooldown_time = 0, min_hide_time = 0, max_hide_time = 0;
    float hide_damage = 0.0f;
    str_shared bone_rotation;
    sound_ref snd_idle, snd_attack;
    uint8_t hit_type = 0;
    static void load(lian_class_params& b, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};
// The BROADENED_LIAN section: the yaw band (degrees), the damage that adds hiding time, the draw.
struct broadened_lian_class_params : plant_class_params {
    float min_yaw = 0.0f, max_yaw = 0.0f, hide_damage = 0.0f;
    uint32_t min_hide_time = 0, max_hide_time = 0;
    static void load(broadened_lian_class_params& b, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};
// The BIOMASS_LARGE section: the bounds of a target's x and z offsets, the left and right hit tags.
struct biomass_class_params : plant_class_params {
    float min_distance = 0.0f, max_distance = 0.0f, min_yaw = 0.0f, max_yaw = 0.0f;
    str_shared hit_tag_left, hit_tag_right;
    static void load(biomass_class_params& b, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

// What a lian tells the script triggers that listen to it (added once; they leave when they stop
// or go, and all are let go when the lian deactivates or goes).
class lian_listener {
  public:
    virtual void on_hide_started() = 0;
    virtual void on_hide_ended() = 0;

  protected:
    ~lian_listener() = default;
};

// The attacking script block's side of a biomass attack.
class biomass_callback {
  public:
    virtual void on_hit_left() = 0;
    virtual void on_hit_right() = 0;
    virtual void on_attack_finished() = 0;

  protected:
    ~biomass_callback() = default;
};

class plant_monster : public canimated_entity {
  public:
    static constexpr const char* class_name = "plant_monster";
    using base_class = canimated_entity;
    plant_monster() : add_shell(*this) {}
    bool load_config(archive_stream& ar, uint16_t version) override;
    bool deactivate() override;
    void destroy() override;
    // The striking shell, while on, follows the plant's pose.
    void update(uint32_t time, matrix& m) override;
    // Plays the motion (none: stops them all); the one that plays is the current motion.
    void play_plant_motion(uint16_t motion, const delegate& on_end);
    uint16_t motion_by_name(const char* name) const;
    // The animation parameter's index (0xFFFF when the model has none), and setting one.
    uint16_t anim_param(const char* name) const;
    void set_anim_param(uint16_t index, float value);
    // Seconds since the update before, from its elapsed milliseconds.
    static float seconds_of(uint32_t elapsed) { return float(elapsed) * 0.001f; }
    uobject* level_player() const;
    // A console hit ("ai_hit <plant> <power>") taken as the player's bullet.
    void take_console_hit();
    // A living plant's strike deals its class's collision attack: both values drawn in their
    // bounds (none under the lower power bound). Without life or bounds it hits as any object.
    void adjust_impact(uint16_t element, float& power, float& impulse) const override;
    // The plant's part of its class section, which every plant's section starts with.
    virtual const plant_class_params* plant_block() const { return nullptr; }

    const void* own_params = nullptr;
    npc_add_shell add_shell;
    uint16_t current_motion = 0xFFFF;
};

class lian : public plant_monster {
  public:
    static constexpr const char* class_name = "lian";
    using base_class = plant_monster;
    uobject* post_construct() override { return this; }
    const lian_class_params* block() const { return static_cast<const lian_class_params*>(own_params); }
    const plant_class_params* plant_block() const override { return block(); }

    bool load_config(archive_stream& ar, uint16_t version) override;
    void update(uint32_t time, matrix& m) override;
    bool hit(hit_desc& h) override;
    bool deactivate() override;
    void destroy() override;
    // The attack motion's end: a cooldown drawn.
    void on_attack_end();
    void set_state(int32_t s);
    bool add_listener(lian_listener* l) { return listeners.add(l); }
    bool remove_listener(lian_listener* l) { return listeners.remove(l); }
    void drop_listeners() {
        while (listeners.size() != 0)
            listeners.remove(listeners[listeners.size() - 1]);
    }
    // The hit type of the lian's strikes: a plain request (1) takes the class's.
    uint8_t strike_hit_type(uint8_t requested) const {
        return requested == 1 && block() ? block()->hit_type : requested;
    }
    bool strikes_only_player(const uobject* o) const { return o && o == level_player(); }
    // The bone aim toward the player at the smoothed distance; the model's update turns the bone.
    void aim_bone(const uobject* player, float distance, float seconds);
    void update_model(uint32_t time) override;

    int32_t state = -1;
    float cooldown = 0.0f, health_reference = 0.0f, hide_time = 0.0f;
    sound_ref idle_sound, attack_sound;
    uint16_t idle_motion = 0xFFFF, attack_motion = 0xFFFF, hide_motion = 0xFFFF;
    listener_list<lian_listener> listeners;
    bool bone_aim = false;
    float bone_yaw = 0.0f;
    uint16_t aim_bone_id = 0xFFFF;
};

class broadened_lian : public plant_monster {
  public:
    static constexpr const char* class_name = "broadened_lian";
    using base_class = plant_monster;
    uobject* post_construct() override { return this; }
    const broadened_lian_class_params* block() const {
        return static_cast<const broadened_lian_class_params*>(own_params);
    }
    const plant_class_params* plant_block() const override { return block(); }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void update(uint32_t time, matrix& m) override;
    bool hit(hit_desc& h) override;
    void on_motion_end();
    // The script's attack: only while idle with the player inside the yaw band.
    bool attack();
    // The script's stop: nothing more plays until the configuration loads again.
    void stop();
    void set_state(int32_t s, uint16_t motion);

    int32_t state = 0;
    float health_reference = 0.0f, hide_time = 0.0f, yaw_to_player = 0.0f;
    uint16_t idle_motion = 0xFFFF, attack_motion = 0xFFFF, hide_idle_motion = 0xFFFF, show_motion = 0xFFFF,
             hide_motion = 0xFFFF;
};

class biomass_large : public plant_monster {
  public:
    static constexpr const char* class_name = "biomass_large";
    using base_class = plant_monster;
    uobject* post_construct() override { return this; }
    const biomass_class_params* block() const { return static_cast<const biomass_class_params*>(own_params); }
    const plant_class_params* plant_block() const override { return block(); }
    bool load_config(archive_stream& ar, uint16_t version) override;
    void update(uint32_t time, matrix& m) override;
    // The script's attack on one or two targets for the block's callback; false when it plays
    // nothing new.
    bool attack(uobject* first, uobject* second, biomass_callback* c);
    void stop();
    void on_motion_end();
    // An animation event of the mass's motions: a left or right hit counts once a frame.
    bool on_hit_event(const str_shared& event, int64_t frame);
    // A motion's event as the skeleton fires it (its value and the motion): the event of that
    // value in the motion names the hit.
    void on_motion_event(uint32_t event, uint32_t argument) override;
    void unbind_visual() override;
    bool offsets_in_bounds() const;
    // A script block's attack: its listener hears the hits and the end through the bridge.
    bool vs_biomass_attack(const weak_ref& first, const weak_ref& second,
                           biomass_attack_listener* listener) override;
    bool vs_biomass_default_state() override;

    // Hands the mass's hits and end on to the script block that asked for the attack.
    struct script_bridge final : biomass_callback {
        void on_hit_left() override;
        void on_hit_right() override;
        void on_attack_finished() override;
        biomass_attack_listener* listener = nullptr;
    };

    int32_t state = 0;
    weak_ref target;
    biomass_callback* callback = nullptr;
    script_bridge bridge;
    float x_offset = 0.0f, z_offset = 0.0f;
    uint16_t idle_motion = 0xFFFF, attack_motion = 0xFFFF, attack_center_motion = 0xFFFF;
    int64_t last_hit_frame = -1;
};

class flower : public centity, public sequence_player_callback {
  public:
    static constexpr const char* class_name = "flower";
    using base_class = centity;
    void mark_for_update(const char*) override {}
    uobject* post_construct() override { return this; }
};
