// Prints where the entities of one class stand in a saved game, read with the game's own readers:
// the save container, its unpacked sections, the dynamic block's entity records, their headers and
// the placement at the front of each configuration. The end-to-end runs check a walk with it.
//
// usage: save_probe <save file> <class name>
// One line per entity of that class: "<name> <x> <y> <z>". Exit status 1 when the save cannot be
// read, 2 when it holds no entity of the class.
#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/files/memory_reader.h"
#include "core/save/save_data.h"
#include "game/entity/entity_placement.h"
#include "game/entity/uobject.h"
#include "game/session/save/entity_pieces.h"
#include "core/crc/crc32.h"

namespace {

struct probe {
    uint32_t class_id = 0;
    uint32_t found = 0;
    bool damaged = false;
};

void visit(void* user, uint16_t version, uint16_t, const uint8_t* record, uint32_t size) {
    probe& p = *static_cast<probe*>(user);
    ref_ptr<archive_stream> ar = archive_reader_create({}, record, size);
    entity_header_t h;
    // Saved records are read as a saved game's load reads them (load kind 2).
    if (!ar || !read_entity_header(*ar, version, 2, h)) {
        p.damaged = true;
        return;
    }
    if (h.class_id != p.class_id) return;
    entity_placement place;
    if (!io_entity_placement(*ar, place)) {
        p.damaged = true;
        return;
    }
    const matrix& m = place.pose;
    std::printf("%s %.3f %.3f %.3f\n", place.name.c_str() ? place.name.c_str() : "", double(m.m[3][0]),
                double(m.m[3][1]), double(m.m[3][2]));
    ++p.found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_probe <save file> <class name>\n");
        return 1;
    }
    save_data save;
    if (!save_read_file(save, argv[1], false)) {
        std::fprintf(stderr, "save_probe: '%s' is no readable save\n", argv[1]);
        return 1;
    }
    storage_ref header, dynamic, active;
    if (!save_unpack(save, &header, &dynamic, &active, false) || !dynamic) {
        std::fprintf(stderr, "save_probe: the sections of '%s' do not unpack\n", argv[1]);
        return 1;
    }
    probe p;
    p.class_id = make_clsid(argv[2]);
    memory_reader block(dynamic->bytes(), int32_t(dynamic->content_length()));
    if (!visit_dynamic_records(block, &visit, &p) || p.damaged) {
        std::fprintf(stderr, "save_probe: the entity records of '%s' are damaged\n", argv[1]);
        return 1;
    }
    return p.found ? 0 : 2;
}
