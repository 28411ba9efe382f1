// The weapon's action sounds: one slot per action, played from the description's sound.
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "engine/shell/cengine.h"
#include "game/items/item_params.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/weapons/weapon_classes.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

constexpr uint32_t shot_action = 1, alt_shot_action = 2, shell_action = 4;
constexpr uint32_t echo_action = 3, deaf_action = 18;

vec3f translation(const matrix& m) {
    return vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
}

} // namespace

uint32_t weapon::ignore_ai_type() const {
    return weapon_params && weapon_params->desc_loaded ? weapon_params->desc.snd_ignore_ai_type : 0u;
}

bool weapon::play_action_sound(uint32_t action, uint32_t ai_type, uint32_t flag, int interrupt,
                               const char* tag) {
    if (action >= action_sound_count) return false;
    const sound_ref* record = action_sound_record(action);
    if (!record || record->name.empty()) return false;
    sound_ref& slot = action_sounds[action];
    const bool hud = has_hud_visual();
    if (slot.is_playing()) {
        if (!interrupt) return false;
        slot.stop_fade(hud ? 0.2f : 0.1f);
    }
    slot.assign_from(*record);
    const vec3f place = translation(world);
    vec3f at = place;
    const bool shot = shot_has_echo(action);
    const bool own = action == echo_action || action == shot_echo_action() || action == deaf_action;
    sound_params p;
    if (own) {
        // The shot's echo and the deafening ring sound where the weapon is (with no place given
        // they would wait for one, then go far away).
        sound_params_init_pos(p, get_self_ref(), at, false, 0, 0);
    } else {
        if (hud) {
            at = translation(fire_transform(shot ? 0u : action == shell_action ? 1u : 0u));
            // The first-person model says where in the view each kind of sound starts.
            if (weapon_hud_item* m = first_person_model())
                m->sound_position(shot ? 1u : action == shell_action ? 2u : 0u, at);
        }
        sound_params_init(p, get_self_ref(), flag != 0, 0, 0);
        p.flags |= 0x880u;
        p.position = at;
        p.entity = action == shell_action ? nullptr : this;
        if (action == shell_action) {
            const int64_t d = int64_t(shell_snd_delay) - 100 + int64_t(engine_random_step() % 200u);
            p.delay_ms = d > 0 ? uint32_t(d) : 0u;
        }
        if (hud) p.volume = 2.0f;
    }
    const bool played =
        g_sound && g_sound->play(slot, p, 0, action == shell_action ? weak_ref() : get_self_ref());
    action_sound_tag = tag ? tag : "";
    action_sound_ai_type = ai_type;
    // What the AI hears and the log names: the weapon, where the sound started, its AI sound type
    // and the caller's tag, for five seconds.
    if (played)
        if (sound_anchor* a =
                sound_anchor::create(this, at, nullptr, ai_type & sound_anchor::max_value, 5000, tag)) {
            slot.set_params(a);
            a->release();
        }
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: sound %u \"%s\" (%s), AI type %u", name.c_str() ? name.c_str() : "",
                   action, record->name.c_str(), action_sound_tag, ai_type);
    if (shot) {
        const sound_ref* echo = action_sound_record(shot_echo_action());
        bool echoes = false;
        // The zone where the weapon is, not where its first-person muzzle is drawn.
        if (echo && !echo->name.empty() && g_level) g_level->environment.sound_zone_at(place, echoes);
        if (echoes) {
            if (delayed_call_queue* q = delayed_call_queue::instance())
                q->add(make_member_delegate<&weapon::shoot_echo>(this),
                       g_engine.timer.game_ms + echo_delay_ms);
        }
    }
    // A shot heard up close also deafens the first-person holder.
    if (shot && hud) play_action_sound(deaf_action, ignore_ai_type(), 0, 1, "weapon::shoot_deaf");
    return played;
}

void weapon::shoot_echo() {
    play_action_sound(shot_echo_action(), ignore_ai_type(), 0, 1, "weapon::shoot_echo");
}

void weapon::cancel_shoot_echo() {
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&weapon::shoot_echo>(this));
}
