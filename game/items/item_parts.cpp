/*
 * Runs the first-person side of carried items, the busy tracking of their state machine, the
 * stacking and throwing of missiles, and the saving of all of these. A motion starts in play,
 * which makes the HUD visual if it is wanted, sets an end time on the game clock and leaves update
 * to call finish once that time has passed; finish then reports through on_anim_end. The HUD item
 * comes from a block reached through the item, so acquire_hud_item and release_hud_item must pair
 * up. Game-clock times are saved relative to the current time and rebuilt against the clock at
 * load. Readers and writers go through the fields in the same order.
 */
#include "game/items/item_parts.h"

#include <cstdio>

#include "game/items/item_classes.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "urender/models/render_model.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "physics/shells/physics_shell.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "urender/front/view_state.h"
#include "core/console/console_var.h"

extern console_var<bool> r_hud_weapon;

// An item that goes without releasing keeps its class's ownership: the block's reference stays
// until release_hud_item runs for it, so only the own reference goes here.
item_anim::~item_anim() = default;

// The creator runs inside the binding's acquire, so whether an item is made is the binding's
// decision. Null comes back for an item without a block, and a class without a creator yields null
// from the callback.
chud_item* item_anim::acquire_hud_item(void*) {
    hud_block* block = item ? item->hud_item_block() : nullptr;
    if (!block) return nullptr;
    uobject_params* view = const_cast<uobject_params*>(item->params);
    // The class's creator makes the HUD item of a block (one maker per class).
    object_creator* creator = object_factory_find(view->class_id);
    return block->binding.acquire(item, [&]() -> chud_item* {
        return creator ? static_cast<chud_item*>(creator->get_hud_item(nullptr, view)) : nullptr;
    });
}

void item_anim::release_hud_item(void*, chud_item*) {
    hud_block* block = item ? item->hud_item_block() : nullptr;
    if (block) block->binding.release();
}

// Does nothing when a visual is already there, so callers may ask repeatedly. On failure visual
// stays empty and a later call tries again.
void item_anim::ensure_visual(int) {
    if (visual) return;
    chud_item* hud = acquire_hud_item(nullptr);
    // Another entity of the class owns the HUD item (or none could be made): nothing to set up.
    if (!hud) return;
    visual.assign(hud);
    if (visual && item) visual->owner_link = item->get_self_ref();
    // A class without a model that animates keeps the HUD item without a visual to show.
    if (visual && visual->create_visual()) {
        // The model's parameters start from the item's own values.
        chud_item* v = visual.get();
        // The copy stops at the shorter list: with 5 stored values and a model of 3 parameters,
        // the first 3 are copied and the other 2 stay only in params.
        for (uint32_t i = 0; i < params.size() && i < v->anim_values.size(); ++i)
            v->anim_values[i] = params[i];
        on_visual_created();
    }
}

// The order matters: the model is destroyed, the class's block is released and the HUD is told to
// drop the item later, all through the pointer that visual still holds. Resetting visual earlier
// would leave those calls nothing to work on.
void item_anim::release_visual() {
    if (!visual) return;
    visual->destroy_visual();
    release_hud_item(nullptr, visual.get());
    if (ihud_manager* hud = g_game ? g_game->hud : nullptr) hud->release_item_later(visual.get());
    visual.reset();
}

const hud_visual_params* item_anim::hud_params() const {
    const hud_block* b = item ? const_cast<inventory_item*>(item)->hud_item_block() : nullptr;
    return b ? &b->visual : nullptr;
}

// True only while the item's direct parent is the player's entity and the view is either unset or
// on that same entity. Watching another entity therefore turns first-person playback off even
// though the player still holds the item.
bool item_anim::holder_hud_mode() const {
    if (!item || !g_level) return false;
    const uobject* holder = item->parent.get<uobject>();
    if (!holder || holder != g_level->player_entity()) return false;
    const uobject* viewed = g_level->view_entity();
    return !viewed || viewed == holder;
}

void item_anim::play(bool hud_mode, const str_shared& name, uint32_t option, uint32_t mark) {
    (void)option;
    const uint32_t now = g_engine.timer.game_ms;
    // Outside HUD mode a timed motion still running is ended first, while motion and anim_mark
    // still describe it, so its callback gets the old name and mark. In HUD mode the new motion
    // replaces the old one without an end report.
    if (!hud_mode && playing && anim_end_time) finish();
    if (visual_wanted && !visual) ensure_visual(0);
    chud_item* v = visual.get();
    const float scale = v ? v->time_scale() : 1.0f;
    if (hud_mode && v) {
        // The other first-person items that follow this one's sequences play it along.
        if (ihud_manager* hud = g_game ? g_game->hud : nullptr)
            hud->play_synced(v, name, 1.0f, false);
        else
            v->play_sequence(name, 1.0f);
    }
    motion = name;
    anim_mark = mark;
    const hud_visual_params* p = hud_params();
    uint32_t ms = 0;
    // The length is asked of the class's HUD model rather than of the live visual, so a motion can
    // be timed even when no visual exists; the scale is then 1.
    const bool known = request_duration(p ? p->hud_visual.get() : nullptr, name, scale, ms);
    // The sum saturates instead of wrapping. At now = 0xFFFFFFF0 with a length of 100, a plain
    // addition would give 0x54, which update would take as long past; the clamp gives 0xFFFFFFFF.
    const auto due = [now](uint32_t length) {
        return now > 0xFFFFFFFFu - length ? 0xFFFFFFFFu : now + length;
    };
    // A first-person motion of unknown length still gets an end after 100 ms, so code waiting for
    // on_anim_end is not left hanging.
    if (!known && hud_mode) {
        playing = 1;
        notify_end = 1;
        anim_end_time = due(100);
    } else if (known && ms != 0) {
        playing = 1;
        notify_end = 1;
        anim_end_time = due(ms);
    } else {
        // A known length of zero, or an unknown length outside HUD mode, leaves nothing timed:
        // update will not finish it and on_anim_end is not called for it.
        playing = 0;
        notify_end = 0;
        anim_end_time = 0;
    }
}

// Times an end without starting a motion: motion and anim_mark keep their last values and are what
// finish will report. An end already pending wins, so this call cannot shorten or extend it.
void item_anim::end_after(uint32_t ms) {
    if (playing && anim_end_time) return;
    const uint32_t now = g_engine.timer.game_ms;
    playing = 1;
    notify_end = 1;
    anim_end_time = now > 0xFFFFFFFFu - ms ? 0xFFFFFFFFu : now + ms;
}

// All the timing fields are cleared before the callback, because on_anim_end may start the next
// motion through play. Clearing them afterwards would wipe out the new end time, and a nested play
// outside HUD mode would finish the old motion again.
void item_anim::finish() {
    anim_end_time = 0;
    playing = 0;
    if (!notify_end) return;
    notify_end = 0;
    on_anim_end(motion, anim_mark);
}

void item_anim::update(uint32_t now_ms) {
    // The end is handled before the visual is fetched, since the callback may create or release
    // it; a pointer taken earlier could be stale.
    if (playing && anim_end_time && now_ms >= anim_end_time) finish();
    chud_item* v = visual.get();
    if (!v || !v->has_visual()) return;
    // The view's placement as the camera left it: the model is drawn in its space.
    const view_state& view = g_engine.view;
    matrix world = matrix::identity();
    // Rows 0 to 2 take the view's right, normal and direction axes and row 3 its position, which
    // turns points in view space into world space.
    const vec3f axes[4] = {view.right, view.normal, view.direction, view.position};
    for (int r = 0; r < 4; ++r)
        world.m[r][0] = axes[r].x, world.m[r][1] = axes[r].y, world.m[r][2] = axes[r].z;
    // Visibility needs both the item's own shown flag and the console switch. Placement and
    // drawing preparation still run for a hidden model.
    v->shown = shown && r_hud_weapon.get();
    // The HUD's inertia moves that place behind fast turns.
    if (ihud_manager* hud = g_game ? g_game->hud : nullptr) world = hud->item_view(world, &v->turn_value);
    v->update_hud(v->description ? v->description->hud : matrix::identity(), world);
    v->prepare_draw();
}

// The mode decides the visual's life as well as visibility: true creates it if absent, false
// releases it. Call it again when the holder's view changes, as the mode is not worked out here.
void item_anim::show(bool hud_mode) {
    shown = 1;
    visual_wanted = hud_mode;
    if (visual_wanted && !visual) ensure_visual(0);
    if (!visual_wanted && visual) release_visual();
}

// Hiding keeps the visual, and even creates one that is wanted but absent; only show with false
// gives it up.
void item_anim::hide() {
    shown = 0;
    if (visual_wanted && !visual) ensure_visual(0);
    // A hidden item's time sequence takes its camera track with it.
    if (visual) visual->stop_time_track();
}

// The mark 0xFFFFFFFF goes with the in and idle motions, while play_out passes on its caller's
// mark, so on_anim_end can tell which request has ended. A class with HUD animation disabled
// starts nothing here and so gets no end report.
void item_anim::play_in(bool lighter) {
    const hud_visual_params* p = hud_params();
    if (!p || p->disable_hud_anim) return;
    play(holder_hud_mode(), lighter ? p->anim_lighter_time_in : p->anim_time_in, 0, 0xFFFFFFFFu);
}

void item_anim::play_idle(bool lighter) {
    const hud_visual_params* p = hud_params();
    if (!p || p->disable_hud_anim) return;
    play(holder_hud_mode(), lighter ? p->anim_lighter_time : p->anim_time, 0, 0xFFFFFFFFu);
}

void item_anim::play_out(bool lighter, uint32_t mark) {
    const hud_visual_params* p = hud_params();
    if (!p || p->disable_hud_anim) return;
    play(holder_hud_mode(), lighter ? p->anim_lighter_time_out : p->anim_time_out, 0, mark);
}

void item_anim::hud_event(uint32_t mark, float fade) {
    if (ihud_manager* hud = g_game ? g_game->hud : nullptr) hud->stop_channel_all(mark, fade);
}

uint32_t item_anim::pick_variant(uint32_t count) {
    // A linear congruential step with wrapping 32-bit arithmetic. The low bits of such a generator
    // repeat quickly, so bits 16 to 30 are used. From rng = 0 the state becomes 2531011, the
    // shifted value is 38, and a count of 3 picks index 2. A count of zero still advances the
    // state.
    rng = rng * 214013u + 2531011u;
    return count ? ((rng >> 16) & 0x7FFFu) % count : 0u;
}

// Returns the chosen name so that the caller knows which variant is playing. An empty variant list
// returns an empty name, starts nothing and leaves the random state untouched.
str_shared item_anim::play_random_variant(bool hud_mode, const anim_variant& v, uint32_t option,
                                          uint32_t mark) {
    if (v.name_count == 0) return str_shared();
    const str_shared& name = v.names[pick_variant(v.name_count)];
    play(hud_mode, name, option, mark);
    return name;
}

void item_anim::play_unless_disabled(const str_shared& name, uint32_t option, uint32_t mark) {
    if (hud_anim_disabled()) return;
    play(holder_hud_mode(), name, option, mark);
}

str_shared item_anim::pick_variant_unless_disabled(const anim_variant& v, uint32_t option, uint32_t mark) {
    if (hud_anim_disabled()) return str_shared();
    return play_random_variant(holder_hud_mode(), v, option, mark);
}

// ---- motion variants ----------------------------------------------------------------------------

void anim_variant::clear() {
    base = str_shared();
    for (str_shared& n : names)
        n = str_shared();
    name_count = id_count = 0;
}

// Appends the number directly, so "idle" and 2 give "idle2". A null base counts as empty text, and
// a result longer than 271 characters is cut to fit the buffer.
str_shared anim_variant::numbered(const str_shared& base_name, int i) {
    char text[272];
    std::snprintf(text, sizeof text, "%s%d", base_name.c_str() ? base_name.c_str() : "", i);
    return str_shared(text);
}

// Without a model no sequence can be looked up, so the names are cleared but the base is kept; io
// writes that base, and a later build can start from it.
void anim_variant::build(const str_shared& base_name, const skeleton_sequence* model) {
    if (!model) {
        clear();
        base = base_name;
        return;
    }
    build_with(base_name, [model](const str_shared& n) { return model->find_sequence(n); });
}

// Only the id and the base names are stored. On reading, each record's variants are looked up
// again in the model given, so the result follows the sequences that model has. If a record cannot
// be added, the load fails with the earlier ones already in place.
bool anim_variants::io(archive_stream& ar, const skeleton_sequence* model) {
    ::io(ar, "id", id);
    u_vector<str_shared> bases;
    if (ar.is_writer())
        for (const anim_variant& v : records)
            bases.push_back(v.base);
    ::io(ar, "motions", io_str_array16(bases));
    if (ar.is_writer() || ar.failed()) return !ar.failed();
    records.clear();
    for (const str_shared& b : bases) {
        anim_variant* v = records.emplace_back();
        if (!v) return false;
        v->build(b, model);
    }
    return true;
}

namespace {

const skeleton* hud_skeleton_of(const hud_visual_params* p) {
    const render_model* m = p ? p->hud_visual.get() : nullptr;
    const skeleton_instance* k = m ? m->get_skeleton() : nullptr;
    return k ? k->get_skeleton() : nullptr;
}

} // namespace

// An index outside the skeleton's parameter list counts as not found, so a result of 0 or more is
// a valid index into the skeleton, though not necessarily into params until resize_params has run.
int32_t item_anim::param_index(const skeleton* s, const str_shared& key) {
    if (!s || key.empty()) return -1;
    const uint16_t i = s->find_param(key);
    return i < s->params().size() ? int32_t(i) : -1;
}

// Matches the list to the HUD skeleton's parameter count, using 0.0 as the fill value; with no
// skeleton the list becomes empty.
void item_anim::resize_params() {
    const skeleton* s = hud_skeleton_of(hud_params());
    vs_value zero;
    zero.set_fp32(0.0f);
    params.resize(s ? s->params().size() : 0u, zero);
}

namespace {
bool hud_lists(const ihud_manager* hud, const chud_item* item) {
    if (!hud) return false;
    for (uint32_t i = 0; i < hud->hud_items.count(); ++i)
        if (hud->hud_items.at(i) == item) return true;
    return false;
}
} // namespace

// The return value is what the HUD's call reported, not whether this item stored the value: an
// unlisted item can keep the value and still return 0.
uint32_t item_anim::set_param(const str_shared& key, float value) {
    if (visual_wanted && !visual) ensure_visual(0);
    // The other first-person models the HUD shows take the value too (a hand's gauge on the
    // weapon's model, the scope's flag on the hands').
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    const uint32_t listed = hud && !key.empty() ? hud->set_param_all(key, value) : 0u;
    const int32_t i = param_index(hud_skeleton_of(hud_params()), key);
    if (i < 0) return listed;
    // The list may not have been sized for this skeleton yet, so it is resized once and the index
    // checked again before the write.
    if (uint32_t(i) >= params.size()) resize_params();
    if (uint32_t(i) >= params.size()) return listed;
    params[uint32_t(i)] = vs_value();
    params[uint32_t(i)].set_fp32(value);
    // A listed model took the value from the HUD's call already; one the HUD does not list yet
    // takes it here.
    if (chud_item* v = visual.get(); v && !hud_lists(hud, v)) v->set_anim_param(key, value);
    return listed;
}

// A key the skeleton lacks and a slot not yet allocated both read as 0.0, so a caller cannot tell
// them from a stored zero.
float item_anim::get_param(const str_shared& key) const {
    const int32_t i = param_index(hud_skeleton_of(hud_params()), key);
    return i >= 0 && uint32_t(i) < params.size() ? params[uint32_t(i)].as_fp32() : 0.0f;
}

bool item_anim::io_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    const uint32_t now = g_engine.timer.game_ms;
    io(ar, "_anim_time", io_time_age(anim_time, now));
    // None is 0 here and 0xFFFFFFFF in the archive's time form.
    uint32_t end = anim_end_time ? anim_end_time : 0xFFFFFFFFu;
    if (io(ar, "_anim_end_time", io_time_age(end, now)) && !writing)
        anim_end_time = end == 0xFFFFFFFFu ? 0 : end;
    const bool had_visual = visual && visual->has_visual();
    // One byte carries four flags and whether a model existed. A shown item playing a motion with
    // an end report but no visual gives 1 + 2 + 8 = 11. Bit 16 also tells the reader that a
    // visual's state follows in the stream.
    uint8_t bits = uint8_t((playing ? 1u : 0u) | (notify_end ? 2u : 0u) | (visual_wanted ? 4u : 0u) |
                           (shown ? 8u : 0u) | (had_visual ? 16u : 0u));
    if (io(ar, "flags0", io_bits8(bits)) && !writing) {
        playing = bits & 1u;
        notify_end = (bits >> 1) & 1u;
        visual_wanted = (bits >> 2) & 1u;
        shown = (bits >> 3) & 1u;
    }
    io(ar, "_anim", motion);
    io(ar, "_anim_mark", anim_mark);
    // The parameters must be read before the visual is made, because ensure_visual copies them
    // into the new model.
    if (writing)
        param_values::save(ar, params, "_param_values");
    else if (!param_values::load(ar, params, "_param_values"))
        return false;
    // The restored motion is started on the visual directly instead of through play, which would
    // replace the end time, mark and flags just loaded.
    if (bits & 16u) {
        if (!writing) ensure_visual(1);
        // A visual that cannot be made again still reads its state past, into a stand-in.
        if (visual)
            visual->io_state(ar);
        else
            skip_visual_state(ar);
        // The motion goes on in the visual from its start.
        if (!writing && visual && visual->has_visual() && !motion.empty())
            visual->play_sequence(motion, 1.0f);
    }
    return !ar.failed();
}

void item_anim::skip_visual_state(archive_stream& ar) {
    chud_item skipped(nullptr);
    skipped.io_state(ar);
}

// ---- the state machine ---------------------------------------------------------------------------

void item_fsm::switch_state(uint8_t s, int arg) {
    // The new state is stored before busy is evaluated, and the counter rises on every call, even
    // for a switch to the same state.
    state = s;
    ++switches;
    const bool b = evaluate_busy(s, arg);
    // When a notice is not allowed now, busy keeps its old value, so the difference remains and a
    // later refresh_busy can still report it.
    if (b == (busy != 0) || !can_notify_busy()) return;
    // The callback runs before busy is updated, so code inside it that reads busy still sees the
    // previous value.
    on_busy_changed(b);
    busy = b ? 1 : 0;
}

void item_fsm::refresh_busy() {
    const bool b = evaluate_busy(state, 0);
    if (b == (busy != 0) || !can_notify_busy()) return;
    on_busy_changed(b);
    busy = b ? 1 : 0;
}

// Only action 29 is consumed; false leaves any other action to the caller. Bit 2 of the flags
// selects 0xFFFF or 0 as the value passed to link.
bool item_fsm::pre_input(uint32_t action, uint32_t flags) {
    if (action != 29) return false;
    link((flags & 2u) ? uint16_t(0xFFFF) : uint16_t(0), flags);
    return true;
}

bool item_fsm::io_state(archive_stream& ar) {
    uint8_t s = current_state();
    uint8_t t = target();
    uint8_t in = input();
    io(ar, "_state", s);
    io(ar, "_target_state", t);
    io(ar, "_input_state", in);
    if (ar.is_writer() || ar.failed()) return !ar.failed();
    // The states take seven bits: a byte past them is no state of the machine.
    if (s > state_none) return false;
    // The state is assigned directly rather than through switch_state, so a load neither raises
    // the switch counter nor sends a busy notice. A rejected byte returns before this point and
    // leaves the machine unchanged.
    state = s;
    set_target_state(t);
    input_state = uint8_t(t & 0x7Fu);
    return true;
}

bool item_anim::is_put_away() const {
    return item && item->is_put_away();
}

bool item_fsm::is_busy() const {
    const inventory_item* item = uobject_cast<inventory_item>(owner);
    return item && item->is_busy();
}

weak_ref item_anim::holder_ref() const {
    return item ? item->parent : weak_ref();
}

uint8_t missile_weapon::item_byte_value() const {
    const inventory_item* i = uobject_cast<inventory_item>(owner);
    return i ? i->byte_value() : uint8_t(255);
}

// A missile being thrown, or with flying equal to 1, counts as held by nobody, even if its parent
// is still set. Without any_attachment the parent must also be alive and the missile must not sit
// on a particular bone, which 0xFFFF stands for here.
bool missile_weapon::is_held_by(const weak_ref& holder, bool any_attachment) const {
    if (!owner || throwing || flying == 1) return false;
    const uobject* by = holder.get<uobject>();
    if (!by || owner->parent.get<uobject>() != by) return false;
    return any_attachment || (owner->parent.is_alive() && owner->parent_bone == 0xFFFF);
}

// False is returned in one case only: no matching stack was found and this item itself is left
// holding the count to hand over. With 3 missiles and max 10, a matching stack of 4 becomes 7,
// this item drops to 0 and the result is true; without a match this item keeps 3 and the result is
// false.
bool missile_weapon::transfer_to(uobject* receiver, bool a, bool b, uint32_t max, bool silent) {
    inventory_item* own = uobject_cast<inventory_item>(owner);
    human* taker = receiver ? uobject_cast<human>(receiver) : nullptr;
    inventory* inv = taker ? taker->get_inventory() : nullptr;
    if (!own || !inv) return true;
    const uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (receiver == player && !inventory_item::inventory_accepts(receiver, own)) return true;
    const uint32_t count = own->get_count();
    const uint32_t n = count < max ? count : max;
    // A silent transfer skips the HUD notice and also the early return for an empty stack.
    if (!silent) {
        if (n == 0) return true;
        if (receiver == player && g_game && g_game->hud) g_game->hud->on_item_received(own->slot_kind(), n);
    }

    // The missiles join a stack of their own class and preset in their own slot: a stack forced
    // into another slot, or another item of the slot, keeps apart.
    inventory_item* same = nullptr;
    for (weak_ref& r : receiver->children) {
        inventory_item* i = uobject_cast<inventory_item>(r.get<uobject>());
        if (i && i != own && i->class_id() == own->class_id() && i->slot_kind() == own->slot_kind() &&
            i->preset_key() == own->preset_key()) {
            same = i;
            break;
        }
    }
    if (!same) {
        own->set_count(n & 0xFFFFu);
        return false;
    }
    // With max 0 a matching stack still gives true, but neither count changes.
    if (max != 0) {
        same->set_count(same->get_count() + n);
        // The inventory is told while this item still has its count; after set_count(0) a listener
        // would find an empty stack.
        if (inv->owner_part) inv->owner_part->notify_item_taken(own, a, b);
        own->set_count(0);
        own->load_mark = 1;
    }
    return true;
}

// Only the shell's filter group changes, to the one this weapon reports; the shell stays with its
// owner.
void missile_weapon::detach_shell() {
    cphysics_shell* shell = owner ? owner->get_physics_shell() : nullptr;
    if (shell) shell->set_filter_group(get_collision_group());
}

// Resets the data of one flight. last_pos starts at the throw point so that nothing from an
// earlier flight carries over. flying, throwing and timer are not touched and have to be set
// elsewhere.
void missile_weapon::note_throw(const weak_ref& by, const vec3f& from, const vec3f& dir, const vec3f& right,
                                float speed) {
    thrower = by;
    throw_pos = from;
    throw_dir = dir;
    throw_right = right;
    fly_speed = speed;
    hit_coef = 1.0f;
    last_pos = from;
    contact = 1;
    stuck = 0;
}

// Everything is read into locals and copied to the members only after the failure check, so a
// broken archive leaves the missile as it was.
bool missile_weapon::load_state(archive_stream& ar, uint16_t version) {
    vec3f pos{}, dir{}, right{};
    uint16_t by = 0xFFFF;
    uint32_t clsid = 0xFFFFFFFFu, left = 0;
    float speed = -1.0f, coef = 1.0f;
    uint8_t state = 0;
    bool being_thrown = false;
    io(ar, "_throw_pos", pos);
    io(ar, "_throw_dir", dir);
    io(ar, "_throw_right", right);
    io(ar, "_initiator", by);
    // Archives before version 26 hold the weapon's class as text, which is hashed to the CRC-32
    // form used now. An empty name becomes 0xFFFFFFFF, the same value as the default for none.
    if (version >= 26) {
        io(ar, "_weapon_clsid", clsid);
    } else {
        str_shared name;
        io(ar, "_weapon_clsid", name);
        clsid = name.empty() ? 0xFFFFFFFFu : crc32_text(name.c_str());
    }
    io(ar, "_fly_speed", speed);
    io(ar, "_timer", left);
    io(ar, "_hit_coef", coef);
    io(ar, "_missile_state", state);
    io(ar, "_throwing", being_thrown);
    if (ar.failed()) return false;
    throw_pos = pos;
    throw_dir = dir;
    throw_right = right;
    // The thrower is looked up as the level brought it back; a gone one leaves none.
    thrower = by != 0xFFFF && g_entity_manager ? g_entity_manager->lookup(by) : weak_ref();
    weapon_clsid = clsid;
    fly_speed = speed;
    // The time left: none and an already due stop leave the clock's due time as it is.
    if (left != 0 && left != 0xFFFFFFFFu) {
        // With 1500 ms left and the clock at 10000, the stop falls at 11500. The sum is made in 64
        // bits so that an overflow can be seen and clamped.
        const uint64_t due = uint64_t(g_engine.timer.game_ms) + left;
        timer = due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
    }
    hit_coef = coef;
    flying = state;
    throwing = being_thrown ? 1 : 0;
    return true;
}

// A thrower that is gone is written as 0xFFFF, which load_state turns back into an empty
// reference. For the timer, a stop at 12000 saved at 10000 is stored as 2000, and one at 9000 as
// 0xFFFFFFFF.
void missile_weapon::save_state(archive_stream& ar) const {
    const uobject* by = thrower.is_alive() ? thrower.get<uobject>() : nullptr;
    const uint16_t id = by ? by->id : uint16_t(0xFFFF);
    const uint32_t now = g_engine.timer.game_ms;
    // Kept as the time left: none stays none, a stop already due is saved as due.
    const uint32_t left = timer == 0 ? 0u : timer > now ? timer - now : 0xFFFFFFFFu;
    io(ar, "_throw_pos", throw_pos);
    io(ar, "_throw_dir", throw_dir);
    io(ar, "_throw_right", throw_right);
    io(ar, "_initiator", id);
    io(ar, "_weapon_clsid", weapon_clsid);
    io(ar, "_fly_speed", fly_speed);
    io(ar, "_timer", left);
    io(ar, "_hit_coef", hit_coef);
    io(ar, "_missile_state", flying);
    io(ar, "_throwing", throwing != 0);
}

// ---- the item's dynamic values ---------------------------------------------------------------

namespace {
// The generic values: five fp32, five u32, then the state time relative to now.
template <class A> void io_item_values(A& ar, inventory_item& item, uint32_t now) {
    // The archive names come from the item, so a class can label the same generic slots in its own
    // way; saving and loading must see the same keys.
    const item_slot_keys& keys = item.slot_keys();
    for (int i = 0; i < 5; ++i)
        io(ar, keys.state_fp32_keys[i], item.state_fp32[i]);
    for (int i = 0; i < 5; ++i)
        io(ar, keys.state_u32_keys[i], item.state_u32[i]);
    io(ar, keys.time_mark_key, io_time_age(item.time_mark, now));
}
} // namespace

// The item's own fields come before the entity's, mirroring save_state; changing the order in one
// of them alone would break the match.
bool inventory_item::load_state(archive_stream& ar, uint16_t version) {
    if (!io_item_state(ar)) return false;
    if (!centity::load_state(ar, version)) return false;
    io(ar, "_wish_spatial_register", wish_spatial_register);
    return !ar.failed();
}

void inventory_item::save_state(archive_stream& ar) {
    io_item_state(ar);
    centity::save_state(ar);
    io(ar, "_wish_spatial_register", wish_spatial_register);
}

// One routine serves both directions, so a field added here is saved and loaded alike. Members are
// written as they are read and failure is checked at the end, so a failed load can leave the item
// partly changed.
bool inventory_item::io_item_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    const uint32_t now = g_engine.timer.game_ms;
    io(ar, "_condition", condition);
    // Keeps a loaded condition within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A NaN fails the
    // first comparison and also becomes 0.
    if (!writing) condition = condition > 0.0f ? (condition < 1.0f ? condition : 1.0f) : 0.0f;
    uint8_t bits =
        uint8_t((active ? 1u : 0u) | (takeable ? 2u : 0u) | (flag_b2 ? 4u : 0u) | (flag_b6 ? 8u : 0u));
    if (io(ar, "flags0", io_bits8(bits)) && !writing) {
        active = bits & 1u;
        takeable = (bits >> 1) & 1u;
        flag_b2 = (bits >> 2) & 1u;
        flag_b6 = (bits >> 3) & 1u;
    }
    io(ar, "_item_place", item_place);
    // The time left of the just-cloned mark; 0 and none leave the mark as it is.
    uint32_t left = writing && just_cloned_until > now ? just_cloned_until - now : 0u;
    // With the clock at 1000 and the mark ending at 4000, 3000 is saved; loaded at 500, the mark
    // then ends at 3500.
    if (io(ar, "_just_cloned", left) && !writing && left != 0 && left != 0xFFFFFFFFu)
        just_cloned_until = now > 0xFFFFFFFFu - left ? 0xFFFFFFFFu : now + left;
    uint8_t slot = slot_kind();
    if (io(ar, "inv_slot", slot) && !writing) {
        // A forced slot is restored beside the item's own kind, so that kind is not overwritten.
        // force_slot is not read here, so its value from before this point decides where the byte
        // goes.
        if (force_slot)
            forced_slot = slot;
        else
            kind = slot;
    }
    io_item_values(ar, *this, now);
    io(ar, "flags_active", io_flags(flags_active));
    io(ar, "vec3f_active", vec_active);
    return !ar.failed();
}
