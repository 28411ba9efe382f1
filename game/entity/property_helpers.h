// Entity properties that name parts of a model: a bone to attach to, a locator to spawn at, a bone
// part to play a motion on, an animation parameter, a motion, another model. In memory they are
// small ids into the model's skeleton (u16, 0xFFFF none) or counted model references; in archives
// they are always names, so a level keeps working when a model is exported again with another bone
// order.
//
// Every helper takes the model's skeleton (none when the model is missing or has none), holds a
// counted reference to it while the archive reads or writes the name, and lets it go afterwards.
// Readers never report an error: an empty or unknown name, or a model without a skeleton, reads as
// none (0xFFFF, the empty name or null); a short archive is the archive's own failure. Writers store
// the id's name, the empty name for none.
//
// Locator ids share one space with bones: bone ids first, then locators, then aux bones; a name
// that is both a bone and a locator is the bone.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class motion_request_list;
class render_model;
class script_ref_resolver;

// A table of animation parameters: their names in index order.
struct anim_param_table {
    const str_shared* names = nullptr;
    uint16_t count = 0;
};

// "bone_id": the bone of that name.
uint16_t read_bone_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
// "locator_id": a bone, else a locator, else an aux bone of that name.
uint16_t read_locator_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
// "part_id": the bone part of that name.
uint16_t read_part_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
// "param_id": the parameter's index in the table (none for a missing or empty table).
uint16_t read_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table);
// "animation_str": the motion's name as the model's animations know it; the empty name when none
// was stored.
str_shared read_motion_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
// "animation_str": the motion's id: its entry in the motion table, else a choice among the name's
// variants.
uint16_t read_anim_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
// "animation_str": the name as stored (the empty name when none), announced to the motion requests
// with the owner's animation set (see announce_animation_ref).
str_shared read_animation_ref(archive_stream& ar, uint64_t key, const char* name, const str_shared& anim_set,
                              motion_request_list* requests);
// A non-empty name is wanted: bound in the named set, or, when the set name is empty or starts with
// "$" (a set chosen at run time), left to the resolution against every skeleton.
void announce_animation_ref(motion_request_list* requests, const str_shared& anim_set,
                            const str_shared& anim);
// "vs_ref, str_shared": the script's name; no string for the empty name, or for a name the
// resolver does not know (without a resolver every name is kept).
str_shared read_script_ref(archive_stream& ar, uint64_t key, const char* name,
                           const script_ref_resolver* resolver);
// "ref_model": the named model (shared through the model cache); null for the empty name.
ref_ptr<render_model> read_model_prop(archive_stream& ar, uint64_t key, const char* name);

// The empty name for 0xFFFF; no string for an id at or beyond the bone count (either reads back as
// none).
void write_bone_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                   uint16_t bone);
// The name of the id in the combined space.
void write_locator_id(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                      uint16_t id);
// The bone, locator and parameter properties by the archive's direction: the id is written as
// its name, or set to the id the stored name gives. False when the archive failed.
bool io_bone_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                  uint16_t& bone);
bool io_locator_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                     uint16_t& id);
bool io_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table,
                   uint16_t& index);
void describe_part_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model,
                        uint16_t part);
void write_param_prop(archive_stream& ar, uint64_t key, const char* name, const anim_param_table* table,
                      uint16_t index);
// The properties kept as names are stored as they are.
void describe_motion_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& motion);
void describe_bone_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& bone);
void describe_locator_prop(archive_stream& ar, uint64_t key, const char* name, const str_shared& locator);
// A u16 count, then each name.
void describe_bone_array_prop(archive_stream& ar, uint64_t key, const char* name,
                              const u_vector<str_shared>& bones);
// The model's name; the empty name without a model.
void describe_model_prop(archive_stream& ar, uint64_t key, const char* name, const render_model* model);
