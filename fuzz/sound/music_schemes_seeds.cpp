// Writes the seed inputs of the music scheme fuzz target: the yard's scheme as the content
// compiler writes it (two themes, the calm one found in the library, one link), plain and keyed.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"

namespace {

std::vector<uint8_t> saved(uint32_t flags) {
    sound_manager sm;
    sound_entry_plain* calm = sm.item_pool().create();
    calm->set_name(str_shared("music\\yard_calm"));
    music_scheme m{str_shared("yard")};
    m.defaults.source_bar_count = 4;
    m.defaults.fade_out_time = m.defaults.fade_in_time = 300;
    m.themes.push_back(music_theme{str_shared("calm"), ref_ptr<sound_entry>(calm)});
    m.themes.push_back(music_theme{str_shared("tense"), ref_ptr<sound_entry>()});
    music_scheme::link link;
    link.source_themes.push_back(str_shared("calm"));
    link.target_themes.push_back(str_shared("tense"));
    link.transition = {4, 500, 0.5f, 500, 0.5f, 3, 3};
    m.links.push_back(static_cast<music_scheme::link&&>(link));
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags | archive_stream::flag_unsized));
    m.save(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    return seed_file::write(dir, "yard", saved(0)) &&
           seed_file::write(dir, "yard_keyed", saved(archive_stream::flag_keyed));
}

} // namespace

static const seed_file::registration registered_seeds({"music_schemes", {"corpus folder"}, &write_seeds});
