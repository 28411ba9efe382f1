// Writes the seed inputs of the talk files' fuzz target: the demo's guards' talk as the content
// compiler writes it, each file after its reader's byte, plain and keyed.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "sound/speech/speech_manager.h"

namespace {

// Fills all three tables, though each seed saves just one. The values keep to what the fuzz target
// checks: each phrase's role, 0 or 1, is below roles_count 2, and the transition's min_delay 5
// does not exceed its max_delay 10.
void fill(speech::manager& m) {
    m.activities.push_back({str_shared("idle"), 0});
    m.activities.push_back({str_shared("patrol"), 1});
    speech_transition* t = m.scheme.add_transition();
    t->from = t->to = str_shared("guards");
    t->min_delay = 5;
    t->max_delay = 10;
    speech::dialog* d = m.scheme.add_group();
    d->name = str_shared("guards_chat");
    d->group = str_shared("guards");
    d->roles_count = 2;
    for (uint32_t r = 0; r < 2; ++r) {
        speech::phrase* p = d->add_phrase();
        p->phrase = p->item_name = str_shared(r ? "guard_b_line" : "guard_a_line");
        p->role = p->order = r;
    }
}

std::vector<uint8_t> saved(uint8_t kind, uint32_t flags) {
    speech::manager m;
    fill(m);
    storage_ref storage(memory_writer::create());
    {
        // The inner block drops this writer reference before the storage is read below.
        ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags | archive_stream::flag_unsized));
        if (kind == 0) m.save_activities(*w);
        if (kind == 1) m.save_config(*w);
        if (kind == 2) m.save_dialogs(*w);
        w->finish();
    }
    // The target takes its first byte modulo 3 to pick the reader and parses the rest, so kind
    // must lead and stay within 0 to 2: 2 picks load_dialogs, matching save_dialogs above.
    std::vector<uint8_t> out{kind};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    const char* names[] = {"activities", "config", "dialogs"};
    // k is both the index into names and the reader's byte, so the order of names must follow the
    // kinds in saved().
    for (uint8_t k = 0; k < 3; ++k)
        if (!seed_file::write(dir, names[k], saved(k, 0)) ||
            !seed_file::write(dir, std::string(names[k]) + "_keyed", saved(k, archive_stream::flag_keyed)))
            return false;
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"speech_files", {"corpus folder"}, &write_seeds});
