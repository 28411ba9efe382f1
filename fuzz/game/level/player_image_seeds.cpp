// Writes the seed inputs of the player image fuzz target with the level's own writer: the image of
// a player carrying one entity, bare and as the tagged file the storage layer stores.
#include <string>

#include "fuzz/player_image_ops.h"
#include "fuzz/seed_file.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    player_image_fuzz::level level;
    level.place_player();
    if (!level.spawn("PLAYER_TIMER", 11, 10)) return false;
    storage_ref image(memory_writer::create());
    write_save_header(image.get(), "demo\\yard", "PC_2013_05_14");
    if (!save_player_chunk(*image.get(), level.object)) return false;
    storage_ref tagged(memory_writer::create());
    const bool ok = seed_file::write(dir, "image", image->bytes(), image->content_length()) &&
                    save_write_packed_record(image.get(), tagged.get()) &&
                    seed_file::write(dir, "tagged", tagged->bytes(), tagged->content_length());
    level.clear();
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"player_image", {"corpus folder"}, &write_seeds});
