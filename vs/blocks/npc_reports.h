// What characters, their brains and monsters report to the script triggers that watch them. The
// triggers embed these interfaces; the character, brain and monster code keeps the lists that
// hold them (a trigger joins through those lists while it is on and its targets are linked) and
// calls them on the game thread. The script layer declares them so that blocks sit below ai/ and
// game/.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

// One event of a watched character (a battering charge, a corpse found, the AI map clamping or
// left, a path to the enemy failed, a dialog begun or ended, a cover passed).
class npc_event_report {
  public:
    virtual void on_npc_event(const weak_ref& npc) = 0;

  protected:
    ~npc_event_report() = default;
};

// A state of a watched character that begins and ends (wounded, cover blocked, alert search, in
// cover, a threat felt).
class npc_span_report {
  public:
    virtual void on_npc_begin(const weak_ref& npc) = 0;
    virtual void on_npc_end(const weak_ref& npc) = 0;

  protected:
    ~npc_span_report() = default;
};

// A shot of a watched creature as its weapon describes it: the weapon's kind bit (its place in the
// is-fire table, silenced forms their own), whether it was the weapon's second attack, and the
// under-barrel launcher or shotgun, or a thrown explosive, in its stead.
struct vs_shot {
    uint32_t kind_bit = 0;
    bool secondary = false, launcher = false, shotgun = false, thrown = false;
};

// A trigger that watches a creature's shots: the creature asks its masks and switches on every
// shot and calls on_fire when the shot matches them.
class vs_fire_listener {
  public:
    virtual uint32_t fire_primary_mask() = 0;
    virtual uint32_t fire_secondary_mask() = 0;
    virtual bool fire_dynamite() = 0;
    virtual bool fire_launcher() = 0;
    virtual bool fire_shotgun() = 0;
    virtual void on_fire() = 0;
    // A thrown explosive counts by the dynamite switch alone, an under-barrel shot by its own
    // switch, any other by the weapon's bit in the attack's mask.
    bool fire_matches(const vs_shot& s) {
        if (s.thrown) return fire_dynamite();
        if (s.launcher) return fire_launcher();
        if (s.shotgun) return fire_shotgun();
        return (s.kind_bit & (s.secondary ? fire_secondary_mask() : fire_primary_mask())) != 0;
    }

  protected:
    ~vs_fire_listener() = default;
};

// What a character perceived (seen, heard) and how strongly.
class npc_perception_report {
  public:
    virtual void on_perceived(const weak_ref& entity, float value) = 0;

  protected:
    ~npc_perception_report() = default;
};

// An entity's health as a fraction of its full health.
// The pointer of a menu that looks into the world starting and stopping to rest on an entity.
class vs_interest_listener {
  public:
    virtual void interest_begin() = 0;
    virtual void interest_end() = 0;

  protected:
    ~vs_interest_listener() = default;
};

class health_report {
  public:
    virtual void on_health(const weak_ref& entity, float level) = 0;

  protected:
    ~health_report() = default;
};

// A monster's state by its kind's numbering (the librarian's states, the aqua kinds' failures,
// the group roles, the watchman's call).
class monster_state_report {
  public:
    virtual void on_monster_state(const weak_ref& monster, uint32_t state) = 0;

  protected:
    ~monster_state_report() = default;
};

// The arahind's light: begins and finishes (after a delay in milliseconds); flag: the light is
// the arahind's own rather than forced.
class arahind_light_report {
  public:
    virtual void light_begin(bool flag) = 0;
    virtual void light_finish(bool flag, uint32_t delay_ms) = 0;

  protected:
    ~arahind_light_report() = default;
};

// The arahind's news to the triggers that watch her, in this order: weak begins and finishes, a
// light begins and finishes (fake_only: only a fake light shines), she lies down and stands up,
// and her first hit on the player poisoned it.
class arahind_listener {
  public:
    virtual void on_weak_begin() = 0;
    virtual void on_weak_finish() = 0;
    virtual void on_light_begin(bool fake_only) = 0;
    virtual void on_light_finish(bool fake_only) = 0;
    virtual void on_lay_begin() = 0;
    virtual void on_lay_finish() = 0;
    virtual void on_poison() = 0;

  protected:
    ~arahind_listener() = default;
};

// Told of the dialogs' phrases as the talks say them: (dialog, phrase, role) as each phrase
// starts, (dialog, -1, -1) once a talk has run out of phrases.
class vs_talk_listener {
  public:
    virtual void on_dialog_phrase(const str_shared& dialog, int32_t phrase, int32_t role) = 0;

  protected:
    ~vs_talk_listener() = default;
};

// The phrases of a dialog: how many, and each one's phrase and role numbers. The dialog system
// installs it; without it no dialog has phrases.
class vs_dialog_lookup {
  public:
    // False when no dialog has that name.
    virtual bool phrase_count(const char* dialog, uint32_t& count) = 0;
    virtual bool phrase_at(const char* dialog, uint32_t index, uint32_t& phrase, uint32_t& role) = 0;
    // How many speakers the dialog casts; false when no dialog has that name.
    virtual bool role_count(const char* dialog, uint32_t& count) {
        (void)dialog;
        (void)count;
        return false;
    }
    // The dialog starts with these characters in its roles, in order (the roles left over are
    // filled from the speakers nearby); a talk running first ends, one of this dialog goes on. Each
    // entry must be a character that can speak. False when it did not start.
    virtual bool start_dialog_cast(const char* dialog, const weak_ref* cast, uint32_t count) {
        (void)dialog;
        (void)cast;
        (void)count;
        return false;
    }
    // The dialog starts with the character in its first role and the others found nearby.
    virtual bool start_dialog_auto(const char* dialog, const weak_ref& first) {
        return start_dialog_cast(dialog, &first, 1);
    }
    // A listener is told until it is removed; added twice, it is told once.
    virtual void add_dialog_listener(vs_talk_listener* l) { (void)l; }
    virtual void remove_dialog_listener(vs_talk_listener* l) { (void)l; }

  protected:
    ~vs_dialog_lookup() = default;
};
void vs_set_dialog_lookup(vs_dialog_lookup* l);
vs_dialog_lookup* vs_get_dialog_lookup();
