// Writes the seed inputs of the covers-file fuzz target with the cover manager's own writer: a
// level's covers with every list, plain and keyed, each cut short, and the owner states of its
// covers, and a combat covers file. The first byte chooses the reader (covers_file_ops.h).
#include <cstring>
#include <string>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/covers_file_ops.h"
#include "fuzz/seed_file.h"

namespace {

// One manager, filled by fill, supplies three kinds of seed: the covers file in both archive
// forms, a combat covers file and a saved owner state. write_seeds puts a reader byte ahead of
// what the manager wrote. The lock time is changed only after the covers files are written, so
// those seeds carry the records as fill left them. A writer that fails ends the run at once, while
// a failed file write only turns the result false.
void fill(cover_manager& m) {
    m.reserve_covers(covers_file_fuzz::state_covers);
    for (uint32_t i = 0; i < covers_file_fuzz::state_covers; ++i) {
        cover_record* r = m.add_cover();
        r->position = {float(i) * 2.0f, 0.0f, -1.0f};
        r->ground_cell = int32_t(i);
        r->conn_reg = 0;
        r->dist_in_dir = 0x10203040u;
        // Alternates 0 and 1, matching the two group names pushed below.
        r->group0 = uint8_t(i % 2);
        r->direction = 0x4000;
        r->cover_type = 1;
        r->allowed_actions = 3;
        r->set_radius(1.5f);
    }
    m.names().push_back({str_shared("door_west"), 0});
    m.names().push_back({str_shared("ledge"), 2});
    m.groups().push_back(str_shared("yard_west"));
    m.groups().push_back(str_shared("yard_east"));
    // The sources are out of order on purpose of coverage: the links stored are 2 to 3, 0 to 1 and
    // 1 to 2.
    for (uint16_t from : {uint16_t(2), uint16_t(0), uint16_t(1)}) {
        cover_link_record l;
        l.from.load_id(from);
        l.to.load_id(uint16_t((from + 1) % 4));
        l.move_action = str_shared("cover_run");
        l.cost = 400;
        m.move_links().push_back(static_cast<cover_link_record&&>(l));
    }
    cover_path_link p;
    p.from.load_id(0);
    p.to.load_id(1);
    p.cost = 700;
    m.path_links().push_back(p);
    m.dist_coefs().push_back(1.5f);
    m.dist_infos().push_back(0x21);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    cover_manager m;
    fill(m);
    bool ok = true;
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        if (!m.write_covers(out.get(), flags)) return false;
        // The reader byte comes first, so the cut copies below keep it too.
        std::vector<uint8_t> file{uint8_t(flags ? 0x80 : covers_file_fuzz::whole_file)};
        file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
        const std::string form = flags ? "_keyed" : "_plain";
        // The write stands left of the && so that it still runs after an earlier failure.
        ok = seed_file::write(dir, "file" + form, file) && ok;
        // Two thirds of the whole, rounded down: 100 bytes would leave 66.
        ok = seed_file::write(dir, "file" + form + "_cut", file.data(), file.size() * 2 / 3) && ok;
    }
    // A combat covers file of two of them, by the same manager's writer (the target reads every
    // input as one too).
    combat_cover combat[2];
    combat[0].cover = 2;
    combat[1].cover = 0;
    for (combat_cover& c : combat) {
        c.positions = 1;
        const float at[3] = {1.0f, 0.0f, -1.0f};
        const int32_t cell = 1;
        std::memcpy(c.fire[0], at, 12);
        // The cell index follows the three floats, filling bytes 12 to 15 of the entry.
        std::memcpy(c.fire[0] + 12, &cell, 4);
    }
    std::vector<uint8_t> combat_file;
    if (!m.write_combat_covers(combat, 2, 1, combat_file)) return false;
    combat_file.insert(combat_file.begin(), uint8_t(covers_file_fuzz::whole_file));
    ok = seed_file::write(dir, "combat_file", combat_file) && ok;
    struct held_by_none : cover_owner_query {
        // Answers gone for whatever owner it is asked about.
        kind owner_kind(const weak_ref&) const override { return gone; }
    } none;
    // Lies 4000 beyond the 1000 handed to save_state below.
    m.record(1)->next_lock = 5000;
    storage_ref state(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(state.get(), archive_stream::flag_keyed);
        if (!w) return false;
        m.save_state(*w, 1000, none);
        // Finish, and the writer's release at the end of this block, come before the bytes are
        // read.
        w->finish();
    }
    std::vector<uint8_t> bytes{covers_file_fuzz::owner_state};
    bytes.insert(bytes.end(), state->bytes(), state->bytes() + state->content_length());
    ok = seed_file::write(dir, "state_keyed", bytes) && ok;
    return ok;
}

} // namespace

// Built during static initialization; write_seeds reads folders[0], the one folder named here.
static const seed_file::registration registered_seeds({"covers_file", {"corpus folder"}, &write_seeds});
