// Writes the seed inputs of the effect state fuzz target with the entity's own saver: a timed soft
// effect, an untimed one and one whose life time ran out, and one with script sounds (playing, one
// still waiting to start, a loop) and a parked request, each plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>
#include <vector>

#include "fuzz/effect_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

// Three script sounds: one 1.5 s in with flag A, one 200 ms before its start, a loop; the first
// parked.
void play_script_sounds(effect_state_fuzz::effect& e, vs_sound_request (&r)[3]) {
    const char* names[3] = {"voice\\one", "voice\\two", "ambient\\loop"};
    const uint8_t flags0[3] = {vs_sound_request::flag_a_bit, 0, vs_sound_request::looped_bit};
    const float times[3] = {1.5f, -0.2f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        r[i].sound.name = str_shared(names[i]);
        r[i].importance = i == 0 ? 4 : vs_sound_request::no_importance;
        r[i].flags0 = flags0[i];
        e.vs_play_sound(r[i], {}, {});
        if (!e.vs_sounds.empty() && e.vs_sounds[e.vs_sounds.size() - 1].sound->sound)
            e.vs_sounds[e.vs_sounds.size() - 1].sound->sound->played_seconds = times[i];
    }
    e.interrupt_priority_sound(false, 1, 0);
}

bool seed(const std::string& dir, const std::string& name, int32_t life_time, uint8_t soft,
          bool sounds = false) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        effect_state_fuzz::effect e;
        e.life_time = life_time;
        e.soft = soft;
        vs_sound_request requests[3];
        if (sounds) play_script_sounds(e, requests);
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
        if (!w) return false;
        e.save_state(*w);
        w->finish();
        e.destroy();
        std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->content_length());
        if (!seed_file::write(dir, name + (flags ? "_keyed" : "_plain"), bytes)) return false;
    }
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    static effect_state_fuzz::world w;
    return seed(folders[0], "timed_soft", 10000, 1) && seed(folders[0], "untimed", -1, 0) &&
           seed(folders[0], "expired", 0, 0) && seed(folders[0], "script_sounds", 5000, 0, true);
}

} // namespace

static const seed_file::registration registered_seeds({"effect_state", {"corpus folder"}, &write_seeds});
