// Writes the seed inputs of the look state fuzz target with the look manager's own writer: a look
// with items in all three lists, aiming with the whole body (its ignore-angle values saved too),
// and a fresh one, plain and keyed, each also cut short. The first byte chooses the archive form
// the target writes back.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"
#include "fuzz/seed_file.h"

namespace look_state_seeds {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    const uint32_t now = brain_state_fuzz::now;
    for (const char* kind : {"items", "fresh"}) {
        brain_state_fuzz::thinker t;
        ai_look_manager& l = t.brain.look;
        const std::string k = kind;
        if (k == "items") {
            auto item = [&](float interest, uint32_t life, float ramp) {
                return look_item::make(now, delegate(), delegate(), interest, life, ramp, 1.0f, 0.5f, 0.0f,
                                       0.25f, -1.0f);
            };
            l.tactical.add_at_point({1.0f, 1.5f, 9.0f, 0.0f}, item(0.6f, 900, 0.2f), now);
            l.random.add_at_point({0.0f, 1.6f, 8.0f, 0.0f}, item(0.3f, 1200, 0.0f), now);
            l.random.add_at_point({0.5f, 1.6f, 8.0f, 0.0f}, item(0.01f, 1200, 1.5f), now);
            l.synthetic.add_at_point({4.0f, 1.0f, 4.0f, 0.0f}, item(1.0f, 100000000u, 0.0f), now);
            l.goal_head = {0.1f, -0.7f};
            l.aim = aim_full_body;
            l.ignore_angle_timeout = 2500;
            l.ignore_angle_timer = now + 2500;
            l.light_update = now + 600;
            l.look_target_idx = 2;
            l.flags = 2;
            l.interest_none_speed = 0.3f;
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                l.io_state(*w);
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

} // namespace look_state_seeds

static const seed_file::registration
    registered_seeds({"look_state", {"corpus folder"}, &look_state_seeds::write_seeds});
