#include "game/session/save/player_image.h"

#include "core/archive/archive_io.h"
#include "core/archive/entity_header.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "game/entity/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"

namespace {

uobject* level_player() {
    return g_level ? g_level->player_entity() : nullptr;
}

} // namespace

storage_ref player_image_make(const str_shared& level_name, uobject& player) {
    storage_ref image(memory_writer::create());
    if (!image) {
        log_printf("! player image: out of memory");
        return {};
    }
    {
        ref_ptr<archive_stream> w = archive_writer_create(image.get(), 0);
        if (!w) {
            log_printf("! player image: out of memory");
            return {};
        }
        str_shared name = level_name;
        io(*w, "level_name", name);
        io_section(*w, 0, "chunk_player_data");
        player.save_config(*w);
        player.save_state(*w);
        w->finish();
        if (w->failed()) {
            log_printf("! player image: out of memory");
            return {};
        }
    }
    return image;
}

bool player_image_level(const storage_data_t* image, str_shared& level_name) {
    if (!image || image->content_length() == 0) return false;
    ref_ptr<archive_stream> r = archive_reader_create({}, image->bytes(), uint32_t(image->content_length()));
    return r && io(*r, "level_name", level_name) && !r->failed();
}

bool player_image_load(const storage_data_t* image, const char* level_name, uobject* player) {
    str_shared name;
    if (!player_image_level(image, name) || !str_iequal(name.c_str(), level_name ? level_name : "")) {
        log_printf("#!failed to load player - there's wrong level OR build version");
        return false;
    }
    if (!player) {
        log_printf("!G load player: cannot find player");
        return false;
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, image->bytes(), uint32_t(image->content_length()));
    str_shared skipped;
    if (!r || !io(*r, "level_name", skipped)) return false;
    archive_io_section data = io_section(*r, 0, "chunk_player_data");
    const uint16_t version = entity_list_version;
    const bool ok =
        data && player->load_config(*data, version) && player->load_state(*data, version) && !r->failed();
    if (!ok) log_printf("#!failed to load player - there's wrong level OR build version");
    return ok;
}

void save_player_image(const str_shared& level_name) {
    uobject* player = level_player();
    if (!player || !g_game) return;
    storage_ref image = player_image_make(level_name, *player);
    if (image) g_game->set_player_state(image.get());
}

void write_player_image(const str_shared& level_name) {
    if (uobject* player = level_player()) player_image_make(level_name, *player);
}
