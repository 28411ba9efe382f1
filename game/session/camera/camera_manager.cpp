/*
 * Starts, stops and advances the camera tracks and owns their players from the moment they are
 * handed over. A player is bound to its track, given its fades and clocks, and only then put in
 * the playing list, where the frame update moves it on, fires its tag, sound and particle keys and
 * marks it finished. Finished players are swept out in a separate step that gathers their end
 * calls, to be made once the lock is free. The spin lock guards the list and the pending tag
 * names; functions that take it must not be called by code that already holds it.
 */
#include "game/session/camera/camera_manager.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_track_player.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "game/level/igame_level.h"
#include "game/session/ihud_manager.h"
#include "sound/manager/sound_manager.h"
#include "game/session/camera/camera_tracks.h"
#include "core/crc/crc32.h"

namespace {
// pre_destroy has to run while the object is still complete; the destructor then stops the HUD
// effects and fades the sounds.
void destroy_track(camera_track_player* t) {
    t->pre_destroy();
    delete t;
}
} // namespace

// Returns null when the manager cannot be allocated. A null view makes the manager work on the
// engine's own, so view_ has to be set before view() is used below.
camera_manager* camera_manager::create(view_state* view) {
    camera_manager* m = game_new<camera_manager>(16);
    if (!m) return nullptr;
    // The camera starts at the base field of view as the console has it.
    m->yfov = view_base_fov();
    m->view_ = view;
    frustum::normalize(m->view().planes);
    return m;
}

// The players go first, since they are reached only through the list that is freed after them. The
// view is not the manager's and stays.
void camera_manager::destroy(camera_manager* m) {
    if (!m) return;
    m->stop_all();
    m->pending_names_.free();
    m->playing_.free();
    m->listeners_.free();
    m->tag_listeners_.free();
    game_delete(m);
}

// Packs the unfinished players towards out and destroys the others, returning the new end. out may
// equal first, because writing does not overtake reading: A, B (finished), C becomes A, C and the
// return value is first + 2. The caller holds the lock and must cut the tail, which still holds
// old pointers.
camera_track_player** camera_manager::sweep_finished(camera_track_player** first, camera_track_player** last,
                                                     camera_track_player** out,
                                                     callback_batch& out_callbacks) {
    for (; first != last; ++first) {
        camera_track_player* t = *first;
        if (!(t->state & camera_track_player::state_finished)) {
            *out++ = t;
            continue;
        }
        // The delegate is copied out before the player is destroyed, since the call is made only
        // later.
        const delegate cb = t->get_on_end();
        if (cb.object || cb.function) out_callbacks.push_back(cb);
        // A player marked as fading out has had its stop already; any other gets it now.
        if (!(t->state & camera_track_player::state_fade_out)) t->stop(-1.0f);
        destroy_track(t);
    }
    return out;
}

// Takes over the player even when it fails: if the list cannot grow the player is destroyed, so
// the caller must not use it after false.
bool camera_manager::add(camera_track_player* track) {
    bool ok;
    {
        lock_guard<spin_lock> g(lock);
        ok = playing_.push_back(track) != nullptr;
    }
    if (!ok) destroy_track(track);
    return ok;
}

const camera_track_library& camera_manager::library() const {
    return library_ ? *library_ : g_camera_tracks;
}

view_state& camera_manager::view() {
    return view_ ? *view_ : g_engine.view;
}

// Passes over players that have finished but are not swept yet; find_track returns those too.
camera_track_player* camera_manager::find_playing(const str_shared& name) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (t->name == name && !(t->state & camera_track_player::state_finished)) return t;
    return nullptr;
}

namespace {

float collect_tag(void* user, const track_tag& tag, float, float) {
    // Runs inside the manager's update, which holds its lock.
    static_cast<u_vector<str_shared>*>(user)->push_back(tag.tag);
    return 0.0f;
}

} // namespace

// Plays the named track, or null when the name is empty or unknown, or no player can be created.
// With single set, a player already in the list under that name is returned instead, and the start
// fraction, owner and play flags are not applied to it.
camera_track_player* camera_manager::start_track(const str_shared& name, bool single, float start_fraction,
                                                 const weak_ref& owner, uint32_t play_flags, float fade_in) {
    if (name.empty()) return nullptr;
    if (single) {
        lock_guard<spin_lock> g(lock);
        for (camera_track_player* t : playing_)
            if (t->name == name) {
                // This changes only a player that is fading out; one playing normally goes on
                // undisturbed.
                t->fade_in_again(fade_in);
                return t;
            }
    }
    const camera_track* track = library().find(name.c_str());
    if (!track || !g_engine.object_create_cb) return nullptr;
    auto* p =
        static_cast<camera_track_player*>(g_engine.object_create_cb(make_clsid("CAM_TRACK"), 0xFFFFFFFFu));
    if (!p) return nullptr;
    // The play flags become the state bits that stop_by_flags and find_by_flags search. The top
    // three are cut off so that a caller cannot mark the player started before start_at does.
    p->state = play_flags & ~camera_controller::base_state_bits;
    p->bind(track);
    // The name asked for is the one the list is searched by.
    p->name = name;
    return add_track(p, fade_in, start_fraction, owner);
}

// Takes over the player, which is destroyed if the list cannot grow. It is started before it
// enters the list, so an update does not meet one whose weight and clocks are not set.
camera_track_player* camera_manager::add_track(camera_track_player* p, float fade_in, float start_fraction,
                                               const weak_ref& owner) {
    if (!p) return nullptr;
    p->set_owner(owner);
    p->start_playing(fade_in, start_fraction);
    p->on_started(fade_in);
    bool ok;
    {
        lock_guard<spin_lock> g(lock);
        // Set under the lock and before the player is listed, so the names from its tags go to
        // this manager from its first update on.
        p->tag_handler = {&pending_names_, &collect_tag};
        ok = playing_.push_back(p) != nullptr;
    }
    if (!ok) {
        destroy_track(p);
        return nullptr;
    }
    return p;
}

camera_track_player* camera_manager::find_track(const str_shared& name) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (t->name == name) return t;
    return nullptr;
}

bool camera_manager::set_weight(const str_shared& name, float weight) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (t->name == name) {
            t->weight_target = weight;
            // A weight at rest jumps to the new value; a moving one heads for it at its present
            // speed. A target of 0 also ends the track, as the player's update takes a vanished
            // weight for a stop.
            if (t->weight_speed == 0.0f) t->output_weight = weight;
            return true;
        }
    return false;
}

// Stops the players that match and returns the progress of the one nearest the front of the list,
// or 1 when none does. Those that can fade stay in the list until their update finishes them; the
// others leave now, without their end call being gathered.
template <class Match> float camera_manager::stop_matching(Match match, float fade_out) {
    float result = 1.0f;
    u_vector<camera_track_player*> gone;
    {
        lock_guard<spin_lock> g(lock);
        // Walking backwards lets the last entry fill a gap: it has been looked at already, so none
        // is skipped or seen twice.
        for (uint32_t i = playing_.size(); i-- > 0;) {
            camera_track_player* t = playing_[i];
            if (!match(*t)) continue;
            result = t->progress();
            if (t->can_fade_out(fade_out)) {
                t->stop(fade_out);
                continue;
            }
            // The last entry takes its place; the player is destroyed once the lock is free.
            playing_[i] = playing_[playing_.size() - 1];
            playing_.pop_back();
            t->state &= ~camera_track_player::state_fade_out;
            t->stop(-1.0f);
            // Without room to postpone it, the player is destroyed at once, since it is no longer
            // in the list.
            if (!gone.push_back(t)) destroy_track(t);
        }
    }
    for (camera_track_player* t : gone)
        destroy_track(t);
    return result;
}

float camera_manager::stop_track(const str_shared& name, float fade_out) {
    return stop_matching([&](const camera_track_player& t) { return t.name == name; }, fade_out);
}

float camera_manager::stop_by_flags(uint32_t mask, float fade_out) {
    // The top three bits belong to the controller base, and nearly any started player would match
    // them; a mask of those bits alone matches none.
    const uint32_t m = mask & ~camera_controller::base_state_bits;
    return stop_matching([m](const camera_track_player& t) { return (t.state & m) != 0; }, fade_out);
}

float camera_manager::stop_by_owner(const weak_ref& owner, float fade_out) {
    // The links' cells are compared, so the owner is not looked up.
    return stop_matching([&](const camera_track_player& t) { return t.owner_link.cell() == owner.cell(); },
                         fade_out);
}

camera_track_player* camera_manager::find_by_flags(uint32_t mask) {
    const uint32_t m = mask & ~camera_controller::base_state_bits;
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (t->state & m) return t;
    return nullptr;
}

void camera_manager::clear_on_end(const delegate& d) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_) {
        const delegate& e = t->get_on_end();
        // The track plays on but no longer calls d at its end, for a receiver that is going away.
        if (e.object == d.object && e.function == d.function) t->set_on_end(delegate());
    }
}

bool camera_manager::has_absolute_track() {
    lock_guard<spin_lock> g(lock);
    return has_absolute_track_locked();
}

bool camera_manager::has_absolute_track_locked() const {
    // Absolute means a bound track with neither 0x2 nor 0x8. A finished one counts until it is
    // swept.
    for (camera_track_player* t : playing_)
        if (t->track && !(t->track->flags & (0x2 | 0x8))) return true;
    return false;
}

// True for an empty list, as all_with_flag is. A player without a track is passed over here but
// makes all_with_flag false.
bool camera_manager::none_with_flag(uint16_t flag) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (t->track && (t->track->flags & flag)) return false;
    return true;
}

bool camera_manager::all_with_flag(uint16_t flag) {
    lock_guard<spin_lock> g(lock);
    for (camera_track_player* t : playing_)
        if (!t->track || !(t->track->flags & flag)) return false;
    return true;
}

void camera_manager::take_tag_names(u_vector<str_shared>& out) {
    lock_guard<spin_lock> g(lock);
    // The swap leaves the caller's earlier contents in the pending list, and the clear drops them.
    out.swap(pending_names_);
    pending_names_.clear();
}

// The sweep that update makes after a blend, without moving any track.
void camera_manager::remove_finished() {
    callback_batch callbacks;
    {
        lock_guard<spin_lock> g(lock);
        camera_track_player** end =
            sweep_finished(playing_.begin(), playing_.end(), playing_.begin(), callbacks);
        while (playing_.end() != end)
            playing_.pop_back();
    }
    for (const delegate& d : callbacks)
        d.invoke();
    callbacks.reset();
}

void camera_manager::stop_all() {
    u_vector<camera_track_player*> stopping;
    {
        lock_guard<spin_lock> g(lock);
        // Taking the whole list empties it in one step, so the players can be stopped and
        // destroyed without holding the lock. Their end calls are not made.
        stopping.swap(playing_);
    }
    // Every one is stopped at once, a pending fade-out or not.
    for (camera_track_player* t : stopping) {
        t->state &= ~camera_track_player::state_fade_out;
        t->stop(-1.0f);
        destroy_track(t);
    }
}

void camera_manager::reset_view() {
    // Runs ahead of the guard because stop_all takes the lock itself.
    stop_all();
    lock_guard<spin_lock> g(lock);
    locked = false;
    published = published_values{};
    set_free_camera(true);
}

// A time above 0 and up to 1000 seconds starts a fade that later updates carry out; any other
// value, such as the -1 used here, silences the track at once.
void camera_track_player::stop(float fade_time) {
    if (fade_time > 0.0f && fade_time <= 1000.0f) {
        state |= state_fade_out;
        // A track that does not loop ends first: the fade must be over just before its end.
        if (track && !(track->flags & camera_track_looped)) {
            // At time 9.5 of a track that ends at 10, a fade of 2 seconds is cut to 0.499. With
            // nothing left it becomes 0, and the floor below turns that into a speed of 1000 per
            // second instead of a division by zero.
            const float left = track->time_end - track_time - 0.001f;
            fade_time = fade_time < left ? fade_time : (left > 0.0f ? left : 0.0f);
        }
        weight_target = 0.0f;
        weight_speed = 1.0f / (fade_time > 0.001f ? fade_time : 0.001f);
    } else {
        state &= ~state_fade_out;
        // Silent at once; the end is reported at the next update. Sounds that do not stop with
        // the track play on.
        output_weight = weight_target = 0.0f;
        weight_speed = 0.0f;
        update_sounds(true);
    }
}

// Uses the same 0.001 margin as stop, so a track too near its end to fade is removed at once
// instead. A looped track or a player without one has no such limit.
bool camera_track_player::can_fade_out(float fade_time) const {
    if (!camera_controller::accepts_fade(fade_time)) return false;
    return !track || (track->flags & camera_track_looped) || track->time_end - track_time > 0.001f;
}

// Resets the force to full and begins at the given fraction of the track. A fade of 2 seconds
// starts at weight 0 and climbs at 0.5 per second; an unusable fade time means full weight at
// once.
void camera_track_player::start_playing(float fade_in, float fraction) {
    force.reset();
    force.value = force.target = 1.0f;
    start_at(fraction);
    if (camera_controller::accepts_fade(fade_in)) {
        output_weight = 0.0f;
        // The target has to be above 0 although the weight starts there, or the first update would
        // take the track for a stopped one.
        weight_target = 1.0f;
        weight_speed = 1.0f / fade_in;
    } else {
        output_weight = weight_target = 1.0f;
        weight_speed = 0.0f;
    }
}

// Turns a fade-out back into a fade-in, and returns false if none is under way. Unlike
// accepts_fade it takes 0, which gives the top speed of 1000 per second; a NaN fails the range
// test.
bool camera_track_player::fade_in_again(float fade_in) {
    if (!(state & state_fade_out) || !(fade_in >= 0.0f && fade_in <= 1000.0f)) return false;
    state &= ~state_fade_out;
    // The weight goes on from where the fade-out left it.
    weight_target = 1.0f;
    weight_speed = 1.0f / (fade_in > 0.001f ? fade_in : 0.001f);
    return true;
}

// A track from 2 to 10 at time 4 gives 0.25. No track, or one without length, counts as fully
// played, which also avoids the division.
float camera_track_player::progress() const {
    if (!track) return 1.0f;
    const float len = length();
    if (std::fabs(len) < 0.00001f) return 1.0f;
    return (track_time - track->time_start) / len;
}

void camera_track_player::start(const void* arguments) {
    (void)arguments;
    // -1 means that no start time is known; fade_look_at then holds the look-at weight at 0.
    start_stamp = -1;
}

void camera_track_player::post_update() {
    fade_look_at(g_engine.timer.game_ms);
}

// Leaves the weight alone for 1000 ms after the stamp, then lowers it. With a stamp of 5000, a
// call at 6250 multiplies by 0.75 and one at 7000 by 0. The factor applies to what the previous
// call left, so frequent calls bring the weight down faster than a straight line.
void camera_track_player::fade_look_at(uint32_t now) {
    if (!target.is_alive() || !enabled[0] || !enabled[1]) return;
    if (start_stamp == -1) {
        look_at_weight = 0.0f;
        return;
    }
    const uint32_t stamp = uint32_t(start_stamp);
    if (now <= stamp + 1000u) return;
    const float passed = float(now - stamp - 1000u) * 0.001f;
    look_at_weight *= 1.0f - (passed > 1.0f ? 1.0f : passed);
}

ihud_manager* camera_track_player::particle_hud() const {
    return g_game ? g_game->hud : nullptr;
}

// Goes through the keys of the bound track, so it has to run while that track is still alive and
// bound.
void camera_track_player::stop_particles() {
    ihud_manager* hud = track ? particle_hud() : nullptr;
    if (!hud) return;
    for (const track_particle_key& k : track->particles)
        hud->particles_stop(k.name, (k.bits & 1) != 0);
}

void camera_track_player::on_particle_key(const str_shared& effect, uint32_t flags) {
    ihud_manager* hud = particle_hud();
    if (!hud) return;
    // Bit 17 restarts the HUD's particles and ignores the effect name; otherwise the low byte and
    // bit 18 go with the start.
    if (flags & (1u << 17))
        hud->particles_restart();
    else
        hud->particles_start(effect, uint8_t(flags & 0xFF), (flags & (1u << 18)) != 0);
}

namespace {

float sound_key_passed(void* user, const track_sound_key& key, float, float late) {
    auto* p = static_cast<camera_track_player*>(user);
    // The index comes from the key's address, so the key must be an element of the bound track's
    // own array and not a copy.
    p->on_sound_key(uint32_t(&key - p->track->sounds.begin()), late);
    return 0.0f;
}

// The key's flag word: type, channel, then the deferred, wipe and constr bits from bit 16.
float particle_key_passed(void* user, const track_particle_key& key, float, float) {
    // For example, type 3, channel 2 and bits 2 give 0x20203, in which bit 17 is set.
    static_cast<camera_track_player*>(user)->on_particle_key(
        key.name, uint32_t(key.type) | uint32_t(key.channel) << 8 | uint32_t(key.bits) << 16);
    return 0.0f;
}

} // namespace

// The fade needs both the track and the slots, so the slots are freed last.
camera_track_player::~camera_track_player() {
    stop_particles();
    fade_track_sounds(0.1f);
    sound_slots.free();
}

// Makes one slot per sound key, at the same index. Sounds of the previous binding are cancelled
// first, as their slots are about to go.
void camera_track_player::bind_data() {
    for (sound_ref& s : sound_slots)
        s.cancel();
    sound_slots.clear();
    if (!track) return;
    for (const track_sound_key& k : track->sounds) {
        sound_ref* slot = sound_slots.emplace_back();
        // Out of memory leaves fewer slots than keys, which is why the users of the slots check
        // both sizes.
        if (!slot) break;
        slot->assign_from(k.sound);
    }
    // A handler that is already set stays, so a caller can put its own in before binding.
    if (sound_handler.empty()) sound_handler = {this, &sound_key_passed};
    if (particle_handler.empty()) particle_handler = {this, &particle_key_passed};
}

// Starts the sound of one key, late seconds after the key's time. A key whose sound is still
// playing is not started again, and nothing happens without a sound manager.
void camera_track_player::on_sound_key(uint32_t index, float late) {
    if (!track || index >= sound_slots.size() || index >= track->sounds.size() || !g_sound) return;
    sound_ref& slot = sound_slots[index];
    slot.drop_finished();
    if (slot.is_playing()) return;
    const track_sound_key& k = track->sounds[index];
    sound_params params;
    // Offsets count from the start of the wave. A key at 2.0 with its wave at 1.5, fired 0.1 late,
    // starts 0.6 seconds in, or 600000 microseconds; a sound end of 4.0 stops it at 2.5 seconds.
    // Negative offsets become 0.
    const float from = late + k.time - k.wave_begin;
    const float to = k.sound_end - k.wave_begin;
    params.start_offset_us = from > 0.0f ? uint64_t(double(from) * 1e6) : 0;
    params.end_offset_us = to > 0.0f ? uint64_t(double(to) * 1e6) : 0;
    // Track sounds are heard where the player is (the view without one), and follow the player.
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    params.flags |= sound_params::flag_position;
    params.position = player ? vec3f{player->world.m[3][0], player->world.m[3][1], player->world.m[3][2]}
                             : g_engine.view.position;
    params.entity = player;
    // What the AI hears of it: the player's record with the key's sound type, kept 5000 ms.
    const uint32_t sound_type = k.sound_type & sound_anchor::max_value;
    const ref_ptr<sound_anchor> anchor = ref_ptr<sound_anchor>::adopt(
        sound_anchor::create(player, params.position, nullptr, sound_type, 5000));
    // Without an anchor the sound counts as the player's if there is a player.
    const bool follows_player = anchor ? anchor->is_player_owned() : player != nullptr;
    params.flags = track_sound_flags(k.flags0, follows_player) | sound_params::flag_position;
    params.option = int32_t(k.flags0 & 3);
    params.value = int32_t(sound_type);
    params.volume = 1.0f;
    if (!g_sound->play(slot, params, 0, owner_link)) return;
    slot.set_params(anchor.get());
    // The volume can be set only once play has filled the slot. It is the key's curve times weight
    // and force, held between 0 and 1.
    slot.set_volume(std::clamp(k.volume.evaluate(late, 1.0f) * weight() * get_force(), 0.0f, 1.0f));
}

// For example, flags0 = 5 with follows_player gives 6 | 0x20 | 0x40 = 0x66, and flags0 = 0 without
// it gives 0x2006.
uint32_t track_sound_flags(uint8_t flags0, bool follows_player) {
    uint32_t f = 6;
    if (flags0 & 1) f |= 0x20;
    if (flags0 & 2) f |= 0x10;
    if (follows_player) f |= 0x40;
    // Sounds that play on past their track are not bound to it.
    if (!(flags0 & 4)) f |= 0x2000;
    return f;
}

// Brings the volumes of playing sounds in line with the current weight and force. With
// keep_independent, sounds that do not stop with the track are left as they are.
void camera_track_player::update_sounds(bool keep_independent) {
    if (!track) return;
    const uint32_t n = std::min<uint32_t>(sound_slots.size(), track->sounds.size());
    for (uint32_t i = 0; i < n; ++i) {
        sound_ref& slot = sound_slots[i];
        slot.drop_finished();
        const track_sound_key& k = track->sounds[i];
        if (keep_independent && !k.stops_with_track()) continue;
        if (!slot.is_playing()) continue;
        // The curve is read at the sound's own position, which need not match the track's clock.
        const float at = slot.sound ? slot.sound->played_seconds : 0.0f;
        slot.set_volume(std::clamp(k.volume.evaluate(at, 1.0f) * weight() * get_force(), 0.0f, 1.0f));
    }
}

// Touches only sounds that stop with their track; the others play to their own end.
void camera_track_player::fade_track_sounds(float seconds) {
    if (!track) return;
    const uint32_t n = std::min<uint32_t>(sound_slots.size(), track->sounds.size());
    for (uint32_t i = 0; i < n; ++i)
        if (track->sounds[i].stops_with_track() && sound_slots[i].is_playing())
            sound_slots[i].sound->fade_out(seconds);
}

// Points the player at a track, or at none with null, and rewinds its clocks and key cursors. The
// track is kept by pointer and must outlive the binding.
void camera_track_player::bind(const camera_track* t) {
    track = t;
    source = t;
    name = t ? t->name : str_shared();
    track_time = event_time = t ? t->time_start : 0.0f;
    tag_index = sound_index = particle_index = 0;
    // FLT_MAX stands for no next key, a time the clock does not reach.
    tag_next = t && !t->tags.empty() ? t->tags[0].time : FLT_MAX;
    sound_next = t && !t->sounds.empty() ? t->sounds[0].time : FLT_MAX;
    particle_next = t && !t->particles.empty() ? t->particles[0].time : FLT_MAX;
    bind_data();
    // Effects a previous play of these keys left on the HUD go first.
    stop_particles();
    // The channels hold the values of the track's start before the first update, for anyone who
    // reads them early.
    if (t) evaluate_channels();
}

void camera_track_player::evaluate_channels() {
    if (!track) return;
    // A channel without keys is given its default as the fallback.
    for (uint32_t i = 0; i < channel_count; ++i)
        channels[i] = track->envelopes[i].evaluate(track_time, camera_track::channel_default(i));
}

namespace {

// Steps the three key cursors up to the event time, tags first, then sounds, then particles. The
// player must have a track. The period lets a looped track's cursors carry on into the next pass.
void fire_keys(camera_track_player& p) {
    const camera_track& t = *p.track;
    const bool looped = (t.flags & camera_track_looped) != 0;
    const float period = t.time_end - t.time_start;
    camera_track_keys::step(p.event_time, p.tag_next, p.tag_index, t.tags, looped, period, p.tag_handler);
    camera_track_keys::step(p.event_time, p.sound_next, p.sound_index, t.sounds, looped, period,
                            p.sound_handler);
    camera_track_keys::step(p.event_time, p.particle_next, p.particle_index, t.particles, looped, period,
                            p.particle_handler);
}

} // namespace

float camera_track_player::length() const {
    return track ? track->time_end - track->time_start : 0.0f;
}

// No track or an index out of range reads as 0 keys, so callers need no check of their own.
uint16_t camera_track_player::channel_keys(uint32_t i) const {
    return track && i < channel_count ? uint16_t(track->envelopes[i].keys.size()) : 0;
}

void camera_track_player::start_at(float fraction) {
    if (!track) return;
    state |= state_started;
    // A fraction of 0.25 on a track from 4 to 12 starts at 6. The fraction is not clamped, and
    // both clocks must start together so that keys and channels agree.
    track_time = event_time = track->time_start + (track->time_end - track->time_start) * fraction;
}

// Ties the force to an entity. With by_angle, update_force takes the cosine between the view
// direction and the direction to it, held at min_target or above.
void camera_track_player::set_force_by_target(const weak_ref& entity, float target, float min_target,
                                              bool by_angle, bool actor) {
    force.reset();
    force.target_entity = entity;
    force.target = target;
    force.min_target = min_target;
    force.options =
        uint8_t((by_angle ? force_controller::by_angle : 0) | (actor ? force_controller::actor : 0));
}

void camera_track_player::set_force_by_distance(const weak_ref& entity, float target, float max_distance,
                                                float min_target, bool squared) {
    force.reset();
    force.target_entity = entity;
    force.target = target;
    // update_force divides by this distance, so it is kept above zero.
    force.max_distance = max_distance > 0.001f ? max_distance : 0.001f;
    force.min_target = min_target;
    force.options = squared ? force_controller::squared : 0;
}

bool camera_track_player::follow_camera(vec3f& position, vec3f& forward) const {
    if (!g_engine.level) return false;
    position = g_engine.view.position;
    forward = g_engine.view.direction;
    return true;
}

// Without a living entity the force moves towards its target at its own speed. With one it is
// worked out afresh from the view, and if there is no level it keeps its last value.
void camera_track_player::update_force(float dt) {
    uobject* followed = force.target_entity.get<uobject>();
    if (!followed) {
        value_approach f{force.value};
        f.step(force.target, force.speed, dt);
        force.value = f.value;
        return;
    }
    vec3f eye, forward;
    if (!follow_camera(eye, forward)) return;
    matrix m;
    followed->get_xform(m);
    vec3f dir = vec3f{m.m[3][0], m.m[3][1], m.m[3][2]} - eye;
    const float dist = ::length(dir);
    // A camera exactly on the entity has no direction to it; the zero vector gives a cosine of 0.
    dir = dist > 0.0f ? dir * (1.0f / dist) : vec3f{0.0f, 0.0f, 0.0f};
    if (force.options & force_controller::by_angle) {
        force.value = std::max(force.min_target, dot(forward, dir));
        return;
    }
    // The distance left before the limit. With a limit of 10 and the entity at 4 it is 6, so the
    // ratio is 0.6, or 0.36 when squared, which is then multiplied by the target.
    const float room = std::clamp(force.max_distance - dist, 0.0f, force.max_distance);
    if (std::fabs(room) < 0.0000001f) {
        force.value = force.min_target;
        return;
    }
    float ratio = room / force.max_distance;
    if (force.options & force_controller::squared)
        ratio = room * room / (force.max_distance * force.max_distance);
    force.value = std::max(std::min(ratio, 1.0f), force.min_target) * force.target;
}

// Moves the weight and force, then the clocks, then fires keys and evaluates channels. Returns
// false without a track or once the track is done; the player stays in the list until the manager
// sweeps it.
bool camera_track_player::update(float frame_seconds) {
    if (!track) return false;
    if (weight_speed != 0.0f) {
        value_approach w{output_weight};
        w.step(weight_target, weight_speed, frame_seconds);
        output_weight = w.value;
    }
    update_force(frame_seconds);
    // A faded-out or stopped track is done, looping or not. A fade-out keeps its mark: its stop
    // has run already.
    if (weight_target == 0.0f && output_weight < 0.001f) {
        state = (state | state_finished) & ~state_started;
        return false;
    }
    // The speed affects only the track's clocks; fades run in frame time.
    const float d = frame_seconds * speed;
    if (is_started()) {
        track_time += d;
        event_time += d;
    }
    if (track_time > track->time_end) {
        const float over = track_time - track->time_end;
        event_time -= over;
        stop_particles();
        if (!(track->flags & camera_track_looped)) {
            // Holding the clock at the end makes the last evaluation give the final pose instead
            // of one past it.
            track_time = event_time = track->time_end;
            // The keys at the very end still fire before the track is done.
            fire_keys(*this);
            evaluate_channels();
            // A fade-out still pending stays marked: its stop has run already.
            state = (state | state_finished) & ~state_started;
            return false;
        }
        // A new pass: the sounds of the last one that stop with the track make way.
        fade_track_sounds(0.1f);
        // The new pass starts exactly at the beginning; the overshoot is not added to the track's
        // clock.
        track_time = track->time_start;
        event_time += track->time_start;
    }
    if (is_started()) fire_keys(*this);
    evaluate_channels();
    update_sounds(false);
    return true;
}

// Jumps to a time and fires the keys due by event_at, even if the player was not started. Unless
// forced, a move of less than 0.00001 seconds does nothing, so repeating the same time does not
// fire keys again.
void camera_track_player::set_time(float track_at, float event_at, bool forced) {
    if (!track) return;
    if (!forced && std::fabs(track_time - track_at) < 0.00001f) return;
    track_time = track_at;
    event_time = event_at;
    fire_keys(*this);
    evaluate_channels();
    update_sounds(false);
}

// A listener may remove itself or another while tags are being told: update works on a copy of the
// list and asks has_tag_listener before each call.
void camera_manager::remove_tag_listener(camera_tag_listener* l) {
    lock_guard<spin_lock> g(lock);
    for (uint32_t i = 0; i < tag_listeners_.size(); ++i)
        if (tag_listeners_[i] == l) {
            tag_listeners_.erase(i);
            return;
        }
}

// Compares pointers without following them, so update may ask about a listener that has already
// been destroyed.
bool camera_manager::has_tag_listener(const camera_tag_listener* l) const {
    for (const camera_tag_listener* x : tag_listeners_)
        if (x == l) return true;
    return false;
}
