/*
 * Moves entity properties between an archive and memory, storing names where the running code uses
 * indices. Readers take the tagged string first and then look the name up in the model's skeleton
 * or a parameter table; writers do the reverse. Because names are stored, a saved property still
 * finds its target after bones or parameters are reordered. The io functions join a reader and its
 * writer behind the archive's direction.
 */
#include "game/entity/property_helpers.h"

#include "animation/skeleton/skeleton.h"
#include "animation/resources/motion_requests.h"
#include "core/archive/archive_stream.h"
#include "urender/models/model_loader.h"
#include "urender/models/render_model.h"
#include "vs/u_vs_core/script_ref_resolver.h"

namespace {

// The model's skeleton, counted for the helper's span: a model reloaded meanwhile cannot take it
// away under the lookup.
ref_ptr<skeleton> skeleton_of(const render_model* model) {
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    return ref_ptr<skeleton>(k ? k->get_skeleton() : nullptr);
}

// Tells a usable name from both a null handle and an empty string, which the archive can hold as
// different values.
bool filled(const str_shared& s) {
    return !s.is_null() && !s.empty();
}

// The stored name of a property of a kind, and the model's skeleton when the name is not empty.
struct named_read {
    str_shared text;
    ref_ptr<skeleton> skel;
};
named_read read_named(archive_stream& ar, uint64_t key, const char* name, archive_string_kind kind,
                      const render_model* model) {
    named_read r;
    // The string is read even when there is no model, so the archive moves past the property
    // either way. The skeleton is looked up only if there is a name to resolve.
    ar.read_tagged_string(key, name, kind, r.text);
    if (filled(r.text)) r.skel = skeleton_of(model);
    return r;
}

// Bones, locators and auxiliary bones share one id range here, and the order sets the priority: a
// bone hides a locator of the same name. When all three searches fail, the answer is what the last
// one returned.
uint16_t locator_id(const skeleton& s, const str_shared& name) {
    uint16_t id = s.find_bone(name);
    if (id == bone_none) id = s.find_locator(name);
    if (id == bone_none) id = s.find_aux_bone(name);
    return id;
}

void write_name(archive_stream& ar, uint64_t key, const char* name, archive_string_kind kind,
                const str_shared& value) {
    // Replaces a null handle by an empty string, so a missing name is written as a name with no
    // characters. write_no_name exists for the case where the difference must be kept.
    ar.write_tagged_string(key, name, kind, value.is_null() ? str_shared("") : value);
}

// No string at all: the null handle goes through the typed writer as it is.
void write_no_name(archive_stream& ar, uint64_t key, const char* name, archive_string_kind kind) {
    ar.write_tagged_string(key, name, kind, str_shared());
}

} // namespace

// An empty stored name and a model without a skeleton both give bone_none, so a caller can't tell
// them apart.
uint16_t read_bone_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model) {
    const named_read r = read_named(ar, key, name, archive_string_kind::bone_id, model);
    return r.skel ? r.skel->find_bone(r.text) : bone_none;
}

uint16_t read_locator_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model) {
    const named_read r = read_named(ar, key, name, archive_string_kind::locator_id, model);
    return r.skel ? locator_id(*r.skel, r.text) : bone_none;
}

// Parts use bone_none as their "not found" value too, so one test works for all the id readers.
uint16_t read_part_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model) {
    const named_read r = read_named(ar, key, name, archive_string_kind::part_id, model);
    return r.skel ? r.skel->find_bone_part(r.text) : bone_none;
}

uint16_t read_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table) {
    str_shared text;
    ar.read_tagged_string(key, name, archive_string_kind::param_id, text);
    if (!filled(text) || !table || !table->names) return bone_none;
    // A linear search in table order, so the first of two equal names wins.
    for (uint16_t i = 0; i < table->count; ++i)
        if (table->names[i] == text) return i;
    return bone_none;
}

str_shared read_motion_prop(archive_stream& ar, uint64_t key, const char* name, const render_model*) {
    // The model's animation sets name their motions as the skeleton does, so the stored name is
    // the resolved one.
    str_shared text;
    ar.read_tagged_string(key, name, archive_string_kind::animation_str, text);
    // Returns an empty string and not a null handle, so callers can compare or store the result
    // without a null test.
    return text.is_null() ? str_shared("") : text;
}

// Goes one step further than read_motion_prop and turns the name into the skeleton's motion index.
// The skeleton is fetched only after the name proves usable.
uint16_t read_anim_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model) {
    const str_shared motion = read_motion_prop(ar, key, name, model);
    if (!filled(motion)) return bone_none;
    const ref_ptr<skeleton> s = skeleton_of(model);
    return s ? s->find_motion(motion) : bone_none;
}

// Lets a motion be requested ahead of its use. An empty animation name is skipped, while a null
// set name is passed on as an empty one.
void announce_animation_ref(motion_request_list* requests, const str_shared& anim_set,
                            const str_shared& anim) {
    if (!requests || !filled(anim)) return;
    requests->request_skeleton_motion(anim_set.is_null() ? str_shared("") : anim_set, anim);
}

str_shared read_animation_ref(archive_stream& ar, uint64_t key, const char* name, const str_shared& anim_set,
                              motion_request_list* requests) {
    str_shared text;
    ar.read_tagged_string(key, name, archive_string_kind::animation_str, text);
    if (text.is_null()) text = str_shared("");
    // The announcement has no influence on the result: without a request list the name is still
    // returned.
    announce_animation_ref(requests, anim_set, text);
    return text;
}

str_shared read_script_ref(archive_stream& ar, uint64_t key, const char* name,
                           const script_ref_resolver* resolver) {
    str_shared text;
    ar.read_tagged_string(key, name, archive_string_kind::vs_ref, text);
    // Unlike the animation readers, this returns a null handle for an unusable name. A name the
    // resolver does not know is dropped as well, but with no resolver it is accepted unchecked.
    if (!filled(text) || (resolver && !resolver->knows_script(text))) return str_shared();
    return text;
}

ref_ptr<render_model> read_model_prop(archive_stream& ar, uint64_t key, const char* name) {
    str_shared text;
    ar.read_tagged_string(key, name, archive_string_kind::ref_model, text);
    // An empty name gives a null model without calling the loader.
    return filled(text) ? model_loader::load(text.c_str(), 1) : ref_ptr<render_model>();
}

// Three outcomes are kept apart. A bone that is found is written by name, bone_none as an empty
// string, and an id that can't be resolved as no string at all. Bone 70 of a 50-bone skeleton, or
// any real id with no model, is in the last group.
void write_bone_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                   uint16_t bone) {
    const ref_ptr<skeleton> s = skeleton_of(model);
    const skeleton::bone* b = s && bone != bone_none ? s->bone_at(bone) : nullptr;
    if (!b && bone != bone_none)
        write_no_name(ar, key, name, archive_string_kind::bone_id);
    else
        write_name(ar, key, name, archive_string_kind::bone_id, b ? b->name : str_shared());
}

void write_locator_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                      uint16_t id) {
    const ref_ptr<skeleton> s = skeleton_of(model);
    // Here a missing skeleton gives an empty name whatever the id is; there is no separate form
    // for an unresolved id as there is for bones.
    write_name(ar, key, name, archive_string_kind::locator_id, s ? s->id_name(id) : str_shared());
}

void describe_part_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                        uint16_t part) {
    const ref_ptr<skeleton> s = skeleton_of(model);
    // An unknown part and a missing skeleton both end as an empty name, which read_part_prop turns
    // back into bone_none.
    const skeleton::bone_part* p = s ? s->bone_part_at(part) : nullptr;
    write_name(ar, key, name, archive_string_kind::part_id, p ? p->name : str_shared());
}

void write_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table,
                      uint16_t index) {
    // The bounds test comes before the lookup because "no parameter" is itself an index value: in
    // a table of 4, index 4 and above write an empty name.
    const bool known = table && table->names && index < table->count;
    write_name(ar, key, name, archive_string_kind::param_id, known ? table->names[index] : str_shared());
}

// This and the next two take a name that is already resolved, so they need no model and do not
// check that the name exists in one.
void describe_motion_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& motion) {
    write_name(ar, key, name, archive_string_kind::animation_str, motion);
}

void describe_bone_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& bone) {
    write_name(ar, key, name, archive_string_kind::bone_id, bone);
}

void describe_locator_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& locator) {
    write_name(ar, key, name, archive_string_kind::locator_id, locator);
}

void describe_bone_array_prop(archive_stream& ar, uint64_t key, const char* name,
                              const u_vector<str_shared>& bones) {
    // The names go out as they are, without the replacement of null handles that write_name does
    // for single names.
    ar.write_str_array16(key, name, bones);
}

void describe_model_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model) {
    // A null model becomes an empty name, which read_model_prop reads back as a null model.
    write_name(ar, key, name, archive_string_kind::ref_model, model ? model->name : str_shared());
}

// The archive decides the direction, so one call site serves loading and saving. When reading,
// bone is assigned even if the archive has failed; check the result before relying on it.
bool io_bone_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                  uint16_t& bone) {
    if (ar.is_writer())
        write_bone_id(ar, key, name, model, bone);
    else
        bone = read_bone_id(ar, key, name, model);
    return !ar.failed();
}

// Writing and reading should be given models with the same names, since the id is rebuilt from the
// name and may differ from the one saved.
bool io_locator_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                     uint16_t& id) {
    if (ar.is_writer())
        write_locator_id(ar, key, name, model, id);
    else
        id = read_locator_id(ar, key, name, model);
    return !ar.failed();
}

// Needs only the parameter table. If a parameter moves from index 2 to 5 between saving and
// loading, the index read back is 5.
bool io_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table,
                   uint16_t& index) {
    if (ar.is_writer())
        write_param_prop(ar, key, name, table, index);
    else
        index = read_param_prop(ar, key, name, table);
    return !ar.failed();
}
