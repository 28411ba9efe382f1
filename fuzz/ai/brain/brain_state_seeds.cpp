// Writes the seed inputs of the brain state fuzz target with the brain's own writer: a brain of
// the squad "west" with its memory, one that left its squad and one without a memory, plain and
// keyed, each also cut short. The first byte chooses the archive form the target writes back.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const char* kind : {"squad", "alone", "no_memory"}) {
        brain_state_fuzz::thinker t;
        const std::string k = kind;
        t.brain.store_mental_state(base_brain_unit::mental_alert, brain_state_fuzz::now);
        t.brain.memory.dangers()->sounds_count = 3;
        t.brain.memory.enemies()->target_time = brain_state_fuzz::now - 500;
        t.brain.cur_action = str_shared("idle");
        if (k == "alone") t.brain.leave_group();
        if (k == "no_memory") t.brain.memory.detach();
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                t.brain.save_state(*w);
                w->finish();
            }
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
            const std::string form = k + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"brain_state", {"corpus folder"}, &write_seeds});
