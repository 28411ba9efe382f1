// uobject_params: the class parameter section of uobject, shared by every entity of one class id
// and static data key. Every class parameter block holds one; it begins with the pair the block was
// loaded under, and it is what an entity's class-parameter pointer addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/str_shared.h"

class archive_stream;
class param_reader;

struct uobject_params {
    // Blocks that begin with this section are 8-byte aligned unless their type says otherwise.
    static constexpr size_t block_alignment = 8;

    uint32_t class_id = 0xFFFFFFFFu;
    uint32_t key = 0xFFFFFFFFu;
    str_shared caption;
    // Booleans kept as 0 or 1.
    int32_t editable = 0;
    int32_t visible_for_ai = 0;
    int32_t block_ai_los = 0;
    int32_t accept_fast_explosion = 0;
    int32_t collideable = 0;
    float usage_distance = 0.0f;

    // The caption inside the "__edit" section, then the five flags and "usage_distance".
    void load(param_reader& r);
    // The same values: the caption as "stringz" inside "__edit", the flags one byte each.
    void save(archive_stream& w) const;
    // The fields of both, read or written by the archive's direction.
    void io_fields(archive_stream& ar);
    void io_fields(param_reader& r);
};
