// Writes the seed inputs of the vision state fuzz target with the sight's own writer: a sight with
// points in every test state and visibility values of both kinds, its parameters blending from the
// free set towards the danger set, and an empty one, plain and keyed, each also cut short. The first byte
// chooses the archive form the target writes back.
#include <string>
#include <vector>

#include "ai/brain/memory_manager.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/storage/storage_data.h"
#include "fuzz/brain_state_ops.h"
#include "fuzz/seed_file.h"

namespace vision_state_seeds {

struct seen_thing : ref_object {};

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    const uint32_t now = brain_state_fuzz::now;
    seen_thing things[2];
    for (const char* kind : {"points", "empty"}) {
        brain_state_fuzz::thinker t;
        vision_sensor& v = *t.brain.memory.vision();
        const std::string k = kind;
        if (k == "points") {
            // Never tested, a bare line of sight, seen, seen in the strict phase, blocked, and checked
            // at another place.
            const uint32_t states[] = {0u,
                                       vp_los,
                                       vp_los | vp_visible | 7u,
                                       vp_los | vp_visible | vp_strict_visible | vp_strict_phase | 200u,
                                       40u,
                                       vp_alt_set | vp_alt_check | vp_alt_los | 201u};
            uint32_t n = 0;
            for (const uint32_t flags : states) {
                vision_point* pt = v.points.published().emplace_back();
                if (!pt) return false;
                pt->flags = flags;
                pt->spoint = {0.0f, 0.6f, 0.8f};
                pt->wpoint = {2.0f, 0.5f * float(n), 7.0f};
                pt->time = n ? now - 100 * n : 0;
                if (flags & vp_alt_set) {
                    pt->alt_pos = {-3.0f, 0.0f, 4.0f};
                    pt->alt_time = now + 2500;
                }
                ++n;
            }
            v.points.random_seed() = 4242;
            for (uint8_t flag = 0; flag < 2; ++flag) {
                weak_ref o;
                o.set_object(&things[flag]);
                v.add_visibility(o, flag, 0.25f + flag, 3.0f);
            }
            v.sets[2].range = 50.0f;
            v.sets[2].fov = 1.5f;
            v.transition_times[2] = 1200;
            v.set_mental_state(40);
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                v.save_state(*w);
                v.io_state(*w);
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

} // namespace vision_state_seeds

static const seed_file::registration
    registered_seeds({"vision_state", {"corpus folder"}, &vision_state_seeds::write_seeds});
