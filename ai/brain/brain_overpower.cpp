// Which hits overpower an NPC (the close-range heavy weapons within the NPC's radius for them, and
// a few weapons at any range), which kills blow the body apart, and the headshot motion of a hit's
// direction.
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/crc/crc32.h"

namespace {

// Class ids hashed once from the weapon names. The order of the first list is a contract: position
// plus one is the kind that overpower_kind returns, and overpower_radius turns that kind back into
// a radius index. Inserting a name in the middle would shift the radii of those after it. The
// other two lists are only searched, so their order is free.
struct weapon_classes {
    uint32_t kind_ids[10];
    uint32_t always[4];
    uint32_t explosive[6];
    weapon_classes() {
        static const char* const kinds[10] = {"WEAPON_DUPLET",    "WEAPON_DUPLET_2B", "WEAPON_DUPLET_3B",
                                              "WEAPON_DUPLET_4B", "WEAPON_ABZAC",     "WEAPON_UBOYNICHEG",
                                              "WEAPON_ASHOT",     "WEAPON_SAIGA",     "WEAPON_NOOB_SHOTGUN",
                                              "WEAPON_BIGUN"};
        static const char* const any_range[4] = {"KULEMET", "WEAPON_PREVED", "WEAPON_GATLING",
                                                 "HELSING_ARROW"};
        static const char* const blasts[6] = {"WEAPON_DYNAMITE",       "WEAPON_STICKY_DYNAMITE",
                                              "WEAPON_FLAME_DYNAMITE", "WEAPON_C4_DYNAMITE",
                                              "WEAPON_MEDVED",         "WEAPON_NOOB_LAUNCHER"};
        for (int i = 0; i < 10; ++i)
            kind_ids[i] = make_clsid(kinds[i]);
        for (int i = 0; i < 4; ++i)
            always[i] = make_clsid(any_range[i]);
        for (int i = 0; i < 6; ++i)
            explosive[i] = make_clsid(blasts[i]);
    }
};

const weapon_classes& classes() {
    // Built on the first call and kept from then on, so the names are not hashed again for each
    // hit.
    static const weapon_classes c;
    return c;
}

// One sector of hit directions and its motion. Straight behind is split into two entries with the
// same motion, because the angle jumps from 180 to -180 there; the 5 degrees beyond each end
// absorb small overshoots.
struct headshot_entry {
    float min, max;
    const char* motion;
};

// Degrees relative to the facing; the borders belong to neither side.
constexpr headshot_entry headshots[] = {
    {-185.0f, -157.0f, "delta_headshot_danger_rifle_regdoll_bwd_0"},
    {-157.0f, -112.0f, "delta_headshot_danger_rifle_regdoll_bwd_left_0"},
    {-112.0f, -67.0f, "delta_headshot_danger_rifle_regdoll_left_0"},
    {-67.0f, -22.0f, "delta_headshot_danger_rifle_regdoll_fwd_left_0"},
    {-22.0f, 22.0f, "delta_headshot_danger_rifle_regdoll_fwd_0"},
    {22.0f, 67.0f, "delta_headshot_danger_rifle_regdoll_fwd_right_0"},
    {67.0f, 112.0f, "delta_headshot_danger_rifle_regdoll_right_0"},
    {112.0f, 157.0f, "delta_headshot_danger_rifle_regdoll_bwd_right_0"},
    {157.0f, 185.0f, "delta_headshot_danger_rifle_regdoll_bwd_0"},
};

} // namespace

// Returns 1 to 10 for a listed weapon and 0 for any other, so the result can be used directly as a
// condition.
uint8_t ai_brain_unit::overpower_kind(uint32_t weapon_class) {
    const weapon_classes& c = classes();
    for (uint8_t i = 0; i < 10; ++i)
        if (c.kind_ids[i] == weapon_class) return uint8_t(i + 1);
    return 0;
}

float ai_brain_unit::overpower_radius(uint8_t kind) const {
    // Kinds 1..5, 7 and 8 have their own radius, 9 the shotgun's, the rest the uboynicheg's.
    uint32_t index = 5;
    if (kind >= 1 && kind <= 5)
        index = kind - 1u;
    else if (kind == 7 || kind == 8)
        index = kind - 1u;
    else if (kind == 9)
        index = 8;
    float radius = 0.0f, factor = 1.0f;
    const ai_npc* npc = owner();
    // Without an answer from the NPC the radius is 999, which in practice means no range limit.
    // The factor fetched here is discarded; is_overpowered applies its own.
    if (!npc || !npc->ai_overpower_radius(index, radius, factor)) return 999.0f;
    return radius;
}

bool ai_brain_unit::is_overpowered(uint32_t weapon_class, const vec3f& attacker) const {
    const ai_npc* npc = owner();
    float radius = 0.0f, factor = 1.0f;
    // This first query acts as a gate: if the NPC has no radius at index 5, nothing overpowers it,
    // not even the any-range weapons. Its factor then scales the reach of every kind, while the
    // radius read here is not used.
    if (!npc || !npc->ai_overpower_radius(5, radius, factor)) return false;
    if (const uint8_t kind = overpower_kind(weapon_class)) {
        const float reach = overpower_radius(kind) * factor;
        const vec3f d = attacker - npc->ai_npc_position();
        // Squared lengths save a square root. With radius 4 and factor 1.5 the reach is 6: an
        // attacker 5 away gives 25 < 36 and overpowers, one exactly 6 away does not. A weapon with
        // a kind is decided here and never reaches the any-range list.
        return dot(d, d) < reach * reach;
    }
    for (uint32_t id : classes().always)
        if (id == weapon_class) return true;
    return false;
}

bool ai_brain_unit::is_explosive_kill(uint32_t weapon_class, float power) {
    // Power must exceed 1; exactly 1 is not enough. Written as a negation, the test also rejects a
    // NaN.
    if (!(power > 1.0f)) return false;
    for (uint32_t id : classes().explosive)
        if (id == weapon_class) return true;
    return false;
}

// Picks a die-hard motion for an overpowering hit by the part of the body struck. It returns
// false, with out untouched, if the hit does not overpower, the bone belongs to neither half, or
// the NPC cannot play the state for that half.
bool ai_brain_unit::die_hard_motion(uint32_t weapon_class, const vec3f& attacker, uint16_t bone,
                                    const char*& out) const {
    const ai_npc* npc = owner();
    if (!npc || !is_overpowered(weapon_class, attacker)) return false;
    // 0xFFFF stands for no bone and is passed through without asking the NPC. It matches neither
    // half, so such a hit gets no motion.
    const uint16_t kind = bone == 0xFFFF ? 0xFFFF : npc->ai_bone_kind(bone);
    const bool upper = kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 8;
    const bool lower = kind == 3 || kind == 6 || kind == 7;
    if (upper && npc->ai_can_play_state("die_hard_upper_body")) {
        out = "die_hard_upper_body";
        return true;
    }
    if (lower && npc->ai_can_play_state("die_hard_lower_body")) {
        out = "die_hard_lower_body";
        return true;
    }
    return false;
}

// Takes the yaw in radians. A yaw of 0.5 is about 28.6 degrees and gives the forward-right motion.
// The angle is not wrapped, so 4 radians, about 229 degrees, matches no sector and returns null,
// as does an angle on a border. Callers must handle null.
const char* ai_brain_unit::headshot_motion(float yaw) {
    // A border stays one after the trip through radians: within a ten-thousandth of a degree.
    const float degrees = yaw * 180.0f / 3.14159265f;
    for (const headshot_entry& e : headshots)
        if (degrees - e.min > 1e-4f && e.max - degrees > 1e-4f) return e.motion;
    return nullptr;
}
