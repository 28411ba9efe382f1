/*
 * Walks the collections of a physics description and rewrites out-of-range joint and material
 * values in place. validate_joints passes each D6 joint to validate_d6, which bounds the swing and
 * twist angles according to the joint's motions and then the linear limit. validate_materials
 * bounds friction from below and restitution from both sides. Nothing is rejected: a value is
 * replaced by a bound or by its partner limit, and most corrections are logged.
 */
#include "physics/world/ph_model_validation.h"

#include "core/log/log.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_joint.h"
#include "physics/descriptions/desc_mesh.h"
#include "physics/descriptions/desc_sdk.h"

namespace {

constexpr float pi = 3.1415927f;
constexpr float half_pi = 1.5707964f;
constexpr float largest = 3.4028235e38f;
// The linear limit's value is raised to at least this, so it never stays zero or negative.
constexpr float least_linear_value = 1e-7f;

// A comparison with a value that is not a number gives the other operand.
float min_of(float a, float b) {
    // The b == b test is false only for a NaN b, and then a is returned. A NaN a fails a < b, so b
    // is returned.
    return a < b ? a : b == b ? b : a;
}
float max_of(float a, float b) {
    return a > b ? a : b == b ? b : a;
}
// Written so that a value that is not a number fails it.
bool at_most(float v, float bound) {
    return v <= bound;
}

void joint_line(const char* model, uint32_t j, const char* info) {
    log_printf("!E1 Invalid joint! Model: [%s], joint index [%d], info: [%s]", model, int(j), info);
}

void material_line(const char* model, uint32_t k, const char* info) {
    log_printf("![PhysX]  Detected invalid material creation params! Physic model: [%s]", model);
    log_printf("![PhysX]  Material index [%d]. Info: [%s]", int(k), info);
}

// A linear-limit field that must lie in 0..largest: out of it (or not a number) it is logged and
// clamped.
void unbounded_field(float& v, const char* model, uint32_t j, const char* info, bool other_prefix) {
    // A NaN fails both comparisons and so reaches the correction, as does infinity, which is above
    // largest.
    if (v >= 0.0f && v <= largest) return;
    if (other_prefix)
        log_printf("E1 !Invalid joint! Model: [%s], joint index [%d], info: [%s]", model, int(j), info);
    else
        joint_line(model, j, info);
    // The inner call runs first: -3 stays -3 and is then raised to 0, while infinity or a NaN
    // becomes largest.
    v = max_of(min_of(v, largest), 0.0f);
}

void validate_d6(NX_D6_JOINT_DESC& d, const char* model, uint32_t j) {
    const uint32_t swing1 = d.motion[3], swing2 = d.motion[4], twist = d.motion[5];
    constexpr uint32_t limited = 1, free_motion = 2;
    // The value is held by reference, so the loop's corrections land in the description itself.
    struct swing {
        uint32_t motion;
        float& value;
        const char* low_info;
        const char* high_info;
    } swings[2] = {{swing1, d.swing1_limit.value, "swing1Limit must be more or eqv. to 0.0",
                    "swing1Limit must be less or eqv. to PI"},
                   {swing2, d.swing2_limit.value, "swing2Limit must be more or eqv. to 0.0",
                    "swing2Limit must be less or eqv. to PI"}};
    for (swing& s : swings) {
        // A swing that is locked or free keeps its stored limit unchecked.
        if (s.motion != limited) continue;
        if (s.value < 0.0f) {
            s.value = 0.0f;
            joint_line(model, j, s.low_info);
        }
        // Negated so that a NaN, which passes the test below zero, is caught here and becomes pi.
        if (!at_most(s.value, pi)) {
            s.value = pi;
            joint_line(model, j, s.high_info);
        }
    }
    if (twist == limited) {
        float& low = d.twist_limit.low.value;
        float& high = d.twist_limit.high.value;
        if (low < -pi) {
            low = -pi;
            joint_line(model, j, "twistLimit must be more or eqv. to -PI");
        }
        if (!at_most(high, pi)) {
            high = pi;
            joint_line(model, j, "twistLimit must be less or eqv. to PI");
        }
        // Runs after both ends have been bounded, because it compares them. A low of 1.0 with a
        // high of 0.5 becomes 0.5 for both; a NaN low also takes the high value.
        if (!(high >= low)) {
            low = high;
            joint_line(model, j, "");
        }
    }
    // A limited swing beside a free one gets the tighter bound of half pi. The loop above has
    // already cut the value to pi, so a limit of 4.0 is corrected and logged twice, while 2.0 is
    // only caught here.
    if (swing1 == limited && swing2 == free_motion && !at_most(d.swing1_limit.value, half_pi)) {
        d.swing1_limit.value = half_pi;
        joint_line(model, j,
                   "If swing1Motion is locked and swing2Motion is not locked, swing1Limit must be less or "
                   "eqv. to PI/2");
    }
    if (swing2 == limited && swing1 == free_motion && !at_most(d.swing2_limit.value, half_pi)) {
        d.swing2_limit.value = half_pi;
        joint_line(model, j,
                   "If swing2Motion is locked and swing1Motion is not locked, swing2Limit must be less or "
                   "eqv. to PI/2");
    }
    // The linear limit is bounded whatever the joint's motions are. Restitution and value are
    // corrected without a message, and a NaN ends at the upper bound: 1 for restitution, largest
    // for value.
    NX_JOINT_LIMIT_SOFT_DESC& lin = d.linear_limit;
    lin.restitution = max_of(min_of(lin.restitution, 1.0f), 0.0f);
    lin.value = max_of(min_of(lin.value, largest), least_linear_value);
    unbounded_field(lin.spring, model, j, "valid range for d6 linear stiffness must be in 0..inf range!",
                    false);
    unbounded_field(lin.damping, model, j, "valid range for d6 linear damping must be in 0..inf range!",
                    true);
    unbounded_field(lin.bounce_threshold, model, j,
                    "valid range for d6 linear bounceThreshold must be in 0..inf range!", false);
    unbounded_field(lin.contact_distance, model, j,
                    "valid range for d6 linear contactDistance must be in 0..inf range!", false);
}

} // namespace

void validate_joints(NX_SDK_DESC& desc, const char* model) {
    for (NX_COLLECTION_DESC* c : desc.models) {
        if (!c) continue;
        for (uint32_t j = 0; j < c->joints.size(); ++j) {
            NX_JOINT_DESC* joint = c->joints[j];
            // The kind check is what makes the downcast valid; joints of other kinds are left
            // untouched.
            if (joint && joint->kind() == joint_d6)
                validate_d6(*static_cast<NX_D6_JOINT_DESC*>(joint), model, j);
        }
    }
}

void validate_materials(NX_SDK_DESC& desc, const char* model) {
    for (NX_COLLECTION_DESC* c : desc.models) {
        if (!c) continue;
        // The logged index restarts at 0 in each collection and counts null entries, so it matches
        // the position in that collection's array.
        for (uint32_t k = 0; k < c->materials.size(); ++k) {
            NX_MATERIAL_DESC* m = c->materials[k];
            if (!m) continue;
            if (m->dynamic_friction < 0.0f) {
                material_line(model, k, "dynamicFriction must be more or eqv. to zero!");
                m->dynamic_friction = 0.0f;
            }
            if (m->static_friction < 0.0f) {
                material_line(model, k, "staticFriction must be more or eqv. to zero!");
                m->static_friction = 0.0f;
            }
            if (m->restitution < 0.0f) {
                material_line(model, k, "restitution must be in range 0..1!");
                m->restitution = 0.0f;
            }
            // Also catches a NaN, which passes the test above and becomes 1.
            if (!at_most(m->restitution, 1.0f)) {
                material_line(model, k, "restitution must be in range 0..1!");
                m->restitution = 1.0f;
            }
        }
    }
}
