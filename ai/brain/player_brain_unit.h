// player_brain_unit: the brain the player carries, so that what other brains ask of a character
// (covers, animation states) works for the player too. Its animation mode is always danger, its
// states map onto the few of the player's graph, and it offers other brains the combat cover
// nearest to the player, searched again only when the player has moved 2 m from the last search
// point and not within a second of a failed search. Its sight uses the player's own values in every
// mental state. Nothing of its own is saved.
#pragma once

#include <cmath>
#include <cstdint>

#include "ai/brain/ai_brain_unit.h"
#include "core/refs/object_links.h"

struct vision_parameters;

class player_brain_unit : public ai_brain_unit {
  public:
    player_brain_unit() : ai_brain_unit(brain_kind::player_controller) {}
    ~player_brain_unit() override { found_cover.reset(); }

    // The player's graph knows standing or walking and crouching: every idle and move state walks,
    // every crouching one crouches; other names stay.
    static str_shared anim_state_name(const str_shared& name);
    // Within 2 m on each axis (2 m plus the extra height upwards and downwards); an unset point is
    // never near.
    static bool near_point(const vec3f& p, const vec3f& q, float extra_height);
    // The cover nearest to the player for other brains' cover queries: the last one found while the
    // player stays near where it was searched (empty when it has gone since), the held cover when
    // the player stands by it, else a new search. Always true.
    bool own_cover(weak_ref& cover);
    void refresh_cover(const vec3f& p, float extra_height);
    bool search_cover(const vec3f& p, float extra_height);
    // The combat cover search around the point (the level's covers; a test may stand in).
    virtual bool find_combat_cover(const vec3f& p, float radius, float extra_height, weak_ref& out);
    // The combat cover a cover belongs to (the level's covers; a test may stand in).
    virtual bool combat_cover_of(const cover_record* c, const combat_cover*& out) const;
    // Other brains' nearest-cover choice weighs the cover the player offers.
    bool own_cover_candidate(weak_ref& link, const combat_cover*& source) override;
    // The player's own sight values (its class record's); false when the player has none.
    virtual bool player_vision(vision_parameters& out) const {
        (void)out;
        return false;
    }
    // The player's sight never follows its mental state: before every sensor update its own
    // values replace the selected set, with no blend toward another.
    void update_sensor_conditions(uint32_t elapsed) override;
    // Whether the sight now looks with the player's own values.
    bool sight_is_own() const;
    // States asked of the player's body play as its graph knows them.
    str_shared translate_anim_state(const str_shared& name) override { return anim_state_name(name); }

    vec3f search_point{NAN, NAN, NAN};
    uint32_t retry_time = 0;
    ucover_link found_cover;
    uint32_t searches = 0;
};
