// entity_header: the fixed start of every record of an entity list (levels, saved games,
// replicated spawns, the content compiler's output): which class to create, its static data key,
// the parent's bone or locator it hangs on, its id and its parent's id, and the attach offset.
// The entity's own configuration follows it in the same record.
//
// Readers check keys and tags in keyed archives (a mismatch is noted and reading goes on, as with
// every archive value); a short record fails the archive.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

// The version every writer writes; handed unchanged to every entity's configuration reader.
constexpr uint16_t entity_list_version = 30;
// Older records read while saved or replicated data is read (load kind above 1) carry the class and
// the static data key as names.
constexpr uint16_t entity_header_id_version = 25;

struct entity_header_t {
    uint32_t class_id = 0xFFFFFFFFu;
    uint32_t static_data_key = 0xFFFFFFFFu;
    str_shared locator; // empty: attached to the parent as a whole
    uint16_t id = 0xFFFF;
    uint16_t parent_id = 0xFFFF;
    matrix_43T offset = matrix_43T::identity();
};

// The current form written, or any form read (version and load kind choose an older reader);
// false when the archive failed.
bool io_entity_header(archive_stream& ar, uint16_t version, uint8_t load_kind, entity_header_t& h);
// True when the record was read whole (false: the archive failed). Names give their CRC-32 (the
// empty name that of "", 0), a missing name 0xFFFFFFFF.
bool read_entity_header(archive_stream& ar, uint16_t version, uint8_t load_kind, entity_header_t& out);
// The current form: class and key as "u32".
void write_entity_header(archive_stream& ar, const entity_header_t& h);
// The older form of saved data, class and key as names; tools write it for old lists.
void write_entity_header_names(archive_stream& ar, const char* class_name, const char* key_name,
                               const entity_header_t& h);
