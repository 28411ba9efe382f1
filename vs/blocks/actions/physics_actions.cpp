/*
 * Carries physics settings from blocks to script targets: forces, force fields, attractions,
 * collision groups, kinematic and breaking switches, and the stored data of a link. Activation
 * resolves the entity, hands over a request or plain values, and then ends the block; the force
 * field alone ends only when the target accepts it. Where a class has a fields() list, loading,
 * saving and cloning run from that one list, while the base part is copied separately. An
 * attraction passes its own address as the source, and its deactivation uses the same address to
 * take it back.
 */
#include "vs/blocks/actions/physics_actions.h"

#include "core/archive/archive_io.h"

namespace {

// The three p-force flags as "flags0": bit 1, bit 0, bit 2.
struct p_force_flags_io {
    // A reference to the block's own array, so read() changes the flags in place.
    uint8_t (&v)[3];
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        uint8_t bits = 0;
        // The bits go to a local first; a failed read leaves the three flags as they were.
        const bool ok = io(ar, key, name, io_bits8(bits));
        if (ok) {
            // Slots 0 and 1 are crossed against the bits: a stored 5 (binary 101) gives v[0] = 0,
            // v[1] = 1, v[2] = 1, which request() reads as continuous and mode set, local clear.
            v[0] = (bits >> 1) & 1;
            v[1] = bits & 1;
            v[2] = (bits >> 2) & 1;
        }
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        // Any nonzero slot counts as set, and the crossing must mirror read() or a saved block
        // would load with local and continuous exchanged.
        uint8_t bits = uint8_t((v[0] ? 2 : 0) | (v[1] ? 1 : 0) | (v[2] ? 4 : 0));
        io(ar, key, name, io_bits8(bits));
    }
};
p_force_flags_io io_p_force_flags(uint8_t (&v)[3]) {
    return {v};
}

// The force field's parameter block through the physics' reader, which clamps every parameter
// into its kind's range; the key is the reader's own.
struct field_params_io {
    force_field_params& p;
    bool read(archive_stream& ar, uint64_t, const char*) { return p.load(ar); }
    void write(archive_stream& ar, uint64_t, const char*) const { p.save(ar); }
};

// The index is the only tie between a key, its slot in values, and its member in request(); the
// three orders must change together.
const char* const attraction_keys[action_attraction::value_count] = {
    "min_distance", "max_distance", "min_power",   "max_power",    "near_power",  "far_power",
    "start_time",   "finish_time",  "start_modif", "finish_modif", "early_modif", "later_modif"};

struct counter {
    uint32_t n = 0;
    void take(const weak_ref&) { ++n; }
};
struct picker {
    uint32_t want, seen = 0;
    weak_ref found;
    void take(const weak_ref& e) {
        // The count rises on each visit, match or not: with want = 1 the first visit compares 0
        // and the second compares 1 and is kept. An index past the end leaves found null.
        if (seen++ == want) found = e;
    }
};

// Null when there is no entity table, the entity is gone, or it has no script side; callers test
// for it.
vs_script_target* physics_target_of(const weak_ref& e) {
    vs_entities* ents = vs_get_entities();
    return ents && e.is_alive() ? ents->script_target(e) : nullptr;
}

} // namespace

// ---- p-force ------------------------------------------------------------------------------------

template <class F> void action_p_force::fields(F& f) {
    // A member added here is loaded, saved and cloned at once; one left out is silently lost in
    // all three.
    f.prop("min_amount", min_amount);
    f.prop("max_amount", max_amount);
    f.prop("max_influence_dst", max_influence_dst);
    f.prop("bone", bone);
    f.prop("dir", dir);
    f.prop("flags0", flags, io_p_force_flags);
}

void action_p_force::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_p_force::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_p_force::copy_from(const action_p_force& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

script_force_request action_p_force::request() const {
    script_force_request r;
    r.bone = bone;
    r.dir = dir;
    r.min_amount = min_amount;
    r.max_amount = max_amount;
    r.max_influence_dst = max_influence_dst;
    // The slots are not in member order: 1 is continuous, 0 is local, 2 is mode.
    r.continuous = flags[1] != 0;
    r.local = flags[0] != 0;
    r.mode = flags[2] != 0;
    return r;
}

void action_p_force::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = physics_target_of(entity)) t->vs_add_force(request());
    // Outside the test, so a target that did not resolve still ends the block instead of leaving
    // it waiting.
    finish_once();
}

void action_p_force::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = physics_target_of(entity)) t->vs_remove_force();
}

// ---- force field --------------------------------------------------------------------------------

void action_force_field::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    // The wrapper writes through its reference straight into field.params. Position comes before
    // the parameters, in the same order as in save_props.
    field_params_io w{field.params};
    io(ar, "type", w);
}
void action_force_field::save_props(archive_stream& ar) {
    io_pos(ar);
    field_params_io w{field.params};
    io(ar, "type", w);
}
void action_force_field::copy_from(const action_force_field& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_force_field::activate_target(const weak_ref& entity) {
    vs_script_target* t = physics_target_of(entity);
    // Unlike the other blocks here, a missing target or a refused field gives no finish.
    if (t && t->vs_set_force_field(field.params)) finish_once();
}

// ---- attraction ---------------------------------------------------------------------------------

action_attraction::action_attraction() : action(true) {
    for (uint32_t i = 0; i < value_count; ++i)
        values[i] = i < 8 ? 0.0f : 1.0f;
}

template <class F> void action_attraction::fields(F& f) {
    for (uint32_t i = 0; i < value_count; ++i)
        f.prop(attraction_keys[i], values[i]);
    f.prop("satellite_bone", satellite_bone);
    f.pin(satellite);
}

// The base list is not called, so only these two pins are shown.
void action_attraction::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &satellite, "satellite");
}
void action_attraction::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_attraction::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_attraction::copy_from(const action_attraction& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

uint32_t action_attraction::satellite_count() {
    counter c;
    for_each_target(satellite, delegate(&c, member_function<&counter::take>()), false);
    return c.n;
}

weak_ref action_attraction::satellite_at(uint32_t index) {
    // Each call walks the whole pin again, so reading all satellites by index costs a walk per
    // satellite; activate_target gathers them in one walk.
    picker p{index};
    for_each_target(satellite, delegate(&p, member_function<&picker::take>()), false);
    return p.found;
}

script_attraction_request action_attraction::request() const {
    script_attraction_request r;
    // Same order as attraction_keys: slot 4, "near_power", lands in r.near_power.
    float* to[value_count] = {&r.min_distance, &r.max_distance, &r.min_power,   &r.max_power,
                              &r.near_power,   &r.far_power,    &r.start_time,  &r.finish_time,
                              &r.start_modif,  &r.finish_modif, &r.early_modif, &r.later_modif};
    for (uint32_t i = 0; i < value_count; ++i)
        *to[i] = values[i];
    r.satellite_bone = satellite_bone;
    // Identifies this attraction for the later vs_remove_attraction(this), so the address must
    // stay the same between the two calls.
    r.source = this;
    return r;
}

void action_attraction::activate_target(const weak_ref& entity) {
    vs_script_target* t = physics_target_of(entity);
    if (t) {
        struct collect {
            u_vector<weak_ref> found;
            void take(const weak_ref& e) { found.push_back(e); }
        } c;
        for_each_target(satellite, delegate(&c, member_function<&collect::take>()), false);
        // The array belongs to the local collector and dies with this scope, so the pointer is
        // good only during the call. With no satellites the count is 0.
        t->vs_add_attraction(request(), c.found.data(), c.found.size());
    }
    // Ends without a word: the class has no "finish".
    finish_once();
}

void action_attraction::deactivate_target(const weak_ref& entity) {
    if (vs_script_target* t = physics_target_of(entity)) t->vs_remove_attraction(this);
}

// ---- collision group, breaking, kinematic ---------------------------------------------------------

void action_collision_group::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_collision_group::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_collision_group::copy_from(const action_collision_group& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_collision_group::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = physics_target_of(entity)) t->vs_set_collision_group(collisions_group);
    finish_once();
}

void action_block_breaking::activate_target(const weak_ref& entity) {
    // The first argument is kinematic, the second blocks breaking; -1 leaves that property alone,
    // so this block and the kinematic one do not disturb each other's setting.
    if (vs_script_target* t = physics_target_of(entity)) t->vs_set_physics_props(-1, block_breacking ? 1 : 0);
    finish_once();
}

void action_kinematic::activate_target(const weak_ref& entity) {
    if (vs_script_target* t = physics_target_of(entity)) t->vs_set_physics_props(kinematic ? 1 : 0, -1);
    finish_once();
}

// 255 leaves a property as it is; "breakable" 0 blocks the breaking.
void action_set_physics_props::activate_target(const weak_ref& entity) {
    // Only 1 turns kinematic on; any other value but 255 turns it off.
    const int32_t k = kinematic == 255 ? -1 : (kinematic == 1 ? 1 : 0);
    // The sense is inverted, since the target takes "block breaking": breakable 0 becomes 1,
    // breakable 1 becomes 0. With kinematic 255 and breakable 0 the call is (-1, 1).
    const int32_t b = breakable == 255 ? -1 : (breakable == 0 ? 1 : 0);
    if (vs_script_target* t = physics_target_of(entity)) {
        // With both at 255 there is nothing to set and the target is not called, yet the block
        // still ends.
        if (k != -1 || b != -1) t->vs_set_physics_props(k, b);
    }
    finish_once();
}

void action_block_breaking::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_block_breaking::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_block_breaking::copy_from(const action_block_breaking& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_kinematic::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_kinematic::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_kinematic::copy_from(const action_kinematic& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_set_physics_props::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_set_physics_props::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_set_physics_props::copy_from(const action_set_physics_props& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- link ---------------------------------------------------------------------------------------

action_link::~action_link() {
    source.reset();
    destination.reset();
}

void action_link::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &destination, "destination");
    visit(user, &source, "source");
}

// "use_pref_dist" false leaves no preferred distance whatever "pref_dist" says; a preferred one is
// never below 0.
void action_link::io_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
    // In memory a negative pref_dist means none, and the file splits that into a switch and a
    // distance: -1 is written as false and 0, 5 as true and 5.
    bool use = pref_dist >= 0.0f;
    float d = use ? pref_dist : 0.0f;
    io(ar, "use_pref_dist", use);
    io(ar, "pref_dist", d);
    // Only reading folds the pair back: false with 5 gives -1, true with -2 gives 0, true with 5
    // gives 5. Saving leaves the member untouched.
    if (!ar.is_writer()) pref_dist = !use ? -1.0f : (d >= 0.0f ? d : 0.0f);
}

void action_link::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}
void action_link::save_props(archive_stream& ar) {
    io_props(ar);
}
void action_link::copy_from(const action_link& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
