// Writes the seed inputs of the vision state fuzz target with the sight's own writer: a sight with
// points in every test state and visibility values of both kinds, and an empty one, plain and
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
    for (const char* kind : {"points", "empty"}) {
        brain_state_fuzz::thinker t;
        vision_sensor& eyes = *t.brain.memory.vision();
        const std::string k = kind;
        if (k == "points") {
            const uint32_t states[] = {0u, vp_los, vp_los | vp_visible | 7u,
                                       vp_los | vp_visible | vp_strict_visible | vp_strict_phase | 200u,
                                       vp_alt_check | vp_alt_set | vp_alt_los};
            uint32_t n = 0;
            for (uint32_t f : states) {
                vision_point* p = eyes.points.published().emplace_back();
                p->flags = f;
                p->time = n ? brain_state_fuzz::now - 100 * n : 0;
                p->spoint = {0.0f, 0.6f, 0.8f};
                ++n;
            }
            for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
                visibility_entry_t* e = eyes.not_yet_visible.emplace_back();
                e->value = 0.25f + flag;
                e->flag = flag;
                e->processed = 1;
            }
        }
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                eyes.save_state(*w);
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

static const seed_file::registration registered_seeds({"vision_state", {"corpus folder"}, &write_seeds});
