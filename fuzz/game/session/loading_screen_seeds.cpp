// Writes the seed inputs of the loading-screen target: the settings and a level record with a text
// box and a texture list, each through its own writer, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/session/loading/loading_screen_settings.h"
#include "fuzz/seed_file.h"

namespace {

// Returns an empty vector when the writer can't be made or the record doesn't write; write_pair
// turns that into a failure. The record is a non-const reference because io_record also serves for
// reading.
template <class R> std::vector<uint8_t> written(R& r, bool keyed) {
    storage_ref s(memory_writer::create());
    {
        // The inner scope drops this reference to the writer before the storage's bytes are copied
        // out; finish() isn't called here. Bit 0 selects the keyed form, so the flags are 0x10 or
        // 0x11.
        ref_ptr<archive_stream> w = archive_writer_create(s.get(), uint8_t(0x10 | (keyed ? 1 : 0)));
        if (!w || !io_record(*w, r)) return {};
    }
    return std::vector<uint8_t>(s->bytes(), s->bytes() + s->content_length());
}

bool write_pair(const std::string& dir, const std::string& base, const std::vector<uint8_t>& file) {
    if (file.empty() || !seed_file::write(dir, base, file)) return false;
    // Half is rounded down, so 101 bytes leave 50, and a one-byte file would give an empty cut.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() / 2);
    return seed_file::write(dir, base + "_cut", cut);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    loading_screen_settings s;
    s.loading_label.rect = {412, 700, 200, 30};
    s.loading_label.color = 0xFFFFFFFFu;
    s.quick_load_hint.prefix = str_shared("hint");
    s.quick_load_hint.count = 3;
    s.typewriter.main_loop.name = str_shared("loop");
    s.typewriter.click_time = 100;
    s.typewriter.random_div = 4.0f;
    s.save_complete_label.text_key = str_shared("$save_complete");
    level_loading_screen l;
    l.name = str_shared("demo\\yard");
    l.fade_time = 500;
    l.music.name = str_shared("music");
    l.music_volume = 0.7f;
    l.text = str_shared("loading_yard_text");
    l.text_rect = {100, 120, 824, 500};
    loading_text_box box;
    box.text = str_shared("box");
    // Top 600 plus height 400 reaches 1000, well below the level text, which ends at 620. The fuzz
    // target checks that a box starting on the screen has a device rectangle ending no lower than
    // about 1.0.
    box.rect = {0, 600, 100, 400};
    // The cast moves the box into the list, so box must not be read afterwards.
    l.labels.push_back(static_cast<loading_text_box&&>(box));
    l.textures.push_back(str_shared("ui\\loading_yard"));
    l.picture.picture = str_shared("ui\\loading_yard");
    // Each pass writes four files, a whole one and a cut one for both records, so a full run
    // leaves eight. The kind in the name keeps the second pass from overwriting the first.
    for (bool keyed : {false, true}) {
        const std::string kind = keyed ? "keyed" : "plain";
        if (!write_pair(dir, "settings_" + kind, written(s, keyed))) return false;
        if (!write_pair(dir, "level_" + kind, written(l, keyed))) return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"loading_screen", {"corpus folder"}, &write_seeds});
