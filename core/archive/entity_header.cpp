#include "core/archive/entity_header.h"

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"

namespace {

bool read_name_crc(archive_stream& ar, const char* key, uint16_t tag, uint32_t& out) {
    str_shared name;
    const bool ok = ar.read_stringz(0, key, name, tag);
    // A missing name is none; the empty name is a name like any other, its CRC that of "".
    out = name.is_null() ? 0xFFFFFFFFu : name.empty() ? crc32("", 0) : name.crc();
    return ok;
}

// Every form's values after the class and the key.
void io_tail(archive_stream& ar, entity_header_t& h) {
    io(ar, "att_bone_id", io_tagged(archive_string_kind::locator_str, h.locator));
    io(ar, "id", h.id);
    io(ar, "parent_id", h.parent_id);
    io(ar, "att_offset", h.offset);
}

} // namespace

bool io_entity_header(archive_stream& ar, uint16_t version, uint8_t load_kind, entity_header_t& h) {
    if (!ar.is_writer() && version < entity_header_id_version && load_kind > 1) {
        // Read only: older saved records name the class and the key.
        read_name_crc(ar, "class", 1, h.class_id);
        read_name_crc(ar, "static_data_key", 4, h.static_data_key);
    } else {
        io(ar, "class", h.class_id);
        io(ar, "static_data_key", h.static_data_key);
    }
    io_tail(ar, h);
    return !ar.failed();
}

bool read_entity_header(archive_stream& ar, uint16_t version, uint8_t load_kind, entity_header_t& out) {
    return io_entity_header(ar, version, load_kind, out);
}

void write_entity_header(archive_stream& ar, const entity_header_t& h) {
    entity_header_t out = h;
    io_entity_header(ar, entity_list_version, 0, out);
}

void write_entity_header_names(archive_stream& ar, const char* class_name, const char* key_name,
                               const entity_header_t& h) {
    ar.write_stringz(0, "class", class_name ? class_name : "");
    ar.write_stringz(0, "static_data_key", key_name ? key_name : "");
    entity_header_t out = h;
    io_tail(ar, out);
}
