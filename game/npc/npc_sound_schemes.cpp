// An NPC's sound scheme player: what its brain plays (breathing in danger) goes through the sound
// library's set the brain names, placed at the NPC.
#include "core/log/log.h"
#include "core/strings/name_tables.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "sound/manager/sound_manager.h"

namespace {

// Placed at the NPC but with no owner for the AI's ears: a breath is no cue for other NPCs, and a
// sound they cannot classify would alarm them.
class npc_sound_schemes final : public gameplay_sound_schemes {
  public:
    npc_sound_schemes(sound_manager* sounds, const weak_ref& npc)
        : gameplay_sound_schemes(sounds), npc_(npc) {}
    bool sound_position(vec3f& out, bool) override {
        const uobject* o = npc_.get<uobject>();
        if (!o) return false;
        out = o->sound_position();
        return true;
    }

  private:
    weak_ref npc_;
};

} // namespace

bool base_npc::ai_breath_playing() const {
    return sound_schemes && sound_schemes->breath_playing();
}

bool base_npc::ai_scheme_playing(const char* event) const {
    if (!sound_schemes) return false;
    if (!event) return sound_schemes->active_count() > 0;
    return sound_schemes->is_playing(str_shared(event));
}

bool base_npc::ai_scheme_play(const str_shared& scheme, const char* event, float volume) {
    if (!g_sound || !event || !*event || scheme.empty()) return false;
    if (!sound_schemes) sound_schemes = std::make_unique<npc_sound_schemes>(g_sound, get_self_ref());
    // Choosing a set stops what plays, so only a changed name chooses again.
    if (!(sound_scheme_set == scheme)) {
        sound_schemes->choose_set(scheme);
        sound_scheme_set = scheme;
    }
    const bool played = sound_schemes->play(str_shared(event), false, false, false, volume);
    // Only a call that took a slot is logged: one held off by what plays is offered again later.
    if (played && sound_schemes->last_play_started() && log_mental_on())
        log_printf("* [ai] scheme: %s plays %s from \"%s\"", ai_npc_name(), event, scheme.c_str());
    return played;
}

void base_npc::ai_scheme_stop_all() {
    if (!sound_schemes) return;
    sound_schemes->stop_all();
    if (log_mental_on()) log_printf("* [ai] scheme: %s stops", ai_npc_name());
}

void base_npc::ai_say_reaction(uint8_t reaction) {
    if (!brain || reaction >= brain_event_names_count || !ai_npc_alive()) return;
    ai_scheme_play(brain->sound_scheme, (*brain_event_names())[reaction].c_str(), 1.0f);
}

bool base_npc::ai_play_brain_event(uint32_t index) {
    return brain && index < brain_event_names_count &&
           ai_scheme_play(brain->sound_scheme, (*brain_event_names())[index].c_str(), 1.0f);
}

void base_npc::update_sound_schemes() {
    if (sound_schemes) sound_schemes->frame();
}

bool base_npc::vs_set_sound_scheme(const str_shared& scheme) {
    if (!brain) return false;
    if (!g_sound || !g_sound->find_scheme_set(scheme)) {
        log_printf("#![GP] Can't find sound schemA: %s", scheme.c_str() ? scheme.c_str() : "");
        return false;
    }
    // The player takes the new set at its next sound (ai_scheme_play chooses on a changed name).
    brain->sound_scheme = scheme;
    return true;
}
