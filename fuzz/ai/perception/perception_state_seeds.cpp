// Writes the seed inputs of the perception state fuzz target with the memory's own writer: a
// memory blending towards its danger set, disturbed with running timers, and a fresh one, plain
// and keyed, each also cut short. The first byte chooses the archive form the target writes back.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"
#include "fuzz/seed_file.h"

namespace perception_state_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (const char* kind : {"alarmed", "fresh"}) {
        brain_state_fuzz::thinker t;
        base_memory_manager& m = t.brain.memory;
        const std::string k = kind;
        if (k == "alarmed") {
            vision_sensor& v = *m.vision();
            v.sets[2].range = 60.0f;
            v.transition_times[2] = 2000;
            v.set_mental_state(40);
            v.blend(100);
            mental_state_selector& s = *m.dangers();
            s.mental_state = 20;
            s.la_free_timer = brain_state_fuzz::now + 3000;
            s.sounds_count = s.sound_value = 2;
            s.vision_value = 450;
            s.disturb_time = brain_state_fuzz::now - 700;
            m.enemies()->post_enemy_wait_static = 5000;
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                m.save_state(*w);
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

} // namespace perception_state_seeds

static const seed_file::registration
    registered_seeds({"perception_state", {"corpus folder"}, &perception_state_seeds::write_seeds});
