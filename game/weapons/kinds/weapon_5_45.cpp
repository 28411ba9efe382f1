// The rifles of two kinds of rounds: the change of kind the player asks for, the reload that
// completes it, and what the loaded kind decides (the ballistics, the shot's sound, flame and smoke).
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "game/items/chud_item.h"
#include "game/items/item_classes.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "game/weapons/weapon_classes.h"
#include "urender/front/crender.h"
#include "urender/textures/texture.h"

// Keeps a four-state kind of rounds for the rifle: two settled kinds and two pending changes
// between them. A player's request only marks a change as pending and asks for a reload; the
// reload hook then empties the magazine into the holder's box and settles the new kind. Changes of
// kind mostly pass through one setter, which swaps the live ballistics with a kept copy and
// refreshes flame and smoke. A frame callback keeps the shared cartridge textures on the loaded
// kind. The underbarrel tube follows the same pattern, with a flag that its next reload uses up.
extern console_var<int32_t> hud_anim_debug;

namespace {

const char* rifle_name(const weapon& w) {
    return w.name.c_str() ? w.name.c_str() : "";
}

// Saved frame callbacks name the cartridge textures' update by this.
member_callback_registration textures_reg("weapon_5_45:do_update_textures",
                                          member_function<&weapon_5_45::do_update_textures>(),
                                          callback_kind::entity);

// The shared texture takes its contents from the named one; an empty name leaves it as it is.
bool point_texture(const char* shared, const str_shared& source) {
    if (!g_render || source.empty()) return false;
    ref_ptr<texture> to = g_render->texture_by_name(shared);
    ref_ptr<texture> from = g_render->texture_by_name(source.c_str());
    // Source and target can be the same texture, and that one must not be redirected to itself.
    if (!to || !from || to.get() == from.get()) return false;
    to->redirect(from.get());
    return true;
}

} // namespace

// Runs as a frame callback and once from load_config. The redirect is repeated on each run,
// because the shared texture names are the same for every rifle of this class and another one may
// have pointed them elsewhere.
void weapon_5_45::do_update_textures() {
    if (!golden_desc || !has_hud_visual()) return;
    const bool g = golden.golden_loaded();
    const bool a =
        point_texture("_patron", g ? golden_desc->golden_bullet_tex : golden_desc->normal_bullet_tex);
    const bool b = point_texture("_patron_bump", g ? golden_desc->golden_bullet_bump_tex
                                                   : golden_desc->normal_bullet_bump_tex);
    // textures_shown only keeps the log to one line per change. The check has to stay below the
    // two redirects, or they would stop after the first frame.
    if (textures_shown == uint8_t(g)) return;
    textures_shown = uint8_t(g);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: cartridge textures %s (%s)", rifle_name(*this), g ? "golden" : "normal",
                   a && b ? "both"
                   : a    ? "colour only"
                   : b    ? "bump only"
                          : "none named");
}

void weapon_5_45::set_optika() {
    // The attachment bits are read only once the descriptor is loaded; until then the rifle counts
    // as having no scope and the parameter is set to 0.
    const bool scope =
        weapon_params && weapon_params->desc_loaded && (weapon_params->desc.attachment[0] & 1u);
    const uint32_t models = anim.set_param(str_shared("optika"), scope ? 1.0f : 0.0f);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: \"optika\" %.1f, read back %.1f, on %u first-person models",
                   rifle_name(*this), scope ? 1.0f : 0.0f, anim.get_param(str_shared("optika")), models);
}

void weapon_5_45::update_post(uint32_t time) {
    weapon_magazined::update_post(time);
    if (!g_game || !has_hud_visual()) return;
    const delegate d = make_member_delegate<&weapon_5_45::do_update_textures>(this);
    callback_list& list = g_game->update_callbacks();
    // This runs again and again, so the list is asked first; otherwise the same delegate would
    // pile up. It stays listed when the first-person model goes, and do_update_textures then
    // returns early by itself.
    if (!list.contains(d)) list.add(d);
}

// The delegate carries this object's pointer, so it has to leave the game's list before the rifle
// is torn down.
void weapon_5_45::destroy() {
    if (g_game)
        g_game->update_callbacks().remove(make_member_delegate<&weapon_5_45::do_update_textures>(this));
    weapon_magazined::destroy();
}

// Adds up the boxes of one kind among the holder's children; rounds in the magazine are not
// counted. Boxes of 30 and 12 with the same key give 42. No holder, or no_ammo_key, gives 0.
uint32_t weapon_5_45::stock_of(uint32_t key) const {
    const uobject* holder = parent.get<uobject>();
    if (!holder || key == no_ammo_key) return 0;
    uint32_t n = 0;
    for (const weak_ref& c : holder->children) {
        const ammo* box = uobject_cast<ammo>(c.get<uobject>());
        if (box && box->params && box->params->key == key) n += box->get_count();
    }
    return n;
}

// True only from the settled normal kind, so a change already pending cannot be asked for again.
bool weapon_5_45::can_switch_to_golden() const {
    return !is_reloading() && golden.golden_ammo == golden_ammo_state::ga_normal && golden_ammo_count() != 0;
}

bool weapon_5_45::can_switch_to_normal() const {
    return !is_reloading() && golden.golden_ammo == golden_ammo_state::ga_golden && normal_ammo_count() != 0;
}

// Returns true when a change was started, not when it is finished: the magazine keeps its old
// rounds until before_reload_rounds runs.
bool weapon_5_45::switch_ammo() {
    // In the underbarrel mode the toggle is the tube's; the magazine's kind waits for the rifle's
    // own rounds (its reload would leave the mode half-way).
    if (in_launcher_mode()) return exchange_launcher_ammo();
    switch (golden.golden_ammo) {
    case golden_ammo_state::ga_golden:
        if (normal_ammo_count() == 0) return false;
        set_kind(golden_ammo_state::ga_to_normal, "normal rounds asked for");
        break;
    case golden_ammo_state::ga_normal:
        if (golden_ammo_count() == 0) return false;
        set_kind(golden_ammo_state::ga_to_golden, "golden rounds asked for");
        break;
    default:
        // A change is waiting for its reload already.
        return false;
    }
    // The pending kind is set before this call, since reload_ammo_key answers from it while the
    // reload is being started.
    begin_switch();
    return true;
}

bool weapon_5_45::switch_to_golden() {
    if (!can_switch_to_golden()) return false;
    set_kind(golden_ammo_state::ga_to_golden, "golden rounds asked for");
    begin_switch();
    return true;
}

bool weapon_5_45::switch_to_normal() {
    if (!can_switch_to_normal()) return false;
    set_kind(golden_ammo_state::ga_to_normal, "normal rounds asked for");
    begin_switch();
    return true;
}

// Firing is stopped first, then the reload is asked for. Its outcome is not looked at: the pending
// kind stays set either way.
void weapon_5_45::begin_switch() {
    if (is_firing()) end_fire(1);
    // Busy elsewhere (drawn, left hand), the change waits for the next reload.
    reload_from_rest();
}

// Goes straight to a settled kind, with no pending step and no reload. The magazine's count is
// left alone, so the rounds in it simply become the other kind.
uint8_t weapon_5_45::set_golden_loaded(bool on) {
    set_kind(on ? golden_ammo_state::ga_golden : golden_ammo_state::ga_normal, "the weapon state says so");
    return golden.golden_ammo;
}

// Returns true when the claim already agrees or has been taken over, false when it was refused.
// Only a hosting side refuses, and only a claim of golden rounds; a claim of normal ones is
// accepted whatever the stock.
bool weapon_5_45::take_golden_claim(bool golden_loaded, bool hosting) {
    if (golden_loaded == golden.golden_loaded()) return true;
    // A change to golden asked for here had golden rounds in stock: the holder's reload may have
    // taken them all into the magazine before the claim came.
    const bool golden_pending = golden.golden_ammo == golden_ammo_state::ga_to_golden;
    if (golden_loaded && hosting && !golden_pending && golden_ammo_count() == 0) {
        if (!golden_claim_refused)
            log_printf("!G [%s] claims golden rounds its holder does not carry: the host keeps its own",
                       rifle_name(*this));
        // Remembered so that a claim repeated after a refusal does not fill the log.
        golden_claim_refused = true;
        return false;
    }
    set_golden_loaded(golden_loaded);
    return true;
}

// Both old answers, golden loaded and golden ready, are taken before the kind is written. Read
// afterwards they would describe the new kind, and neither the swap of ballistics nor the notice
// to the player would happen.
void weapon_5_45::set_kind(uint8_t kind, const char* why) {
    const uint8_t old = golden.golden_ammo;
    const bool was = golden.golden_loaded();
    const bool was_ready = golden_ammo_ready();
    golden.golden_ammo = kind;
    apply_kind(was);
    if (old != kind && hud_anim_debug.get())
        log_printf("* [weapon] %s: rounds %u -> %u (%s)", rifle_name(*this), old, kind, why);
    // The player's golden-rounds listeners hear the held rifle's rounds become ready and stop being.
    if (was_ready != golden_ammo_ready())
        if (cplayer* p = uobject_cast<cplayer>(parent.get<uobject>())) p->notify_ammo_ready(true);
}

// loaded_ammo is what the rifle fires with; normal_bullet and golden_bullet hold each kind's copy
// while it is out. Going from normal to golden stores loaded_ammo in normal_bullet and then copies
// golden_bullet into loaded_ammo. The caller passes the state from before the change.
void weapon_5_45::apply_kind(bool was_golden_loaded) {
    // Without this test a call that leaves the loaded kind as it was would overwrite the live
    // parameters with the other kind's.
    if (golden.golden_loaded() != was_golden_loaded) {
        ammo_params& kept = was_golden_loaded ? golden_bullet : normal_bullet;
        const ammo_params& taken = was_golden_loaded ? normal_bullet : golden_bullet;
        kept = loaded_ammo;
        loaded_ammo = taken;
    }
    // Golden cartridges mid-change to normal still fly golden, but sound and burn as normal ones.
    const bool shots = golden.golden_shots() && golden_desc;
    // Set on every call, also when nothing was swapped, because a pending change alone can alter
    // the effects.
    shoot.flame_override = shots ? golden_desc->golden_flame_particles : str_shared();
    shoot.smoke_override = shots ? golden_desc->golden_smoke_particles : str_shared();
}

// While a change is pending the reload looks for the wanted kind, not for the one still in the
// magazine.
uint32_t weapon_5_45::reload_ammo_key() const {
    switch (golden.golden_ammo) {
    case golden_ammo_state::ga_to_golden:
        return golden_key();
    case golden_ammo_state::ga_to_normal:
        return normal_key();
    default:
        return loaded_ammo.ammo_key;
    }
}

void weapon_5_45::play_unload_money() {
    play_action_sound(13, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 0, 1,
                      "magazined::unload");
}

// Empties the magazine into the holder's box and returns how many rounds went back. The 0 returned
// has two meanings: the magazine was empty, or its rounds were dropped. Call it before set_kind,
// because loaded_ammo must still describe the rounds being taken out.
uint32_t weapon_5_45::return_magazine() {
    const uint32_t loaded = get_loaded(true);
    if (loaded == 0) return 0;
    ammo* box = holder_box(parent.get<uobject>());
    // Rounds that were never the holder's, or no box to take them: they are simply gone.
    if (!box || unlimited_ammo_now() || (loaded_ammo.flags & ammo_params::flag_not_consumed)) {
        set_loaded(0, true);
        refresh_cartridges();
        return 0;
    }
    box->set_count(box->get_count() + loaded);
    set_loaded(0, true);
    // A change pending to normal takes the other branch although golden rounds come out; sound 13
    // belongs to the settled golden kind alone.
    if (golden.golden_ammo == golden_ammo_state::ga_golden)
        play_unload_money();
    else
        play_action_sound(12, magazined_desc ? magazined_desc->snd_reload_ai_type : 0u, 0, 1,
                          "magazined::unload");
    refresh_cartridges();
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: %u rounds back into %s", rifle_name(*this), loaded,
                   box->name.c_str() ? box->name.c_str() : "");
    return loaded;
}

// Only marks the change, before the reload picks its rounds. With no normal rounds in stock
// either, the kind stays golden.
void weapon_5_45::prepare_reload() {
    // The golden rounds ran out: the reload goes back to normal ones by itself.
    if (golden.golden_ammo == golden_ammo_state::ga_golden && golden_ammo_count() == 0 &&
        normal_ammo_count() != 0)
        set_kind(golden_ammo_state::ga_to_normal, "golden rounds spent");
}

// Settles the kind just before the rounds go in. The magazine is always emptied first: set_kind
// swaps loaded_ammo, and old rounds left inside would turn into the new kind. With 12 loaded and 5
// in the box, the box ends at 17 and the magazine at 0.
void weapon_5_45::before_reload_rounds() {
    const uint8_t g = golden.golden_ammo;
    if (g == golden_ammo_state::ga_to_golden || g == golden_ammo_state::ga_to_normal) {
        const bool to_golden = g == golden_ammo_state::ga_to_golden;
        // The wanted rounds are gone: the magazine is left as it is and the change stays pending.
        if (stock_of(to_golden ? golden_key() : normal_key()) == 0) return;
        return_magazine();
        set_kind(to_golden ? golden_ammo_state::ga_golden : golden_ammo_state::ga_normal,
                 "the reload changed them");
        return;
    }
    // Only the other kind left in stock: the reload takes it.
    const uint32_t gc = golden_ammo_count(), n = normal_ammo_count();
    // Both counts were taken before the magazine is emptied, so the rounds given back do not
    // affect the choice. With both kinds in stock, or neither, the kind is kept.
    if (g == golden_ammo_state::ga_normal && n == 0 && gc != 0) {
        return_magazine();
        set_kind(golden_ammo_state::ga_golden, "only golden rounds in stock");
    } else if (g == golden_ammo_state::ga_golden && n != 0 && gc == 0) {
        return_magazine();
        set_kind(golden_ammo_state::ga_normal, "only normal rounds in stock");
    }
}

// True means the key was dealt with here. The three ammunition keys return it even when the switch
// was refused, so a refused press does not go on to the base class.
bool weapon_5_45::own_input(uint32_t action, bool pressed) {
    if (action != action_toggle && action != action_golden && action != action_normal)
        return weapon_magazined::own_input(action, pressed);
    // Only the press acts; the release reaches nothing else either.
    if (!pressed) return true;
    if (action == action_toggle)
        switch_ammo();
    else if (action == action_golden)
        switch_to_golden();
    else
        switch_to_normal();
    return true;
}

// Goes back to the kind still in the magazine. No rounds have moved yet, so only the state has to
// be undone.
void weapon_5_45::drop_pending_kind() {
    if (golden.golden_ammo == golden_ammo_state::ga_to_golden)
        set_kind(golden_ammo_state::ga_normal, "put away before the change");
    else if (golden.golden_ammo == golden_ammo_state::ga_to_normal)
        set_kind(golden_ammo_state::ga_golden, "put away before the change");
}

void weapon_5_45::hands_leave() {
    drop_pending_kind();
    weapon_magazined::hands_leave();
}

void weapon_5_45::hands_leave_now() {
    drop_pending_kind();
    weapon_magazined::hands_leave_now();
}

bool weapon_5_45::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_config(ar, version)) return false;
    // The firearm's configuration loaded its default (normal) rounds.
    if (golden_desc) {
        golden_bullet = golden_desc->gold_bullet;
        // The key is kept apart from the ballistics in the descriptor, so it is written after the
        // copy, which would otherwise replace it.
        golden_bullet.ammo_key = golden_desc->gold_ammo_key;
    }
    golden.is_noob_special_reload = false;
    golden.golden_ammo = golden_ammo_state::ga_normal;
    // False, because loaded_ammo now holds the normal rounds: nothing is swapped and only flame
    // and smoke are set.
    apply_kind(false);
    // This swap fills normal_bullet from loaded_ammo and takes golden_bullet, which therefore had
    // to be filled above.
    if (bp_flags_c & golden_loot) set_kind(golden_ammo_state::ga_golden, "placed with golden rounds");
    // Equal to neither 0 nor 1, so the next texture update counts as a change.
    textures_shown = 0xFF;
    do_update_textures();
    return true;
}

// Reads into locals first, so a failed archive leaves the kind and the tube's flag untouched. The
// two keys must keep the order save_state writes them in.
bool weapon_5_45::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon_magazined::load_state(ar, version)) return false;
    uint8_t kind = golden_ammo_state::ga_normal;
    bool special = false;
    io(ar, "_golden_ammo", kind);
    io(ar, "_is_noob_special_reload", special);
    if (ar.failed()) return false;
    if (kind > golden_ammo_state::ga_golden) {
        log_printf("! %s: saved kind of rounds %u is none of the four: normal rounds", rifle_name(*this),
                   kind);
        kind = golden_ammo_state::ga_normal;
    }
    golden.is_noob_special_reload = special;
    // load_config may already have made the rifle golden. If the save says normal, this old value
    // lets apply_kind swap the ballistics back. set_kind is not used, so the player's listeners
    // are not told.
    const bool was = golden.golden_loaded();
    golden.golden_ammo = kind;
    apply_kind(was);
    if (hud_anim_debug.get()) log_printf("* [weapon] %s: loaded with rounds %u", rifle_name(*this), kind);
    return true;
}

void weapon_5_45::save_state(archive_stream& ar) {
    weapon_magazined::save_state(ar);
    io(ar, "_golden_ammo", golden.golden_ammo);
    io(ar, "_is_noob_special_reload", golden.is_noob_special_reload);
}

void weapon_ak_74::on_hud_motion_event(const str_shared& event, float time) {
    if (ak_desc && !ak_desc->mask_clear.empty() && event == ak_desc->mask_clear) {
        // For any other holder the event ends here too and is not passed on.
        if (!holder_is_player()) return;
        if (ihud_manager* hud = g_game ? g_game->hud : nullptr) hud->stop_overlay_particles_kind(254, false);
        ++mask_wipes;
        if (hud_anim_debug.get()) log_printf("* [weapon] %s: the gas mask wiped", rifle_name(*this));
        return;
    }
    weapon_5_45::on_hud_motion_event(event, time);
}

// The first tube in item order that is not being destroyed, or null.
weapon_item_noobetube* weapon_5_45::attached_launcher() const {
    for (uint32_t i = 0; i < weapon_items.size(); ++i) {
        weapon_item_noobetube* t = uobject_cast<weapon_item_noobetube>(weapon_item_at(i));
        if (t && !(t->state_flags & uobject_destroying)) return t;
    }
    return nullptr;
}

// A negative argument means the tube's own value is used. Both bits are cleared first and at most
// one is set again: a loaded tube of type 1 gives the second bit, while an empty tube, or a type
// above 1, gives none.
void weapon_5_45::update_launcher_bits(int32_t loaded, int32_t type) {
    const weapon_item_noobetube* tube = attached_launcher();
    if (!tube) return;
    const bool full = loaded < 0 ? tube->launcher.rounds_loaded != 0 : loaded != 0;
    const uint32_t t = type < 0 ? uint32_t(tube->launcher.ammo_type) : uint32_t(type);
    uint64_t bits = attachment_bits & ~(launcher_bit_first | launcher_bit_second);
    if (full && t == 0) bits |= launcher_bit_first;
    if (full && t == 1) bits |= launcher_bit_second;
    if (bits == attachment_bits) return;
    set_attachment_word(bits);
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: launcher bits %s%s", rifle_name(*this),
                   bits & launcher_bit_first ? "31" : "", bits & launcher_bit_second ? " 34" : "");
}

// Does not change the tube's type here: it plays the motion and raises the flag that
// before_underbarrel_reload acts on. Returns false without a tube or when the next type is the
// current one.
bool weapon_5_45::exchange_launcher_ammo() {
    weapon_item_noobetube* tube = attached_launcher();
    if (!tube || !noobe_tube_attached()) return false;
    const uint8_t next = underbarrel_next_type();
    if (next == tube->launcher.ammo_type) return false;
    if (golden_desc) {
        if (!golden_desc->anim_noob_bomb_exchange.base.empty())
            play_motion(golden_desc->anim_noob_bomb_exchange.base, item_fsm::state_none);
        if (chud_item* v = get_visual(); v && !golden_desc->noob_bomb_exchange_track.empty())
            v->play_camera_track(golden_desc->noob_bomb_exchange_track, true, 1, -1.0f, -1.0f, 0.0f);
    }
    golden.is_noob_special_reload = true;
    if (hud_anim_debug.get())
        log_printf("* [weapon] %s: the tube's next reload changes to type %u", rifle_name(*this),
                   unsigned(next));
    return true;
}

void weapon_5_45::before_underbarrel_reload(weapon_item_noobetube* tube, noobe_ammo_store& store) {
    if (!golden.is_noob_special_reload) return;
    // Cleared before the attempt, so one request serves one reload even if there is no tube or its
    // type does not change.
    golden.is_noob_special_reload = false;
    if (tube && tube->launcher.switch_ammo_type(&store) && hud_anim_debug.get())
        log_printf("* [weapon] %s: the tube changed to type %u", rifle_name(*this),
                   unsigned(tube->launcher.ammo_type));
}

void weapon_5_45::fire(const vec3f& point, const vec3f& direction, const vec3f& side, int32_t arg) {
    weapon_magazined::fire(point, direction, side, arg);
    // After the base call, so that a round the shot took from the tube is already counted.
    update_launcher_bits();
}

void weapon_5_45::hands_enter(uint8_t action, bool fast) {
    update_launcher_bits();
    weapon_magazined::hands_enter(action, fast);
}
