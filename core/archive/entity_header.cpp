#include "core/archive/entity_header.h"

#include "core/archive/archive_stream.h"

namespace {

bool read_name_crc(archive_stream& ar, const char* key, uint16_t tag, uint32_t& out) {
    str_shared name;
    const bool ok = ar.read_stringz(0, key, name, tag);
    out = name.is_null() || !*name.c_str() ? 0xFFFFFFFFu : name.crc();
    return ok;
}

void write_tail(archive_stream& ar, const entity_header_t& h) {
    ar.write_tagged_string(0, "att_bone_id", archive_string_kind::locator_str, h.locator);
    ar.write_u16(0, "id", h.id);
    ar.write_u16(0, "parent_id", h.parent_id);
    ar.write_pose_43T(0, "att_offset", h.offset);
}

} // namespace

bool read_entity_header(archive_stream& ar, uint16_t version, uint8_t load_kind, entity_header_t& out) {
    if (version < entity_header_id_version && load_kind > 1) {
        read_name_crc(ar, "class", 1, out.class_id);
        read_name_crc(ar, "static_data_key", 4, out.static_data_key);
    } else {
        ar.read_u32(0, "class", out.class_id);
        ar.read_u32(0, "static_data_key", out.static_data_key);
    }
    ar.read_tagged_string(0, "att_bone_id", archive_string_kind::locator_str, out.locator);
    ar.read_u16(0, "id", out.id);
    ar.read_u16(0, "parent_id", out.parent_id);
    ar.read_pose_43T(0, "att_offset", out.offset);
    return !ar.failed();
}

void write_entity_header(archive_stream& ar, const entity_header_t& h) {
    ar.write_u32(0, "class", h.class_id);
    ar.write_u32(0, "static_data_key", h.static_data_key);
    write_tail(ar, h);
}

void write_entity_header_names(archive_stream& ar, const char* class_name, const char* key_name,
                               const entity_header_t& h) {
    ar.write_stringz(0, "class", class_name ? class_name : "");
    ar.write_stringz(0, "static_data_key", key_name ? key_name : "");
    write_tail(ar, h);
}
