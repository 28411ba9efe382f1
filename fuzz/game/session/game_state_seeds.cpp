// Writes the seed inputs of the game state fuzz target with the game object's own writer: empty
// lists, entity-bound calls on lists 1 and 3, plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/storage/storage_data.h"
#include "game/session/cgame.h"

#include <string>

#include "fuzz/game_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

bool state_seed(const std::string& dir, const char* name, uint8_t flags, uint32_t calls) {
    // Static because the entity source and the delegates keep pointing into it; it must outlive
    // this call, and every seed shares it.
    static game_state_fuzz::entities entities;
    callback_ref::set_entity_source(&entities);
    cgame game;
    for (uint32_t i = 0; i < calls; ++i) {
        const delegate d(&entities.all[i % 16], member_function<&igame::refresh_lb_menu_cb>());
        // Even calls go to list 1 and odd ones to list 3: with five calls, list 1 gets entities 0,
        // 2 and 4, and list 3 gets 1 and 3. With none, both lists stay empty.
        game.callbacks(i % 2 ? 3 : 1).add(d.tagged(delegate::tag_entity));
    }
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return false;
    game.save_state(*w, 0);
    // The writer is finished before the storage's bytes and length are read below.
    w->finish();
    return seed_file::write(dir, name, out->bytes(), out->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // The third argument is the archive flag, 0 for plain and 1 for keyed, and the last is the
    // number of calls. The chain stops at the first seed that fails.
    return state_seed(dir, "empty_plain", 0, 0) && state_seed(dir, "empty_keyed", 1, 0) &&
           state_seed(dir, "calls_plain", 0, 5) && state_seed(dir, "calls_keyed", 1, 5);
}

} // namespace

static const seed_file::registration registered_seeds({"game_state", {"corpus folder"}, &write_seeds});
