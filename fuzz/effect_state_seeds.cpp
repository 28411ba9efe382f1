// Writes the seed inputs of the effect state fuzz target with the entity's own saver: a timed soft
// effect, an untimed one and one whose life time ran out, each plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>
#include <vector>

#include "effect_state_ops.h"
#include "seed_file.h"

namespace {

bool seed(const std::string& dir, const std::string& name, int32_t life_time, uint8_t soft) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        effect_state_fuzz::effect e;
        e.life_time = life_time;
        e.soft = soft;
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
        if (!w) return false;
        e.save_state(*w);
        w->finish();
        std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->content_length());
        if (!seed_file::write(dir, name + (flags ? "_keyed" : "_plain"), bytes)) return false;
    }
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    static effect_state_fuzz::world w;
    return seed(folders[0], "timed_soft", 10000, 1) && seed(folders[0], "untimed", -1, 0) &&
           seed(folders[0], "expired", 0, 0);
}

} // namespace

static const seed_file::registration registered_seeds({"effect_state", {"corpus folder"}, &write_seeds});
