// The machete: the combo and the alternative blow on the fire and aim inputs, the quick knife's
// lunge with its second strike after a miss, and the strikes themselves, one bullet each.
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/weapons/weapon_classes.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"

// Runs the blade as a state machine: 3 is the alternative blow, 67 to 71 the combo, 72 the lunge,
// 73 and 74 its hit and miss endings. Inputs set only the target state; own_state_entry() starts a
// state's sound, camera track and motion, the motion's events call strike(), and on_motion_end()
// reads the target to choose what follows. Where no motion can play, play_blow() sends the events
// and the end itself, so the same path is walked at once. The lunge shares lunge_strikes and one
// delayed on_missed() call between its bullet's hit and miss reports.
extern console_var<int32_t> hud_anim_debug;

namespace {

using section = macheta_section;

const char* macheta_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// The strike's hit kind: a blade's.
constexpr uint8_t melee_hit_type = 3;

member_callback_registration missed_reg("macheta:on_missed", member_function<&macheta::on_missed>(),
                                        callback_kind::entity);

} // namespace

// True means the input is used up here. Input 31 is swallowed, 29 drives the combo, 30 the
// alternative blow, and releases are taken without effect; other inputs go back to the caller.
bool macheta::own_input(uint32_t action, bool pressed) {
    if (action == 31) return true;
    if (action != 29 && action != 30) return false;
    if (!pressed || holder_wants_lowered()) return true;
    const uint8_t s = fsm.state, t = fsm.target();
    // The queue is kept in the target, not the state, so presses count up even within one blow:
    // the first gives 67, the second 69, the third 71, and a fourth finds no branch and changes
    // nothing.
    if (action == 29) {
        // A press during a blow queues the next one, up to the third.
        if (s == 0)
            fsm.set_target_state(67);
        else if (t == 67)
            fsm.set_target_state(69);
        else if (t == 69)
            fsm.set_target_state(71);
    } else if (s == 0) {
        fsm.set_target_state(3);
    }
    return true;
}

// True means the transition is settled here, false leaves it to the caller. State 14 is left
// alone, and a holder who wants the weapon lowered overrides any target with 1, queued blows
// included.
bool macheta::own_transition() {
    const uint8_t s = fsm.state;
    if (s == 14) return true;
    if (holder_wants_lowered() && s != 1) fsm.set_target_state(1);
    const uint8_t t = fsm.target();
    if (t == s) return true;
    // Only these pairs switch at once. From a running blow to the next, the change waits for
    // on_motion_end().
    if ((s == 3 && t == 0) || (s == 0 && t == 3) || (s == 0 && t == 67)) {
        fsm.switch_state(t, 1);
        return true;
    }
    return false;
}

// Has to be the last thing a state entry does: without a motion it strikes and ends the blow
// before returning, and the end may already have switched to another state.
void macheta::play_blow(uint32_t motion, uint8_t mark, const str_shared& variant) {
    const str_shared name = !variant.empty() ? variant
                            : own_params     ? own_params->motions[motion]
                                             : str_shared();
    play_motion(name, mark);
    const bool shown = has_hud_visual();
    if (shown && anim.is_playing()) return;
    // Nothing shows the blow: its strike comes now.
    if (own_params) {
        // The start event goes first, as in the motion: it turns the player towards a target and
        // counts the strike, and only then does the strike take its direction.
        if (motion == section::m_fast_attack) {
            on_hud_motion_event(own_params->event_fast_start, 0.0f);
            on_hud_motion_event(own_params->event_hit_fast, 0.0f);
            return;
        }
        // The range test relies on the combo's motions standing together in the section's list,
        // from the first blow to the third.
        if (motion == section::m_attack_hand)
            on_hud_motion_event(own_params->event_hit_alt, 0.0f);
        else if (motion >= section::m_attack_0_0 && motion <= section::m_attack_2_0)
            on_hud_motion_event(own_params->event_hit_melee, 0.0f);
    }
    // Another holder's blow lasts as long as the class's motion does, so that its holder's
    // presses meanwhile queue the combo's next blows; with no motion to time it the end comes now.
    if (!shown && anim.is_playing()) return;
    on_motion_end(mark);
}

// The index goes back to the caller so that the camera track matches the variant that plays.
// Without a first-person model, a sequence or any variants, the plain motion name comes back with
// index 0.
str_shared macheta::hand_blow_variant(uint32_t& index) {
    index = 0;
    const str_shared base = own_params ? own_params->motions[section::m_attack_hand] : str_shared();
    chud_item* v = has_hud_visual() ? get_visual() : nullptr;
    if (base.empty() || !v || !v->sequence) return base;
    anim_variant choice;
    choice.build(base, v->sequence);
    if (!choice.name_count) return base;
    index = anim.pick_variant(choice.name_count);
    return choice.names[index];
}

// A track number out of range or a track without a name is skipped, so callers need not check the
// class's description.
void macheta::start_track(uint32_t track) {
    const str_shared name =
        own_params && track < section::track_count ? own_params->tracks[track] : str_shared();
    if (name.empty()) return;
    if (chud_item* v = get_visual()) v->play_camera_track(name, true, 1, -1.0f, -1.0f, 0.0f);
}

bool macheta::own_state_entry(uint8_t s) {
    const uint32_t knife_ai = own_params ? own_params->snd_knife_ai_type : 0u;
    switch (s) {
    case 3: {
        // The blow's track goes with the variant that plays; the strike may come at once, so the
        // track and the sound start first.
        uint32_t index = 0;
        const str_shared variant = hand_blow_variant(index);
        start_track(section::hand_track(index));
        play_action_sound(9, own_params ? own_params->snd_melee_ai_type : 0u, 0, 1, "macheta::attack_alt");
        play_blow(section::m_attack_hand, 3, variant);
        return true;
    }
    case 67:
        notify_melee_swing();
        play_action_sound(1, knife_ai, 0, 1, "macheta::attack_first");
        start_track(0);
        play_blow(section::m_attack_0_0, 67);
        return true;
    // States 68 and 70 are the returns after a blow that was not followed up: they have a track
    // and a motion but no swing sound.
    case 68:
        start_track(1);
        play_blow(section::m_attack_0_1, 68);
        return true;
    case 69:
        play_action_sound(1, knife_ai, 0, 1, "macheta::attack_second");
        start_track(2);
        play_blow(section::m_attack_1_0, 69);
        return true;
    case 70:
        start_track(3);
        play_blow(section::m_attack_1_1, 70);
        return true;
    case 71:
        play_action_sound(1, knife_ai, 0, 1, "macheta::attack_third");
        start_track(4);
        play_blow(section::m_attack_2_0, 71);
        return true;
    // The lunge's sound and track are not started here; they come with its start event, in
    // on_fast_start().
    case 72:
        play_blow(section::m_fast_attack, 72);
        return true;
    case 73:
        play_blow(section::m_out_yes, 73);
        return true;
    case 74:
        play_blow(section::m_out_no, 74);
        return true;
    default:
        return false;
    }
}

const char* macheta::state_name(uint8_t s) const {
    // Indexed by state minus 67, so the names must stay in the order of the states 67 to 74.
    static const char* const own[] = {"e_attack_0_0", "e_attack_0_1",  "e_attack_1_0", "e_attack_1_1",
                                      "e_attack_2_0", "e_fast_attack", "e_out_yes",    "e_out_no"};
    return s >= 67 && s <= 74 ? own[s - 67] : weapon::state_name(s);
}

void macheta::log_unknown_target() const {
    log_printf("* [weapon] %s: STATE = %d   TARGET_STATE = %d", macheta_name(*this), int(fsm.state),
               int(fsm.target()));
}

void macheta::on_motion_end(uint32_t mark) {
    // Done before the test for a stale mark, so the counter is cleared for the next lunge even if
    // the state has moved on by now.
    if (mark == 73 || mark == 74) lunge_strikes = 0;
    const uint8_t s = fsm.state, t = fsm.target();
    // A motion of an earlier state ends nothing of this one; the holster ends as any weapon's,
    // which tells the hands.
    if (uint32_t(s) != mark || s == 13) return weapon::on_motion_end(mark);
    switch (s) {
    case 3:
        // A target of 1 is left standing, so the weapon still lowers after the blow.
        if (t != 1) fsm.set_target_state(0);
        fsm.switch_state(0, 1);
        break;
    // With no further press the blow returns through 68. A queued blow skips that return, and a
    // target of 71 still passes through 69 first, so three quick presses show all three blows.
    case 67:
        if (t == 67)
            fsm.switch_state(68, 1);
        else if (t == 69 || t == 71)
            fsm.switch_state(69, 1);
        else if (t == 0 || t == 1)
            fsm.switch_state(0, 1);
        else
            log_unknown_target();
        break;
    // The same choice one step later: 69 as target means nothing more was pressed and gives the
    // return 70, while 71 goes straight to the third blow.
    case 69:
        if (t == 69 || t == 71)
            fsm.switch_state(t == 69 ? 70 : 71, 1);
        else if (t == 0 || t == 1)
            fsm.switch_state(0, 1);
        else
            log_unknown_target();
        break;
    case 68:
    case 70:
    case 71:
        fsm.set_target_state(0);
        fsm.switch_state(0, 1);
        break;
    case 73:
    case 74:
        fsm.set_target_state(14);
        fsm.switch_state(14, 1);
        // Makes the report to the hands due now; hands_use() had put it off without end while the
        // lunge ran.
        if (hands_motion == 3) hands_report_due = g_engine.timer.game_ms;
        break;
    default:
        break;
    }
    weapon::on_motion_end(mark);
}

void macheta::on_hud_motion_event(const str_shared& event, float time) {
    (void)time;
    // An empty event would match any event name the class leaves unset.
    if (!own_params || event.empty()) return;
    if (event == own_params->event_hit_melee) return strike(section::b_knife);
    if (event == own_params->event_hit_alt) return strike(section::b_melee);
    if (event == own_params->event_hit_fast) return strike(section::b_fast);
    // Only the start event counts a strike here; the second strike is counted by on_missed().
    if (event == own_params->event_fast_start) {
        on_fast_start();
        ++lunge_strikes;
    }
}

// One call is one bullet, whatever the blow; the block picks the class's bullet values for it. An
// unknown block or a missing description makes no strike.
void macheta::strike(uint32_t block) {
    if (!own_params || block >= section::block_count) return;
    const vec3f pos = *fire_vector(0, true);
    const vec3f dir = *fire_vector(1, false);
    weapon_bullet_params bp = shoot.bullet_params();
    bp.bytes[0] = melee_hit_type;
    const float disp = shoot.params ? shoot.params->shooting.dispersion_base : 0.0f;
    // Without a living holder the weapon stands as its own initiator, so the hit still has a
    // source.
    const weak_ref initiator = parent.is_alive() ? parent : get_self_ref();
    shoot.fire(pos, dir, fire_frame[2], disp, own_params->blocks[block], bp, initiator, get_self_ref(), false,
               0, true);
    // The holder hears of each strike once more, as its own.
    shoot.notify_shot(get_self_ref(), initiator);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: strike %u in state %u", macheta_name(*this), block, uint32_t(fsm.state));
}

void macheta::on_fast_start() {
    // The strike is helped onto an enemy before the player, within the class's reach.
    if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->aim_assist_pick(true, true);
    start_track(2);
    play_action_sound(1, own_params ? own_params->snd_knife_ai_type : 0u, 0, 1, "macheta::on_fast_start");
}

// Outside the lunge a hit needs nothing more than the base. In the lunge, the retry a miss may
// have queued is withdrawn first, or it would strike again after the hit.
void macheta::on_my_bullet_hit(const weak_ref& object, const vec3f& point) {
    weapon::on_my_bullet_hit(object, point);
    if (fsm.state != 72) return;
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&macheta::on_missed>(this));
    fsm.switch_state(73, 1);
    play_action_sound(1, own_params ? own_params->snd_knife_ai_type : 0u, 0, 1, "macheta::on_my_bullet_hit");
}

void macheta::on_my_bullet_miss() {
    weapon::on_my_bullet_miss();
    if (fsm.state != 72) return;
    // From a flight's pool thread: the retry itself runs on the game's update.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        const delegate d = make_member_delegate<&macheta::on_missed>(this);
        // Removing before adding keeps one entry in the queue, so several misses reported before
        // the next update make one retry.
        q->remove(d);
        q->add(d, g_engine.timer.game_ms);
    }
}

void macheta::on_missed() {
    // The lunge may have ended between the queueing and this call; a late retry must not strike
    // from another state.
    if (fsm.state != 72) return;
    // The start event left the counter at 1, so the first miss raises it to 2 and strikes again. A
    // second miss finds 2 and ends the lunge in state 74.
    if (lunge_strikes != 2) {
        ++lunge_strikes;
        strike(section::b_fast);
        return;
    }
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&macheta::on_missed>(this));
    fsm.switch_state(74, 1);
    play_action_sound(1, own_params ? own_params->snd_knife_ai_type : 0u, 0, 1, "macheta::on_missed");
}

void macheta::net_attack_second() {
    const uobject* h = parent.get<uobject>();
    if (!h) return;
    // A weapon not held by the level's own player gives only the sound; the lunge's states run for
    // that player alone.
    if (!g_level || h != g_level->player_entity()) {
        play_action_sound(1, own_params ? own_params->snd_knife_ai_type : 0u, 0, 1,
                          "macheta::net_attack_second");
        return;
    }
    // Target and state are set to the same value, so own_transition() finds nothing to change and
    // the lunge runs until its motion, a hit or the last miss ends it.
    fsm.set_target_state(72);
    fsm.switch_state(72, 1);
}

void macheta::hands_use() {
    inventory_item::hands_use();
    net_attack_second();
    // The hands take the weapon they held back up once the lunge is over, not before.
    if (fsm.state == 72) hands_report_due = 0xFFFFFFFFu;
}

bool macheta::load_config(archive_stream& ar, uint16_t version) {
    const bool ok = weapon::load_config(ar, version);
    // The old sounds are let go first, so a class without a sound name ends with none instead of
    // keeping an earlier one. The base's result is returned only after that.
    knife_sound.release();
    melee_sound.release();
    if (own_params && !own_params->snd_attack_knife.empty())
        sound_find(knife_sound, own_params->snd_attack_knife);
    if (own_params && !own_params->snd_attack_melee.empty())
        sound_find(melee_sound, own_params->snd_attack_melee);
    return ok;
}

void macheta::destroy() {
    weapon::destroy();
    // The queued retry is bound to this object and must not outlive it.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->remove(make_member_delegate<&macheta::on_missed>(this));
    lunge_strikes = 0;
    knife_sound.release();
    melee_sound.release();
}
