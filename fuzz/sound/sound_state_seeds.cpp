// Writes the seed inputs of the sound state fuzz target: the manager's own save of a level of two
// openings, the first closing, a bus fading and the yard's music scheme and theme, plain and keyed.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "sound/manager/sound_manager.h"
#include "sound/occlusion/occlusion_opening.h"

namespace {

std::vector<uint8_t> saved(uint32_t flags) {
    sound_manager sm;
    for (const char* name : {"yard_door", "hatch"}) {
        occlusion_opening o;
        o.name = str_shared(name);
        sm.add_opening(o);
    }
    const str_shared door("yard_door"), scheme("yard"), theme("calm");
    sm.set_portal_throughput(&door, 0.0f, 0.5f, false);
    sm.step_portals(0.25f);
    sm.set_blend_volume(3, 0.25f, 2.0f);
    sm.music_set_scheme(&scheme);
    sm.music_play_theme(&theme);
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags | archive_stream::flag_unsized));
    sm.save_state(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    return seed_file::write(dir, "door_closing", saved(0)) &&
           seed_file::write(dir, "door_closing_keyed", saved(archive_stream::flag_keyed));
}

} // namespace

static const seed_file::registration registered_seeds({"sound_state", {"corpus folder"}, &write_seeds});
