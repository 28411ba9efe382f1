// The attach-point property: a bone, locator or aux-bone id of an entity's model, stored in archives
// as the CRC-32 of the point's name (0xFFFFFFFF for none), so saved data survives skeleton edits
// that renumber the points.
//
// Ids are the skeleton's one space: bones 0 .. B-1, locators B .. B+L-1, then aux bones; 0xFFFF is
// the entity itself.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class skeleton_instance;
class uobject;

// The id of the named point (a bone, else a locator, else an aux bone); 0xFFFF when the skeleton has
// none of that name.
uint16_t attach_point_id(const skeleton_instance* s, const str_shared& name);
// The point's name; the null handle for 0xFFFF and unknown ids.
str_shared attach_point_name(const skeleton_instance* s, uint16_t id);
// The point's current model-space transform; false for 0xFFFF and unknown ids.
bool attach_point_xform(const skeleton_instance* s, uint16_t id, matrix& out);

// Reads a u32 name CRC and resolves it against the entity's skeleton through the shared strings:
// 0xFFFF for none, an unknown name, no entity, model or skeleton, or a failed read.
uint16_t read_attach_point(archive_stream& ar, uint64_t key, const char* name, const uobject* entity);
void write_attach_point(archive_stream& ar, uint64_t key, const char* name, uint16_t id,
                        const uobject* entity);
// Either of the two by the archive's direction.
bool io_attach_point(archive_stream& ar, uint64_t key, const char* name, uint16_t& id, const uobject* entity);
