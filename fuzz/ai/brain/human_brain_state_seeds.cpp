// Writes the seed inputs of the human brain state fuzz target with the brain's own writers: a
// configuration with covers on and one with its ranges at their bounds, a state in a settled cover
// search with a cover listener and one lying wounded, plain and keyed, each also cut short. The
// first byte chooses the part (bit 1: configuration) and the archive form the target writes back.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/human_brain_state_ops.h"
#include "fuzz/seed_file.h"

namespace human_brain_state_seeds {
namespace {

bool write_one(const std::string& dir, const std::string& name, human_brain_unit& b, bool config) {
    bool ok = true;
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
            if (!w) return false;
            if (config)
                b.save_config(*w);
            else
                b.save_state(*w);
            w->finish();
        }
        std::vector<uint8_t> file{uint8_t((flags ? 1 : 0) | (config ? 2 : 0))};
        file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
        const std::string form = name + (flags ? "_keyed" : "_plain");
        ok = seed_file::write(dir, form, file) && ok;
        ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
    }
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    using namespace human_brain_state_fuzz;
    const std::string& dir = folders[0];
    bool ok = true;
    {
        fighter f;
        f.brain.combat.cc_flags = 3;
        f.brain.combat.behaviour_type = 6;
        f.brain.combat.timeout_min = 4000;
        f.brain.combat.timeout_max = 8000;
        ok = write_one(dir, "config_cover", f.brain, true) && ok;
        f.brain.combat = human_combat_config{};
        ok = write_one(dir, "config_bounds", f.brain, true) && ok;
    }
    {
        fighter f;
        f.brain.find_set_lock_state = 2;
        f.brain.cover_timeout = now + 2500;
        f.brain.cover_find_failed = now + 10000;
        f.brain.cover_invalids.push_back({450, 2});
        ok = write_one(dir, "state_cover", f.brain, false) && ok;
    }
    {
        fighter f;
        f.brain.wounded = 5;
        f.brain.wounded_critical_activation = now + 900;
        f.brain.step_based_motor = 2;
        ok = write_one(dir, "state_wounded", f.brain, false) && ok;
    }
    return ok;
}

} // namespace
} // namespace human_brain_state_seeds

static const seed_file::registration
    registered_seeds({"human_brain_state", {"corpus folder"}, &human_brain_state_seeds::write_seeds});
