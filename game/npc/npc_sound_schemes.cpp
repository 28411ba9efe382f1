// An NPC's sound scheme player: what its brain plays (breathing in danger) goes through the sound
// library's "npc" set, placed at the NPC.
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "sound/manager/sound_manager.h"

bool base_npc::ai_scheme_playing(const char* event) const {
    if (!sound_schemes) return false;
    if (!event) return sound_schemes->active_count() > 0;
    return sound_schemes->is_playing(str_shared(event));
}

bool base_npc::ai_scheme_play(const char* event, float volume) {
    if (!g_sound || !event || !*event) return false;
    if (!sound_schemes) {
        sound_schemes = std::make_unique<gameplay_sound_schemes>(g_sound);
        sound_schemes->set_owner(get_self_ref());
        sound_schemes->choose_set(str_shared("npc"));
    }
    const bool played = sound_schemes->play(str_shared(event), false, false, false, volume);
    if (played && log_mental_on()) log_printf("* [ai] scheme: %s plays %s", ai_npc_name(), event);
    return played;
}

void base_npc::ai_scheme_stop_all() {
    if (!sound_schemes) return;
    sound_schemes->stop_all();
    if (log_mental_on()) log_printf("* [ai] scheme: %s stops", ai_npc_name());
}

void base_npc::update_sound_schemes() {
    if (sound_schemes) sound_schemes->frame();
}
