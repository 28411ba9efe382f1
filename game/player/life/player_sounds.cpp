// The player's gameplay sounds: the schemes of the sound library's "player" set, played through
// the player's controller as an NPC's brain plays its own.
#include "engine/shell/cengine.h"
#include "game/player/player_classes.h"
#include "sound/manager/sound_manager.h"

namespace {

// Gives null when there is no brain or the brain is of another kind. The static_cast is valid only
// because kind() is checked first.
player_controller* controller_of(cplayer& p) {
    return p.brain && p.brain->kind() == brain_kind::player_controller
               ? static_cast<player_controller*>(p.brain)
               : nullptr;
}

} // namespace

// Returns false without a controller, a sound manager or a name. The schemes are bound on the
// first call that passes these checks, and sound_set_chosen then keeps update_sound_schemes from
// running frames on unbound schemes.
bool cplayer::play_scheme(const str_shared& name) {
    player_controller* c = controller_of(*this);
    if (!c || !g_sound || name.empty()) return false;
    if (!c->sound_set_chosen) {
        c->sound_schemes.set_sound_manager(g_sound);
        c->sound_schemes.set_owner(get_self_ref());
        c->sound_schemes.choose_set(str_shared("player"));
        c->sound_set_chosen = true;
    }
    return c->sound_schemes.play(name, true, false, false, 1.0f);
}

void cplayer::update_sound_schemes() {
    if (player_controller* c = controller_of(*this); c && c->sound_set_chosen) c->sound_schemes.frame();
}

void cplayer::play_death_sound() {
    play_scheme(is_level_player() ? "eSndDie" : "death");
}

// A killing hit returns before hit_dir changes. With a set threshold of 0.5, a drop from 0.6 to
// 0.4 plays sound_health and sound_hit; a further drop to 0.3 plays sound_hit alone.
void cplayer::on_health_hit(float old_health, float new_health, uint32_t direction) {
    if (new_health <= 0.0f) return;
    hit_dir = direction;
    const health_set* set = player_params ? player_params->find_health_set(new_health) : nullptr;
    if (!set) return;
    if (old_health > set->threshold && set->threshold >= new_health) play_scheme(set->sound_health);
    play_scheme(set->sound_hit);
}

void cplayer::on_gasmask_dressed() {
    if (is_level_player()) play_scheme("gmSndDressed");
}
