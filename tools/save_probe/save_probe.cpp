// Prints where the players stand in a saved game, read with the game's own readers:
// the user file with its trailer, the save container, its unpacked sections, the dynamic block's entity
// records, their headers and the player's placement at the front of its configuration. The end-to-end runs
// check a walk with it.
//
// usage: save_probe [--ammo | --heaps | --class CLASS | --records CLASS] <save file>
// One line per player (or per entity of the NPC class CLASS, such as NPC or HUMAN, a dead one's
// line ending in "fully_dead"):
// "<id> <x> <y> <z> <name>"; with --ammo one line per ammunition box instead, "<id> <rounds>
// <name>", its configuration read by the box's own reader; with --heaps one line per loot heap,
// "<id> <kind> <stack> <rounds> <dynamite> <filter> <medkit> <money> <name>", read by the heap's
// own reader. Exit status 1 when the save cannot be read, 2 when it holds no such entity.
#include <cstdio>
#include <map>
#include <string>

#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/files/memory_reader.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/save/save_data.h"
#include "game/entity/placement/entity_placement.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/object_factory.h"
#include "game/session/save/entity_pieces.h"
#include "core/crc/crc32.h"

namespace {

struct probe {
    uint32_t class_id = 0;
    bool npc = false;
    uint32_t found = 0;
    bool damaged = false;
    bool boxes = false;
    bool heaps = false;
    bool records = false;
    // With records: the ids of the class, and each one's configuration line until its state is read.
    std::map<uint16_t, std::string> lines;
    std::map<uint16_t, std::string> states;
};

// A box made by its class and configured from the record as a level load configures it.
bool print_box(const entity_header_t& h, archive_stream& ar, uint16_t version) {
    uobject* o = create_entity(h.class_id, h.static_data_key);
    ammo* box = o ? uobject_cast<ammo>(o) : nullptr;
    const bool ok = box && box->load_config(ar, version);
    if (ok)
        std::printf("%u %u %s\n", unsigned(h.id), unsigned(box->get_count()),
                    o->name.c_str() ? o->name.c_str() : "");
    if (o) destroy_object(o);
    return ok;
}

// A heap made by its class and configured from the record as a level load configures it.
bool print_heap(const entity_header_t& h, archive_stream& ar, uint16_t version) {
    uobject* o = create_entity(h.class_id, h.static_data_key);
    heap* loot = o ? uobject_cast<heap>(o) : nullptr;
    const bool ok = loot && loot->load_config(ar, version);
    if (ok)
        std::printf("%u %u %u %u %u %u %u %u %s\n", unsigned(h.id), unsigned(loot->heap_type),
                    unsigned(loot->count), unsigned(loot->ammo_loaded), unsigned(loot->dynamite),
                    unsigned(loot->filter), unsigned(loot->medkit), unsigned(loot->money_stor),
                    o->name.c_str() ? o->name.c_str() : "");
    if (o) destroy_object(o);
    return ok;
}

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
    if (p.records) {
        char line[64];
        std::snprintf(line, sizeof line, "%u %u %08x", unsigned(h.id), unsigned(size),
                      unsigned(crc32(record, size)));
        p.lines[h.id] = line;
        ++p.found;
        return;
    }
    if (p.boxes || p.heaps) {
        if (p.heaps ? print_heap(h, *ar, version) : print_box(h, *ar, version))
            ++p.found;
        else
            p.damaged = true;
        return;
    }
    entity_placement place;
    if (!(p.npc ? read_npc_placement(*ar, place) : read_player_placement(*ar, place))) {
        p.damaged = true;
        return;
    }
    const matrix& m = place.pose;
    std::printf("%u %.3f %.3f %.3f %s%s\n", unsigned(h.id), double(m.m[3][0]), double(m.m[3][1]),
                double(m.m[3][2]), place.name.c_str() ? place.name.c_str() : "",
                place.fully_dead ? " fully_dead" : "");
    ++p.found;
}

void visit_state(void* user, uint16_t id, const uint8_t* state, uint32_t size) {
    probe& p = *static_cast<probe*>(user);
    if (!p.lines.count(id)) return;
    char line[32];
    std::snprintf(line, sizeof line, " %u %08x", unsigned(size), unsigned(crc32(state, size)));
    p.states[id] = line;
}

} // namespace

int main(int argc, char** argv) {
    const bool boxes = argc == 3 && std::string(argv[1]) == "--ammo";
    const bool heaps = argc == 3 && std::string(argv[1]) == "--heaps";
    const bool records = argc == 4 && std::string(argv[1]) == "--records";
    const bool by_class = (argc == 4 && std::string(argv[1]) == "--class") || records;
    if (argc != 2 && !boxes && !heaps && !by_class) {
        std::fprintf(stderr,
                     "usage: save_probe [--ammo | --heaps | --class CLASS | --records CLASS] <save file>\n");
        return 1;
    }
    if (boxes || heaps) register_class_families();
    const char* const class_name = by_class ? argv[2] : boxes ? "AMMO" : heaps ? "HEAP" : "PLAYER";
    // The readers say why they refuse a save on the game's log: here, on the error stream.
    log_add_listener(&log_stderr_listener);
    // Read as the game reads a named save: from its folder as the documents folder, the file's
    // checked trailer taken off, then the container.
    const std::string path = argv[argc - 1];
    const size_t slash = path.find_last_of('/');
    user_folder_set(1, slash == std::string::npos ? "." : path.substr(0, slash).c_str());
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    save_data save;
    ref_ptr<autofree_reader> file{user_file_read(name.c_str(), 1)};
    if (!file || !save_read(save, file->data, uint32_t(file->size), false, name.c_str())) {
        std::fprintf(stderr, "save_probe: '%s' is no readable save\n", path.c_str());
        return 1;
    }
    storage_ref header, dynamic, active;
    if (!save_unpack(save, &header, &dynamic, &active, false) || !dynamic) {
        std::fprintf(stderr, "save_probe: the sections of '%s' do not unpack\n", path.c_str());
        return 1;
    }
    probe p;
    p.class_id = make_clsid(class_name);
    p.boxes = boxes;
    p.heaps = heaps;
    p.records = records;
    p.npc = by_class;
    memory_reader block(dynamic->bytes(), int32_t(dynamic->content_length()));
    if (!visit_dynamic_records(block, &visit, &p) || p.damaged) {
        std::fprintf(stderr, "save_probe: the entity records of '%s' are damaged\n", path.c_str());
        return 1;
    }
    if (records) {
        memory_reader states(active ? active->bytes() : nullptr,
                             active ? int32_t(active->content_length()) : 0);
        if (active && !visit_active_records(states, &visit_state, &p)) {
            std::fprintf(stderr, "save_probe: the entity states of '%s' are damaged\n", path.c_str());
            return 1;
        }
        for (const auto& l : p.lines) {
            const auto st = p.states.find(l.first);
            std::printf("%s%s\n", l.second.c_str(),
                        st != p.states.end() ? st->second.c_str() : " 0 00000000");
        }
    }
    return p.found ? 0 : 2;
}
