/*
 * Carries the game's sounds from a play call to the mixed output block. A play picks data for an
 * entry, builds an instance and queues a request; processing the request starts the timing, puts
 * the instance on the timed list and gives it a voice if the data has frames. The frame step moves
 * bus gains, listener, loudness window and voices, which compete for a fixed set of channels, and
 * mix sums the running channels. Beside it, advance_sounds ends sounds and gathers the hearing
 * events and end callbacks that update hands out. The update lock covers channels, bus fades and
 * mixing, while spin locks guard the lists that other threads append to.
 */
#include "sound/manager/sound_manager.h"

#include "sound/manager/loudness_window.h"
#include "sound/music/music_player.h"
#include "sound/environment/sound_environment.h"

#include "animation/resources/anim_resource_manager.h"
#include "core/log/log.h"

#include "core/console/console_var.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "platform/os/os_clock.h"
#include "sound/mixer/mix_buffer.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_commands.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_ref.h"
#include "sound/cache/audio_io_queue.h"
#include "sound/manager/sound_request.h"
#include "sound/manager/sound_sort.h"
#include "core/taskpool/taskpool.h"
#include "sound/mixer/mixer_channel.h"
#include "sound/manager/sound_source.h"
#include "sound/manager/sound_voice.h"
#include "sound/mixer/panning_table.h"
#include "core/vfs/vfs.h"
#include "core/files/loose_file.h"
#include "core/files/memory_reader.h"
#include "platform/audio/vorbis_file.h"

#include <algorithm>
#include <limits>
#include <cstdio>

#include <cmath>
#include <new>
#include <cstring>
#include <new>

extern console_var<float> s_master_headroom;

sound_manager* g_sound = nullptr;

void sound_find(sound_ref& out, const str_shared& name) {
    if (g_sound) {
        // With a manager, a name that matches nothing empties the record, its name included; only
        // the path below keeps the asked name.
        g_sound->find_sound(&out, &name);
        return;
    }
    // Without a manager (tools, tests without sound) nothing can play, but a saved record keeps its
    // name for the next save.
    out.item.reset();
    out.selection = 0;
    out.name = name;
}

// The language goes over at once, so speech animation and speech sounds agree from the first line
// on. Null unbinds.
void sound_manager::bind_animation(anim_resource_manager* m) {
    speech_anim_ = m;
    if (m) m->set_speech_language(language_);
}

bool sound_manager::play(sound_ref& ref, const sound_params& params, uint8_t filter, const weak_ref& owner) {
    return ref.item.cell() ? play_item(ref, params, filter, owner) : false;
}

// Sets the instance's zero point so that clock minus start_us is the position in the sound. At
// clock 10 s with a 500 ms delay and a 2 s offset, start_us is 8.5 s and played_seconds 1.5; when
// the delay is over, at 10.5 s, the position is the wanted 2 s.
void sound_manager::start_timing(sound_instance* s, const sound_params& params) {
    const int64_t offset_us =
        params.start_offset_us > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(params.start_offset_us);
    // INT64_MAX / 2 is 2^62 - 1, all ones in binary, so the mask keeps the low 62 bits and leaves
    // headroom for adding the delay in signed arithmetic.
    s->start_us = int64_t(clock_of(params.flags) & uint64_t(INT64_MAX / 2)) +
                  int64_t(params.delay_ms) * 1000 - offset_us;
    s->played_seconds = float(double(offset_us) * 1e-6 - double(params.delay_ms) * 1e-3);
    // The first hearing event comes once the sound has played past its start offset; the delay
    // counts for nothing.
    s->next_event_us = offset_us;
    // advance_sounds posts nothing until the clock is past this moment, so a delayed sound is not
    // heard before it begins.
    s->last_event_clock_us = s->start_us + offset_us;
}

// Puts a started sound on the list that advance_sounds walks. The list holds a reference, so a
// sound nobody else keeps still plays to its end.
void sound_manager::track(sound_instance* s) {
    lock_guard<spin_lock> g(timed_lock_);
    // Where no frame moves the sounds on, what stopped or nobody holds is still let go of as the
    // list grows.
    if (timed_.size() >= prune_at_) {
        // Pruning costs a full pass, so it runs only when the list reaches a threshold set to
        // twice what the last pass left: 100 survivors put the next pass at 200, and few survivors
        // put it at 64.
        for (uint32_t i = 0; i < timed_.size();) {
            sound_instance* t = timed_[i].get();
            bool held = t->playing && !t->finished();
            // A count of 1 is the list's own reference. The end delegate is read under the
            // instance's lock, since other threads may clear it.
            if (held && t->ref_count() == 1) {
                // Nobody holds it and nobody waits for its end.
                lock_guard<spin_lock> l(t->lock);
                held = !t->end_delegate.empty();
            }
            if (held) {
                ++i;
                continue;
            }
            // The last element fills the hole and i stays put, so the moved element is checked
            // next. The test avoids moving an element onto itself.
            if (i + 1 != timed_.size())
                timed_[i] = static_cast<ref_ptr<sound_instance>&&>(timed_[timed_.size() - 1]);
            timed_.pop_back();
        }
        prune_at_ = timed_.size() * 2 > 64 ? timed_.size() * 2 : 64;
    }
    // Without room the sound still plays; it only never ends by itself.
    timed_.push_back(ref_ptr<sound_instance>(s));
}

void sound_manager::find_sound(sound_ref* out, const str_shared* name) {
    if (!out) return;
    out->selection = 0;
    sound_entry* it = name ? find_entry(*name) : nullptr;
    if (it) {
        out->item.set_object(it);
        // The entry's own name is stored rather than the asked one, so the record names what it
        // really holds.
        out->name = it->name();
    } else {
        out->item.reset();
        out->name = {};
    }
}

// Picks the data a play will use. An override replaces the source altogether: if it names an
// unknown entry or one that is not plain, the result is null and nothing plays, with no falling
// back to the source.
sound_data_handle* sound_manager::select_for_play(sound_entry* source, uint32_t* selection,
                                                  const sound_params& params, const str_shared& language) {
    if (!params.override_item.empty()) {
        sound_entry* o = find_entry(params.override_item);
        sound_entry_plain* plain = o ? o->as_plain() : nullptr;
        return plain ? plain->select_data(selection, params.key, language) : nullptr;
    }
    return source ? source->select_data(selection, params.key, language) : nullptr;
}

// Turns what was asked into what can be played, in place on the instance's params: times are cut
// to the sound's length, a stereo file is moved to the listener and the bus index is brought into
// range.
void sound_manager::shape_instance(sound_instance& s, const sound_entry_plain* plain,
                                   const sound_source_type_preset* presets) {
    sound_params& p = s.params;
    // What plays is the sound's length, or less when the play asks for less; a start past that
    // starts at the end (the voice ends it at once), and a sound of no frames still lasts a
    // millisecond so that its end is reported.
    const uint64_t length_us = plain ? uint64_t(plain->facts.frames()) * 1000000u / 44100u : 0;
    // An end offset of 0 or past the end means the whole sound. 88200 frames make 2000000 us; an
    // end offset of 500000 cuts that to half a second, and a start at 3 s is pulled back to the
    // duration.
    uint64_t duration_us = p.end_offset_us && p.end_offset_us < length_us ? p.end_offset_us : length_us;
    if (p.start_offset_us > duration_us) p.start_offset_us = duration_us;
    if (duration_us == 0) duration_us = 1000;
    // The length counts from the sound's beginning and not from the start offset, because
    // start_timing sets the start time back by that offset.
    s.length_seconds = float(double(duration_us) * 1e-6);
    if (!plain) {
        if (p.bus >= bus_count) p.bus = 2;
        return;
    }
    // A stereo file plays at the listener whatever it was asked, and wins a channel over any
    // world sound; speech wins over the rest.
    if (plain->facts.channels() == 2) {
        p.flags |= sound_params::flag_non_positional;
        // The stereo test comes first, so a stereo file with subtitles gets 100 and not 10.
        p.priority = 100.0f;
    } else if (plain->sub_titles()) {
        p.priority = 10.0f;
    }
    if (plain->localizable() || plain->sub_titles()) p.flags |= mixer_voice::flag_fixed_start;
    if (p.bus >= bus_count) {
        // A bus of bus_count or more asks for the type preset's bus. The preset's answer is tested
        // as well, since the bus is later used as an array index.
        const uint32_t preset = plain->type_preset();
        p.bus = uint8_t(presets && preset < sound_preset_count ? presets[preset].bus() : 2);
        if (p.bus >= bus_count) p.bus = 2;
    }
}

// Builds the instance for one piece of data without starting it; append_request does that. Empty
// when memory runs out. Null data is accepted and gives a sound without an entry.
ref_ptr<sound_instance> sound_manager::make_instance(const sound_params& params, sound_data_handle* data,
                                                     uint8_t filter) {
    ref_ptr<sound_instance> s(new (std::nothrow) sound_instance);
    if (!s) return s;
    s->params = params;
    s->filter = filter;
    s->volume = params.volume;
    if (params.flags & sound_params::flag_position)
        s->position = {params.position.x, params.position.y, params.position.z, 1.0f};
    sound_entry* item = data ? data->item() : nullptr;
    sound_entry_plain* plain = item ? item->as_plain() : nullptr;
    // This must come before the tests below, which read the non-positional flag that a stereo file
    // gets here.
    shape_instance(*s, plain, presets_);
    // A sound heard at the listener that stands somewhere in the level (a lamp's hum in the next room)
    // is as loud as its way to the listener is long.
    if (plain && (s->params.flags & sound_params::flag_non_positional) &&
        (s->params.flags & sound_params::flag_sector)) {
        const uint32_t preset = plain->type_preset();
        if (presets_ && preset < sound_preset_count) {
            const float d = route_cost(listener_sector(), s->params.sector, listener_view(),
                                       s->params.position, std::numeric_limits<float>::max(), 0.3f, false);
            // The gain goes into the instance's volume only; params.volume keeps what the caller
            // asked for.
            s->volume *= route_distance_gain(d, presets_[preset].base_dist, presets_[preset].rolloff_factor);
        }
    }
    // A sound played at an entity's place follows the entity (a stereo file plays at the listener
    // and follows nothing).
    const sound_entity_frames* frames = entity_frames();
    matrix m;
    // An entity that can give no frame now is not followed, and the sound stays at the position it
    // was played at.
    if (frames && params.entity && (s->params.flags & sound_params::flag_position) &&
        !(s->params.flags & sound_params::flag_non_positional) && frames->entity_frame(*params.entity, m)) {
        s->attach(const_cast<ref_counted*>(params.entity), &m);
        lock_guard<spin_lock> g(following_lock_);
        // Without room the sound stays where it was played.
        following_.push_back(s);
    }
    return s;
}

// Moves the attached sounds to where their entities stand now and drops those that ended or whose
// entity is gone. set_listener calls it on the calling thread, before the frame step is handed to
// a worker.
void sound_manager::follow_entities() {
    const sound_entity_frames* frames = entity_frames();
    lock_guard<spin_lock> g(following_lock_);
    for (uint32_t i = 0; i < following_.size();) {
        sound_instance* s = following_[i].get();
        matrix m;
        // The instance holds only a weak link. Locking it keeps the entity alive while its frame
        // is read, and an empty result means the entity is gone.
        ref_ptr<ref_counted> entity = s->attached.lock<ref_counted>();
        const bool keep = s->playing && !s->finished() && entity && frames;
        // An entity that exists but gives no frame this time is kept on the list, and its sound
        // waits at the last position.
        if (keep && frames->entity_frame(*entity, m)) s->update_position(m);
        if (keep) {
            ++i;
            continue;
        }
        // An ended sound follows nothing any more.
        s->attach(nullptr, nullptr);
        // The order of this list carries no meaning, so the last element fills the hole and is
        // looked at next.
        if (i + 1 != following_.size())
            following_[i] = static_cast<ref_ptr<sound_instance>&&>(following_[following_.size() - 1]);
        following_.pop_back();
    }
}

// Queues the instance for starting; true means queued, not yet heard. The request goes on the new
// list and, when the pool may be used, into a task as well. Whichever gets to it first starts the
// sound, and the processed flag turns the other away.
bool sound_manager::append_request(sound_instance* instance, sound_data_handle* data) {
    ref_ptr<sound_play_request> r(new (std::nothrow) sound_play_request);
    if (!r) return false;
    r->manager = this;
    r->data = data;
    r->instance.assign(instance);
    {
        lock_guard<spin_lock> g(new_lock_);
        if (!new_requests_.push_back(r)) return false;
    }
    // While suspended, before the engine hands over its pool and while it starts up, the next
    // update processes it.
    if (suspended() || !tasks_ || (engine_state_ && engine_state_->starting_up())) return true;
    // The update may drop the list's reference before the task has run, so the task needs one of
    // its own; process_request_task gives it back.
    r->add_ref(); // the task's
    request_tasks_.fetch_add(1, std::memory_order_relaxed);
    tasks_->push(task{&sound_manager::process_request_task, r.get()});
    return true;
}

void sound_manager::process_request_task(void* arg) {
    auto* r = static_cast<sound_play_request*>(arg);
    r->manager->process_request(r);
    r->release();
}

// Starts the sound of one request. It may be called any number of times, since service_requests
// calls it again for the requests that stay active.
void sound_manager::process_request(sound_play_request* r) {
    // The exchange gives false to exactly one caller, even when a pool task and the update arrive
    // together. A second start would reset the timing and make a second voice.
    if (r->processed.exchange(true, std::memory_order_acq_rel)) return;
    sound_instance* s = r->instance.get();
    // A sound stopped between the play call and now is not started at all.
    if (!s || !s->playing) return;
    // Time counts from here and not from the play call, so waiting in the queue costs no part of
    // the sound.
    start_timing(s, s->params);
    plays_processed_.fetch_add(1, std::memory_order_relaxed);
    // Tracking does not depend on a voice: a sound without data is on the timed list too and ends
    // there by its length.
    track(s);
    if (r->data) make_voice(s, r->data);
}

void sound_manager::make_voice(sound_instance* s, sound_data_handle* data) {
    sound_entry_plain* plain = data->plain();
    // Leaving voice_end untouched tells advance_sounds that no voice will report the end, so the
    // sound's length on the clock decides.
    if (!plain || plain->facts.frames() == 0) return;
    ref_ptr<sound_voice> v(new (std::nothrow) sound_voice(*this, s, data));
    if (!v) return;
    // The instance is already on the timed list, so this mark comes before the voice starts;
    // advance_sounds then waits for the voice while updates are stepping the voices.
    s->voice_end.store(sound_instance::voice_live, std::memory_order_release);
    v->start(int64_t(clock_of(s->params.flags) & uint64_t(INT64_MAX / 2)));
    // The voice waits on the pending list until the next update_voices, so starting a sound does
    // not need the update lock, which a whole frame step holds.
    lock_guard<spin_lock> g(voices_lock_);
    pending_voices_.push_back(v);
}

void sound_manager::clear_voices() {
    // Voices are moved here and destroyed when the function returns, after both locks are
    // released.
    u_vector<ref_ptr<sound_voice>> gone;
    {
        lock_guard<named_lock> u(update_lock_);
        for (ref_ptr<sound_voice>& v : voices_) {
            // The channel goes before the voice it plays, so no channel is left pointing at a
            // destroyed voice.
            if (v->channel) v->channel->release();
            v->channel = nullptr;
            gone.push_back(static_cast<ref_ptr<sound_voice>&&>(v));
        }
        voices_.clear();
        lock_guard<spin_lock> g(voices_lock_);
        for (ref_ptr<sound_voice>& v : pending_voices_)
            gone.push_back(static_cast<ref_ptr<sound_voice>&&>(v));
        pending_voices_.clear();
    }
}

// Voices still waiting for the next update count as well.
uint32_t sound_manager::voice_count() {
    lock_guard<spin_lock> g(voices_lock_);
    return voices_.size() + pending_voices_.size();
}

// Builds the device table for the given speakers and a second table for plain stereo. False when a
// table is absent or a build fails; the device build comes first, and if it fails the stereo table
// is left as it was.
bool sound_manager::build_panning(uint32_t speakers) {
    if (!device_panning_ || !stereo_panning_) return false;
    const bool ok = device_panning_->build(speakers) && stereo_panning_->build(2);
    if (environment_) {
        environment_->device_table = device_panning_;
        environment_->stereo_table = stereo_panning_;
        // The count is taken from the table and not from the argument, so the environment and the
        // table it points to agree.
        environment_->speakers = device_panning_->channels;
    }
    return ok;
}

// One step of all voices, under the update lock: take in the new ones, describe the listener,
// update the bound voices, rank the rest, let them compete for channels, then step the channels
// and answer their sight questions. The order matters, since each stage reads what the one before
// it wrote.
void sound_manager::update_voices(float dt) {
    lock_guard<named_lock> u(update_lock_);
    // From now on advance_sounds relies on voices to report their ends instead of going by the
    // clock.
    voices_stepped_.store(true, std::memory_order_release);
    {
        lock_guard<spin_lock> g(voices_lock_);
        for (ref_ptr<sound_voice>& v : pending_voices_)
            voices_.push_back(static_cast<ref_ptr<sound_voice>&&>(v));
        pending_voices_.clear();
    }
    if (environment_) {
        mixer_environment& e = *environment_;
        e.listener_position = listener_pos_;
        vec3f f = listener_dir_;
        const float fl = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
        // A vector too short to normalise is left as it is, which avoids dividing by a length near
        // zero.
        if (fl > 1e-6f) f = {f.x / fl, f.y / fl, f.z / fl};
        vec3f up = listener_up_;
        // right = up x forward, for a left-handed frame whose x points right of z.
        vec3f r{up.y * f.z - up.z * f.y, up.z * f.x - up.x * f.z, up.x * f.y - up.y * f.x};
        const float rl = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        if (rl > 1e-6f) r = {r.x / rl, r.y / rl, r.z / rl};
        // Up is worked out again from forward and right, so the three axes stay perpendicular when
        // the given up vector leans. Forward (0,0,1) with up (0,1,0) gives right (1,0,0) and up
        // (0,1,0) again.
        up = {f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
        e.listener_forward = f;
        e.listener_right = r;
        e.listener_up = up;
        e.paused = paused();
        path_finder_.owner = this;
        // Until a level's occlusion loads, every sound comes the straight way.
        e.paths = occlusion_loaded_ ? &path_finder_ : nullptr;
        e.queue = read_queue_;
        e.l1 = &l1_;
        e.l2 = &l2_;
        e.presets = presets_;
        e.preset_count = sound_preset_count;
        e.language = language_;
        e.acoustics = acoustics_.load(std::memory_order_acquire);
        if (rays_) {
            // The list starts empty in this step; the loop at the end answers what was added and
            // empties it again.
            rays_->count = 0;
            rays_->refresh = listener_moved_;
        }
        // While a level loads the physics world changes its forms: no asks, the last answers stay.
        e.rays = loading() ? nullptr : rays_;
    }
    // Each clock is read once for the whole step. A second reading would give a bound voice a new
    // value in the later pass, and it would update twice.
    const int64_t game = int64_t(game_now_us() & uint64_t(INT64_MAX / 2));
    const int64_t real = int64_t(real_now_us() & uint64_t(INT64_MAX / 2));
    const auto clock_for = [game, real](const sound_voice* v) {
        return v->voice_flags() & sound_params::flag_game_clock ? game : real;
    };
    // The bound voices first: their channels learn this frame's priorities before any other voice
    // competes for one. A voice updates once per clock value, so the pass below skips them.
    for (ref_ptr<sound_voice>& r : voices_) {
        sound_voice* v = r.get();
        if (!v->channel) continue;
        // The channel is kept in a local because the voice's update may let go of it, and the
        // channel's priority still has to be set afterwards.
        mixer_channel* c = v->channel;
        // A lost device plays nothing, and a pause holds the game's own sounds: their voices go
        // virtual at their play position and bind again once they may.
        if (device_lost() || ((v->voice_flags() & sound_params::flag_game_clock) && paused())) {
            // The channel is stopped only in states 1 to 3 and only while it still plays this very
            // voice; it may have been given to another in the meantime.
            const uint32_t s = c->state.load(std::memory_order_acquire);
            if (s >= 1 && s <= 3 && c->voice.get() == v) c->stop();
        }
        v->update(clock_for(v), dt);
        // A channel without a voice gets -1, below every priority of 0 or more, so it is the first
        // to be taken.
        c->priority = c->voice ? c->voice->voice_priority() : -1.0f;
    }
    // Then the rest by descending priority: the loudest and nearest take the free channels and
    // steal from the least important, never a quieter one first to lose it again.
    const uint32_t count = voices_.size();
    bool ordered = true;
    // If the work lists cannot grow, ordered stays true and the voices are updated in last frame's
    // order.
    if (count > 1 && ranks_.resize(count) && ranked_.reserve(count)) {
        for (uint32_t i = 0; i < count; ++i) {
            // Priorities are read once into the ranks, so the sort compares values that cannot
            // change while it runs.
            ranks_[i] = {voices_[i]->priority(), i};
            if (i > 0 && ranks_[i].priority > ranks_[i - 1].priority) ordered = false;
        }
    }
    // Last frame's order mostly holds: an ordered list stays as it is. Equal priorities keep their
    // order, the earlier played first.
    if (!ordered) {
        // std::sort does not keep the order of equals, so the index settles ties: priorities 10,
        // 100, 10 come out as voices 1, 0, 2.
        std::sort(ranks_.begin(), ranks_.end(), [](const voice_rank& a, const voice_rank& b) {
            return a.priority > b.priority || (a.priority == b.priority && a.index < b.index);
        });
        // The room was reserved above, so none of these appends can fail and lose a voice halfway
        // through the move.
        ranked_.clear();
        for (uint32_t i = 0; i < count; ++i)
            ranked_.push_back(static_cast<ref_ptr<sound_voice>&&>(voices_[ranks_[i].index]));
        voices_.swap(ranked_);
        ranked_.clear();
    }
    // Done voices without a channel retire; the others keep their rank.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < voices_.size(); ++i) {
        sound_voice* v = voices_[i].get();
        v->update(clock_for(v), dt);
        // A done voice that still has its channel stays for another step, until the channel has
        // been let go.
        if (v->state == 0 && !v->channel) continue;
        // The list is closed up in place rather than by moving the last element into the hole,
        // which would break the ranking that next frame's check builds on.
        if (kept != i) voices_[kept] = static_cast<ref_ptr<sound_voice>&&>(voices_[i]);
        ++kept;
    }
    while (voices_.size() > kept)
        voices_.pop_back();
    age_library();
    for (uint32_t i = 0; i < channel_count_; ++i) {
        mixer_channel* c = channels_[i];
        // Channels step after the voices, so one bound in this step already works with its new
        // voice.
        if (environment_) c->frame_step(dt, *environment_);
    }
    // The asks are answered before the next step reads them; the channels stay bound meanwhile
    // (all of it under the update lock).
    if (!rays_) return;
    for (uint32_t i = 0; i < rays_->count; ++i)
        rays_->entries[i].channel->set_ray_result(line_of_sight(rays_->entries[i].position));
    rays_->count = 0;
}

// Gives 1 for a clear line to the listener and 0 for a blocked one, and 0 also while paused or
// before the occlusion is loaded. Without a sight query nothing blocks.
float sound_manager::line_of_sight(const vec3f& position) const {
    if (paused() || !occlusion_loaded_) return 0.0f;
    const vec3f d{position.x - listener_pos_.x, position.y - listener_pos_.y, position.z - listener_pos_.z};
    // 0.25 is half a metre squared: closer than that counts as clear without a query. The negated
    // comparison also sends a position that is not a number this way.
    if (!(d.x * d.x + d.y * d.y + d.z * d.z > 0.25f)) return 1.0f;
    const sound_sight_query* q = sight_query();
    return q && q->blocked(listener_pos_, position) ? 0.0f : 1.0f;
}

// Frees the decoded pages of one idle entry per voice step, going round the library: with 600
// entries each is looked at once in 600 steps. This spreads the cost and keeps the library lock
// short. It runs under the update lock, so the channels stay put.
void sound_manager::age_library() {
    ref_ptr<sound_entry> held;
    {
        lock_guard<spin_lock> g(library_lock_);
        if (items_.empty()) return;
        // The library may let the entry go meanwhile: it is held until the pages are released.
        held.assign(items_[library_cursor_++ % items_.size()]);
    }
    sound_entry_plain* plain = held ? held->as_plain() : nullptr;
    sound_data_handle* d = plain ? plain->data_handle() : nullptr;
    // Pages with a user are left alone; the entry's turn comes again on the next round.
    if (!d || d->pages.users.load(std::memory_order_acquire) != 0) return;
    // A stopping channel may still read the pages on a reading thread.
    for (uint32_t i = 0; i < channel_count_; ++i)
        if (channels_[i]->data == d) return;
    d->pages.release();
}

// Changes the background theme by fading the old one out while the new one fades in. The names and
// values are stored even when nothing starts. An empty or unknown name fades out what plays and
// starts nothing.
void sound_manager::set_background_theme(const str_shared& name, float fade_in, float fade_out,
                                         float volume) {
    music_theme_ = name;
    ambient_name_ = name;
    ambient_fade_in_ = fade_in;
    ambient_fade_out_ = fade_out;
    ambient_volume_ = volume;
    if (!theme_ref_) return;
    float at_seconds = 0.0f;
    // The theme already playing plays on at the new volume (a level loaded again names it again).
    if (theme_ref_->is_playing() && !name.empty() && find_entry(name) &&
        theme_ref_->item.get<sound_entry>() == find_entry(name)) {
        theme_ref_->set_volume(volume);
        return;
    }
    if (theme_ref_->is_playing()) {
        // The new theme takes up at the position the old one had reached: 12.5 s becomes a start
        // offset of 12500000 us. If the new theme is shorter, shape_instance pulls the start back
        // to its end.
        at_seconds = theme_ref_->sound->played_seconds;
        theme_ref_->stop_fade(fade_out);
    }
    find_sound(theme_ref_, &name);
    if (!theme_ref_->item.cell()) return;
    sound_params p;
    // With flag 0x1 set, advance_sounds does not end the sound by its length, and the survive flag
    // makes stop_all pass it over.
    p.flags = sound_params::flag_non_positional | 0x1 | sound_params::flag_survives_stop_all;
    p.volume = volume;
    p.fade_in = fade_in;
    p.bus = 1;
    if (at_seconds > 0.0f) p.start_offset_us = uint64_t(double(at_seconds) * 1e6);
    play(*theme_ref_, p);
}

// Plays the record's entry and, for a master_slave entry, a second layer with it. False when there
// is no item, no data or no memory. If no data or instance can be had, the record keeps the sound
// it already holds.
bool sound_manager::play_item(sound_ref& ref, const sound_params& params, uint8_t filter,
                              const weak_ref& owner) {
    ref_ptr<sound_entry> item(ref.item.get<sound_entry>());
    if (!item) return false;
    sound_entry* source = item->source();
    const str_shared language = language_;
    // Choosing data reads and writes the selection, so plays go one at a time from the choice
    // until the record is filled.
    lock_guard<spin_lock> g(play_lock_);
    sound_data_handle* data = select_for_play(source, &ref.selection, params, language);
    if (!data) return false;
    ref_ptr<sound_instance> first = make_instance(params, data, filter);
    if (!first) return false;
    sound_entry* slave = item->type() == sound_entry::master_slave ? item->slave() : nullptr;
    if (slave) {
        // The slave is chosen with default params, so the play's key and override affect only the
        // master; the shared selection serves both.
        sound_data_handle* slave_data =
            select_for_play(slave->source(), &ref.selection, sound_params(), language);
        if (slave_data) {
            ref_ptr<sound_instance> second = make_instance(params, slave_data, filter);
            if (second) {
                // The first instance holds the second and its factor, so the record reaches both
                // layers through one sound.
                first->layer = second;
                first->layer_factor = item->slave_volume_factor();
                // The slave plays at its factor of what the master was asked.
                second->set_volume(first->volume * item->slave_volume_factor());
                append_request(second.get(), slave_data);
            }
        }
    }
    // What the handle held plays on by itself.
    ref.sound.reset();
    ref.sound = first;
    ref.owner = owner;
    // The result speaks for the master alone; the slave was queued before it.
    return append_request(first.get(), data);
}

// Tells which entry a play of this record would choose, without playing it. A missing key counts
// as an empty one, and a missing language as the current one. The answer is an empty name when
// there is no item or no data.
void sound_manager::select_data_name(str_shared* out, const sound_ref* ref, const str_shared* key,
                                     const str_shared* language) {
    if (!out) return;
    ref_ptr<sound_entry> item(ref ? ref->item.get<sound_entry>() : nullptr);
    if (!item) {
        *out = str_shared("");
        return;
    }
    lock_guard<spin_lock> g(play_lock_);
    // The choice works on a copy, so asking does not move on the selection that the next real play
    // starts from.
    uint32_t selection = ref->selection;
    sound_data_handle* data =
        item->source()->select_data(&selection, key ? *key : str_shared(), language ? *language : language_);
    sound_entry* chosen = data ? data->item() : nullptr;
    *out = chosen ? chosen->name() : str_shared("");
}

// Moves new requests to the active list, starts those not yet started and drops those whose sound
// is over. Both step_frame and advance_sounds call it, possibly from different threads, and
// active_lock_ keeps them apart.
void sound_manager::service_requests() {
    u_vector<ref_ptr<sound_play_request>> done;
    {
        lock_guard<spin_lock> a(active_lock_);
        {
            // The new lock is taken inside the active lock. stop_all and shutdown nest them in the
            // same order, and code that needs both has to keep to it, or two threads could wait
            // for each other.
            lock_guard<spin_lock> n(new_lock_);
            for (ref_ptr<sound_play_request>& r : new_requests_)
                active_requests_.push_back(static_cast<ref_ptr<sound_play_request>&&>(r));
            new_requests_.clear();
        }
        for (uint32_t i = 0; i < active_requests_.size();) {
            sound_play_request* r = active_requests_[i].get();
            // This does nothing for a request that a pool task or an earlier pass has already
            // processed.
            process_request(r);
            sound_instance* s = r->instance.get();
            if (s && s->playing && !s->finished()) {
                ++i;
                continue;
            }
            // Released outside the lock: the instance's records belong to the modules above.
            done.push_back(static_cast<ref_ptr<sound_play_request>&&>(active_requests_[i]));
            if (i + 1 != active_requests_.size())
                active_requests_[i] = static_cast<ref_ptr<sound_play_request>&&>(active_requests_.back());
            active_requests_.pop_back();
        }
    }
}

uint32_t sound_manager::new_request_count() {
    lock_guard<spin_lock> g(new_lock_);
    return new_requests_.size();
}

uint32_t sound_manager::active_request_count() {
    lock_guard<spin_lock> g(active_lock_);
    return active_requests_.size();
}

// Gives a copy of the list with references of its own, so the instances stay alive for the caller
// after the lock is released.
u_vector<ref_ptr<sound_instance>> sound_manager::new_request_instances() {
    u_vector<ref_ptr<sound_instance>> out;
    lock_guard<spin_lock> g(new_lock_);
    for (const ref_ptr<sound_play_request>& r : new_requests_)
        out.push_back(r->instance);
    return out;
}

// Advances the timed sounds by the clock: posts hearing events, updates the play position, notices
// ends and forgets what is over. It plays no audio; events and callbacks pile up until update
// collects them.
void sound_manager::advance_sounds() {
    service_requests();
    const int64_t game_now = int64_t(game_now_us() & uint64_t(INT64_MAX / 2));
    const int64_t real_now = int64_t(real_now_us() & uint64_t(INT64_MAX / 2));
    lock_guard<spin_lock> g(timed_lock_);
    for (uint32_t i = 0; i < timed_.size();) {
        sound_instance* s = timed_[i].get();
        const int64_t now = s->params.flags & sound_params::flag_game_clock ? game_now : real_now;
        bool forget = !s->playing || s->finished();
        if (!forget && now > s->last_event_clock_us) {
            const int64_t m = now - s->last_event_clock_us;
            s->last_event_clock_us = now;
            // next_event_us counts down by the time passed: 5000000 less a tick of 16000 leaves
            // 4984000. A long tick posts one event and not several, because post_event sets a
            // whole new interval.
            if (m > s->next_event_us) {
                post_event(*s, game_now); // the level times its events by the game clock
            } else {
                s->next_event_us -= m;
            }
        }
        if (!forget) {
            const double at = double(now - s->start_us) * 1e-6;
            s->played_seconds = float(at);
            const float length =
                std::isfinite(s->length_seconds) && s->length_seconds > 0.0f ? s->length_seconds : 0.0f;
            // Whole microseconds: a millisecond's sound ends after a millisecond, not a float's
            // rounding later.
            // A voiced sound ends when its voice does; one without frames to play, or while no
            // update steps the voices, ends by its length on the clock.
            const uint8_t voiced = s->voice_end.load(std::memory_order_acquire);
            // 0.001f is slightly above a thousandth, so times 1e6 it gives about 1000.00005;
            // rounded to 1000, it lets a one millisecond sound end at 1000 us. A sound with flag
            // 0x1 does not end by the clock at all, only through its voice.
            const bool ended =
                voiced == sound_instance::voice_done ||
                ((voiced == sound_instance::voice_none || !voices_stepped_.load(std::memory_order_acquire)) &&
                 !(s->params.flags & 0x1) &&
                 now - s->start_us >= int64_t(std::llround(double(length) * 1e6)));
            if (ended) {
                s->playing = false;
                s->state = sound_instance::state_finished;
                delegate end;
                {
                    // The delegate is taken and cleared under one lock, so the end is reported
                    // once, and a cancel on another thread either comes before this or finds it
                    // gone from the sound.
                    lock_guard<spin_lock> l(s->lock);
                    end = s->end_delegate;
                    s->end_delegate = {};
                }
                // The callback is only queued here. Called under the timed lock, it could play
                // another sound and wait for that same lock in track.
                ends_.push(end);
                forget = true;
            } else {
                // Nobody holds it and nobody waits for its end: there is nothing left to tell.
                lock_guard<spin_lock> l(s->lock);
                forget = s->ref_count() == 1 && s->end_delegate.empty();
            }
        }
        if (!forget) {
            ++i;
            continue;
        }
        if (i + 1 != timed_.size())
            timed_[i] = static_cast<ref_ptr<sound_instance>&&>(timed_[timed_.size() - 1]);
        timed_.pop_back();
    }
}

// Describes the sound as a hearing event for the level and sets the time until the next one. The
// interval is set before the record is tested, so a sound without a record looks again after 5
// seconds.
void sound_manager::post_event(sound_instance& s, int64_t game_now_us) {
    // Without a record nothing is heard; the sound looks again after a while.
    const sound_placement* record = s.placement.get();
    const uint32_t interval_ms = record ? record->time_out() : 5000;
    s.next_event_us = int64_t(interval_ms) * 1000;
    if (!record) return;
    sound_event e;
    e.source = ref_ptr<ref_counted>(const_cast<sound_placement*>(record));
    e.kind = uint16_t(record->hearing_kind() & 0x7FFF);
    // Only a sound placed in the world is heard where it plays.
    const bool positional = (s.params.flags & sound_params::flag_position) != 0 &&
                            !(s.params.flags & sound_params::flag_non_positional);
    if (positional && !(s.params.flags & sound_params::flag_events_at_listener)) {
        e.a = e.b = {s.position.x, s.position.y, s.position.z};
    } else {
        // A sound without a place in the world, or one flagged for it, is reported at the
        // listener.
        e.a = e.b = listener_pos_;
    }
    e.sector =
        positional && (s.params.flags & sound_params::flag_sector) ? s.params.sector : uint16_t(0xFFFF);
    e.listener = positional ? 0 : 1;
    // The entity link outlives the entity: the hearers tell whether it is still there.
    e.follows = positional && s.params.entity && !(s.params.flags & sound_params::flag_events_at_listener);
    e.level = s.volume;
    // Milliseconds are cut to 32 bits and wrap after about 49.7 days. The end time is added up as
    // unsigned, where wrapping is defined, so readers should compare the times by their
    // difference.
    e.start_time = int32_t(uint32_t(uint64_t(game_now_us) / 1000));
    e.end_time = int32_t(uint32_t(e.start_time) + interval_ms);
    lock_guard<spin_lock> g(events_lock_);
    // Nobody collects them while no level runs: the oldest are not worth more than the newest.
    if (events_.size() >= max_pending_events) return;
    events_.push_back(static_cast<sound_event&&>(e));
}

// Hands over the events and end callbacks gathered since the last call. Either argument may be
// null, and that kind then stays queued.
void sound_manager::update(u_vector<sound_event>* events, u_vector<delegate>* callbacks) {
    if (events) {
        u_vector<sound_event> posted;
        {
            lock_guard<spin_lock> g(events_lock_);
            // Swapping keeps the lock short, and sounds posting at this moment go on into the
            // emptied list.
            posted.swap(events_);
        }
        // What the caller held (the last exchange's, heard by now) is let go of here, outside the
        // lock: its records belong to the modules above.
        events->swap(posted);
        posted.free();
        const uint32_t n = events->size();
        lock_guard<spin_lock> g(events_lock_);
        // Room is made for a third more than this exchange brought, 120 after 90 events, so the
        // next appends seldom allocate under the lock.
        events_.reserve(events_.size() + n * 4 / 3);
    }
    if (callbacks) ends_.take(*callbacks);
}

uint32_t sound_manager::pending_events() {
    lock_guard<spin_lock> g(events_lock_);
    return events_.size();
}

// Null goes back to the platform counter, so the time functions can use clock_ without testing it.
void sound_manager::set_clock(sound_clock* clock) {
    clock_ = clock ? clock : platform_clock();
}

namespace {

// Until the engine hands the sound system its game clock, both clocks are the platform counter.
class platform_sound_clock final : public sound_clock {
  public:
    uint64_t real_us() override {
        const uint64_t f = plat::counter_frequency();
        const uint64_t c = plat::counter();
        // Whole seconds and the remainder are converted apart, because the counter times a million
        // could overflow 64 bits. At 10000000 ticks a second a counter of 25000000 gives 2000000
        // plus 500000 us. A frequency of 0 gives 0 instead of a division by zero.
        return f ? c / f * 1000000 + c % f * 1000000 / f : 0;
    }
    uint64_t game_us() override { return real_us(); }
};

platform_sound_clock platform_counter_clock;

} // namespace

sound_clock* sound_manager::platform_clock() {
    return &platform_counter_clock;
}

namespace {

// The one manager whose console commands are registered: the first constructed that still lives.
sound_manager* commands_owner = nullptr;

} // namespace

sound_manager::sound_manager(sound_clock* clock) : clock_(clock ? clock : &platform_counter_clock) {
    // The gain factors all start at 1, so their product changes nothing until somebody sets a
    // volume.
    for (uint32_t b = 0; b < bus_count; ++b) {
        bus_user_[b] = bus_direct_[b] = bus_blend_[b] = bus_blend_target_[b] = 1.0f;
        bus_mute_[b] = bus_mute_target_[b] = 1.0f;
        bus_blend_time_[b] = 0.0f;
        bus_final_[b] = 1.0f;
    }
    update_buses(0.0f);
    // When memory runs out these pointers stay null; the code that uses the theme record,
    // environment, ray list, panning tables or presets tests for that.
    theme_ref_ = new (std::nothrow) sound_ref;
    environment_ = new (std::nothrow) mixer_environment;
    rays_ = new (std::nothrow) mixer_ray_list;
    device_panning_ = new (std::nothrow) panning_table;
    stereo_panning_ = new (std::nothrow) panning_table;
    // Two speakers to begin with; build_panning can be called again for another layout.
    build_panning(2);
    presets_ = new (std::nothrow) sound_source_type_preset[sound_preset_count];
    item_pool_ = new (std::nothrow) sound_entry_pool;
    if (!commands_owner) {
        commands_ = new (std::nothrow) sound_commands(this, bus_user_);
        if (commands_) commands_owner = this;
    }
}

sound_manager::~sound_manager() {
    // A queued update holds a bare pointer to this manager, so it has to finish before anything is
    // torn down.
    finish_update();
    if (commands_owner == this) {
        // The commands were given this manager and its bus_user_ array, so they go while both
        // still exist.
        delete commands_;
        commands_ = nullptr;
        commands_owner = nullptr;
    }
    // The reading threads go first: a fill may still run on a channel, a feed on the music.
    if (music_) music_->attach_queue(nullptr);
    delete read_queue_;
    read_queue_ = nullptr;
    clear_voices();
    delete theme_ref_;
    for (uint32_t i = 0; i < channel_count_; ++i) {
        // Channels were built with placement new in memory from mem_alloc, so the destructor is
        // called by hand and the memory returned separately.
        channels_[i]->~mixer_channel();
        mem_free(channels_[i]);
        channels_[i] = nullptr;
    }
    channel_count_ = 0;
    // The player and the music schemes hold library items, which may come from the pool.
    delete music_;
    music_ = nullptr;
    music_scheme_list_.clear();
    release_items();
    // The pool goes after release_items, since releasing an entry may give it back to the pool.
    delete item_pool_;
    delete[] presets_;
    delete acoustics_.load(std::memory_order_acquire);
    delete environment_;
    delete rays_;
    delete device_panning_;
    delete stereo_panning_;
}

// Empties the library in two passes: first the links between entries are cut, then the library's
// own counts are released. In a single pass, a member held by a set not yet reached would keep its
// count.
void sound_manager::release_items() {
    // Voices and channels read the entries' data: they go first.
    clear_voices();
    u_vector<sound_entry*> items;
    {
        lock_guard<spin_lock> g(library_lock_);
        // The list is taken under the lock and released outside it, so no entry is destroyed while
        // the library lock is held.
        items.swap(items_);
    }
    // Sets hold counts on their members: those go first, so that every entry's count can reach 0.
    for (sound_entry* i : items)
        i->unlink();
    item_keys_.clear();
    for (sound_entry* i : items)
        i->release();
    scheme_sets_.clear();
}

// An entry goes back to the pool it came from, and one without a pool is deleted.
void sound_manager::release_entry(sound_entry* item) {
    if (!item) return;
    if (item->pool) {
        item->pool->release(item);
        return;
    }
    delete item;
}

// Adds an entry and takes a reference on it. items_ stays sorted by the name's sort key, and
// item_keys_ holds the same keys at the same indexes.
bool sound_manager::add_item(sound_entry* item) {
    if (!item || !item->add_ref()) return false;
    const uint64_t k = item->name().sort_key();
    uint32_t at = items_.size();
    // The search runs from the end and passes only greater keys, so an equal key goes after those
    // already there: 5 put into 3, 5, 5, 9 lands at index 3.
    while (at > 0 && items_[at - 1]->name().sort_key() > k)
        --at;
    if (!items_.push_back(nullptr) || !item_keys_.push_back(0)) {
        // Either both arrays grow or neither does. If only the second append failed, the first is
        // undone so that the indexes still match.
        if (items_.size() > item_keys_.size()) items_.pop_back();
        item->release();
        return false;
    }
    // Both arrays move up by one from the end downwards, so no element is overwritten before it
    // has been copied.
    for (uint32_t i = items_.size() - 1; i > at; --i) {
        items_[i] = items_[i - 1];
        item_keys_[i] = item_keys_[i - 1];
    }
    items_[at] = item;
    item_keys_[at] = k;
    return true;
}

// Writes the keys afresh from the items' current names. Without memory the key list is left empty,
// not half filled.
void sound_manager::rebuild_item_keys() {
    item_keys_.clear();
    if (!item_keys_.reserve(items_.size())) return;
    for (sound_entry* it : items_)
        item_keys_.push_back(it->name().sort_key());
}

ref_ptr<music_scheme> sound_manager::find_music_scheme(const str_shared& name) const {
    for (const ref_ptr<music_scheme>& s : music_scheme_list_)
        if (s->name == name) return s;
    return {};
}

// Names are not compared here; of two schemes with one name, find_music_scheme returns the one
// added first.
bool sound_manager::add_music_scheme(music_scheme* scheme) {
    if (!scheme) return false;
    return music_scheme_list_.push_back(ref_ptr<music_scheme>(scheme)) != nullptr;
}

// The manager owns the player from here on and deletes the old one. Setting the same player again
// returns early, since it would otherwise delete what it is about to keep.
void sound_manager::set_music_player(sound_music_player* p) {
    if (p == music_) return;
    // The read threads may be feeding the old player.
    if (music_) music_->attach_queue(nullptr);
    delete music_;
    music_ = p;
    // Before init there is no queue yet; init attaches the player once it has made one.
    if (music_ && read_queue_) music_->attach_queue(read_queue_);
}

// Made on first use; init calls it, so later callers find it there. The release store pairs with
// the acquire loads in step_frame and mix, which see either null or a finished object.
sound_environment& sound_manager::acoustics() {
    sound_environment* a = acoustics_.load(std::memory_order_acquire);
    if (!a) {
        a = new sound_environment;
        acoustics_.store(a, std::memory_order_release);
    }
    return *a;
}

// Only stages the values. The next step_frame copies all four under the same lock, so one zone's
// reverb does not get mixed with another's echo.
void sound_manager::set_zone_acoustics(const str_shared& reverb, float reverb_level, const str_shared& echo,
                                       float echo_level) {
    lock_guard<spin_lock> g(stage_lock_);
    zone_reverb_ = reverb;
    zone_reverb_level_ = reverb_level;
    zone_echo_ = echo;
    zone_echo_level_ = echo_level;
}

// Chooses data for the music under the same lock as plays do, with no key. The selection starts at
// 0 each time and is not kept.
sound_data_handle* sound_manager::select_music_data(sound_entry* item) {
    if (!item) return nullptr;
    lock_guard<spin_lock> g(play_lock_);
    uint32_t selection = 0;
    return item->select_data(&selection, str_shared(), language_);
}

// Makes sure a listener that is going away is not called: its delegate is taken out of the ends
// already queued and off the sounds on all three lists.
void sound_manager::cancel_end_callbacks(const delegate* key) {
    if (!key || key->empty()) return;
    ends_.zero(*key);
    const auto clear = [key](sound_instance* s) {
        if (!s) return;
        lock_guard<spin_lock> l(s->lock);
        if (s->end_delegate == *key) s->end_delegate = {};
    };
    {
        lock_guard<spin_lock> g(new_lock_);
        for (const ref_ptr<sound_play_request>& r : new_requests_)
            clear(r->instance.get());
    }
    {
        lock_guard<spin_lock> g(active_lock_);
        for (const ref_ptr<sound_play_request>& r : active_requests_)
            clear(r->instance.get());
    }
    // Sounds played by name have no request: the timed list holds them.
    lock_guard<spin_lock> g(timed_lock_);
    for (const ref_ptr<sound_instance>& s : timed_)
        clear(s.get());
}

// Stops the sounds on the request lists and the timed list, then the music. A sound can be on two
// lists at once, so stop may reach it twice.
void sound_manager::stop_all() {
    lock_guard<named_lock> g(update_lock_);
    const auto stop = [](sound_instance* s) {
        if (s && !(s->params.flags & sound_params::flag_survives_stop_all)) s->stop();
    };
    {
        lock_guard<spin_lock> a(active_lock_);
        for (const ref_ptr<sound_play_request>& r : active_requests_)
            stop(r->instance.get());
        lock_guard<spin_lock> n(new_lock_);
        for (const ref_ptr<sound_play_request>& r : new_requests_)
            stop(r->instance.get());
    }
    {
        lock_guard<spin_lock> t(timed_lock_);
        for (const ref_ptr<sound_instance>& s : timed_)
            stop(s.get());
    }
    if (music_) music_->stop_everything();
    listener_sector_ = no_sector;
}

void sound_manager::get_stats(sound_stats* out) {
    if (!out) return;
    *out = sound_stats();
    out->channels = channel_count_;
    // State 3 is the one in which mix takes a channel's block.
    for (uint32_t i = 0; i < channel_count_; ++i)
        if (channels_[i]->state.load(std::memory_order_acquire) == 3) ++out->channels_active;
    {
        lock_guard<spin_lock> g(timed_lock_);
        out->playing = timed_.size();
    }
    out->events = pending_events();
    out->callbacks = ends_.size();
    out->items = items_.size();
}

// Drops what belongs to the level being left: routes, voices, events and queued callbacks. Voices
// of the video bus are kept and look for a channel again.
void sound_manager::clear_level_data() {
    ambient_name_ = str_shared();
    if (theme_ref_) theme_ref_->stop();
    // Dropped voices are destroyed when the function returns, after the locks are gone.
    u_vector<ref_ptr<sound_voice>> gone;
    {
        lock_guard<named_lock> u(update_lock_);
        openings_.free();
        route_matrix_.free();
        routes_.free();
        route_portals_.free();
        occlusion_loaded_ = false;
        lock_guard<spin_lock> a(active_lock_);
        lock_guard<spin_lock> l(library_lock_);
        // All channels are released first, so the lambda below has only to clear the voices'
        // pointers to them.
        for (uint32_t i = 0; i < channel_count_; ++i)
            channels_[i]->release();
        // A voice of the video bus plays on across the level change (it binds again); the others
        // end with their sounds, which tell nobody.
        const auto keep = [](sound_voice* v) {
            sound_instance* s = v->handle();
            if (v->channel) v->channel = nullptr;
            if (s && s->params.bus == video_bus) {
                v->channel_lost();
                return true;
            }
            // The delegate is cleared before the cancel, so ending the sound cannot call into the
            // level being torn down.
            if (s) {
                lock_guard<spin_lock> g(s->lock);
                s->end_delegate = {};
            }
            if (s) s->cancel();
            return false;
        };
        uint32_t kept = 0;
        for (uint32_t i = 0; i < voices_.size(); ++i) {
            if (keep(voices_[i].get())) {
                if (kept != i) voices_[kept] = static_cast<ref_ptr<sound_voice>&&>(voices_[i]);
                ++kept;
            } else {
                gone.push_back(static_cast<ref_ptr<sound_voice>&&>(voices_[i]));
            }
        }
        while (voices_.size() > kept)
            voices_.pop_back();
        {
            lock_guard<spin_lock> g(voices_lock_);
            // The pending voices go through the same sorting, since a video's voice may not have
            // reached an update yet.
            kept = 0;
            for (uint32_t i = 0; i < pending_voices_.size(); ++i) {
                if (keep(pending_voices_[i].get())) {
                    if (kept != i)
                        pending_voices_[kept] = static_cast<ref_ptr<sound_voice>&&>(pending_voices_[i]);
                    ++kept;
                } else {
                    gone.push_back(static_cast<ref_ptr<sound_voice>&&>(pending_voices_[i]));
                }
            }
            while (pending_voices_.size() > kept)
                pending_voices_.pop_back();
        }
        if (music_) music_->reset();
    }
    {
        lock_guard<spin_lock> g(events_lock_);
        events_.clear();
    }
    // Ends already queued are taken and thrown away, so nobody of the old level is called back.
    u_vector<delegate> dropped;
    ends_.take(dropped);
    apply_language();
}

void sound_manager::statistics(sound_statistics* out) {
    if (!out) return;
    *out = sound_statistics();
    {
        lock_guard<named_lock> u(update_lock_);
        for (uint32_t i = 0; i < channel_count_; ++i) {
            if (channels_[i]->state.load(std::memory_order_acquire) != 0) ++out->channels_busy;
            if (channels_[i]->busy.load(std::memory_order_acquire) != 0) ++out->fills;
        }
        for (uint32_t b = 0; b < bus_count; ++b)
            out->bus_gains[b] = bus_final_[b];
        out->voices = voices_.size();
    }
    {
        lock_guard<spin_lock> g(voices_lock_);
        // Pending voices wait under a lock of their own, so they are added after the update lock
        // is released.
        out->voices += pending_voices_.size();
    }
    l1_.take_counters(&out->l1_hits, &out->l1_misses);
    l2_.take_counters(&out->l2_hits, &out->l2_loads);
    // The exchange reads and clears in one step, so the figure counts the plays since the last
    // call and loses none that arrive meanwhile.
    out->plays = plays_processed_.exchange(0, std::memory_order_relaxed);
}

// Puts the level's own factors back to 1. The user's volumes and the mute are left alone.
void sound_manager::reset_bus_blend() {
    lock_guard<named_lock> g(update_lock_);
    for (uint32_t b = 0; b < bus_count; ++b) {
        bus_direct_[b] = bus_blend_[b] = bus_blend_target_[b] = 1.0f;
        bus_blend_time_[b] = 0.0f;
    }
}

void sound_manager::reset_level_mix() {
    lock_guard<named_lock> g(update_lock_);
    // This takes the update lock again on the same thread, as mute_buses and step_frame do further
    // down, so the lock has to allow nesting.
    reset_bus_blend();
    listener_sector_ = no_sector;
}

namespace {

float clamp_level_volume(float v) {
    // Written as a negated comparison so that a value that is not a number becomes 0 as well.
    if (!(v >= 0.0f)) return 0.0f;
    return v > 4.0f ? 4.0f : v;
}

} // namespace

void sound_manager::set_direct_volume(uint8_t bus, float v) {
    // The buses move in the update, which may run on a pool worker.
    lock_guard<named_lock> g(update_lock_);
    if (bus < bus_count) bus_direct_[bus] = clamp_level_volume(v);
}

// Starts a fade of one bus. The seconds are the time for a change of 1.0, not for the way to the
// target: going from 1 to 0.5 with 2 seconds takes 1 second.
void sound_manager::set_blend_volume(uint8_t bus, float target, float seconds) {
    lock_guard<named_lock> g(update_lock_);
    if (bus >= bus_count) return;
    bus_blend_target_[bus] = clamp_level_volume(target);
    // No time to blend over (none, negative or not a number): the volume is there at once; a
    // negative time would step away from the target for ever.
    if (!(seconds > 0.0f)) {
        bus_blend_[bus] = bus_blend_target_[bus];
        seconds = 0.0f;
    }
    bus_blend_time_[bus] = seconds;
}

// Fades the buses down within 0.02 s, or back up in a second, using the level's blend. Bus 0,
// which scales the whole mix, and the video bus are left out. Unmuting goes to 1 and not to an
// earlier blend target.
void sound_manager::mute_buses(bool on) {
    lock_guard<named_lock> g(update_lock_);
    for (uint8_t b = 1; b < bus_count; ++b) {
        if (b == video_bus) continue;
        if (on)
            set_blend_volume(b, 0.0f, 0.02f);
        else
            set_blend_volume(b, 1.0f, 1.0f);
    }
}

// The music has a mute factor apart from the blend, so a level's fades and this switch do not
// overwrite each other. Unless it is wanted now, update_buses moves it over about a second.
void sound_manager::mute_music(bool mute, bool now) {
    lock_guard<named_lock> g(update_lock_);
    bus_mute_target_[1] = mute ? 0.0f : 1.0f;
    if (now) bus_mute_[1] = bus_mute_target_[1];
}

// A null name counts as an empty one and fades out the theme that plays.
void sound_manager::set_ambient(const str_shared* name, float fade_in, float fade_out, float volume) {
    set_background_theme(name ? *name : str_shared(), fade_in, fade_out, volume);
}

void sound_manager::stop_ambient() {
    if (theme_ref_) theme_ref_->stop();
}

uint64_t sound_manager::real_now_us() {
    return clock_->real_us();
}

uint64_t sound_manager::game_now_us() {
    return clock_->game_us();
}

// Timing and voices both pick their clock here by the same flag that advance_sounds tests; mixing
// the two clocks would give a meaningless position.
uint64_t sound_manager::clock_of(uint32_t flags) {
    return flags & sound_params::flag_game_clock ? game_now_us() : real_now_us();
}

bool sound_manager::init(const sound_init_config& config) {
    config_ = config;
    // The last times start at now, so the first frame step measures from init and not from zero.
    real_origin_us_ = last_real_us_ = real_now_us();
    game_origin_us_ = last_game_us_ = game_now_us();
    paused_.store(false, std::memory_order_relaxed);
    listener_pos_ = {0.0f, 0.0f, 0.0f};
    listener_dir_ = {0.0f, 0.0f, 1.0f};
    listener_up_ = {0.0f, 1.0f, 0.0f};
    if (music_) music_->reset();
    update_buses(0.0f);
    l1_.init(config.l1_cache_mb * 1024u, sound_cache_L1::default_page_size);
    l2_.create(config.l2_cache_mb);
    // Without a queue the sources read where they are.
    if (!read_queue_) read_queue_ = new (std::nothrow) audio_io_queue;
    if (music_) music_->attach_queue(read_queue_);
    acoustics();
    return true;
}

void sound_manager::shutdown() {
    // A queued update would run on a manager that lets go of its channels.
    finish_update();
    // Cleared after the queued update has finished; from here step_frame returns without doing
    // anything.
    running_.store(false, std::memory_order_release);
    // With no update stepping the voices, sounds end by their length on the clock again.
    voices_stepped_.store(false, std::memory_order_release);
    if (theme_ref_) theme_ref_->release();
    clear_voices();
    {
        lock_guard<named_lock> g(update_lock_);
        for (uint32_t i = 0; i < channel_count_; ++i)
            channels_[i]->release();
    }
    // The sounds' placements come from pools of the modules above, which may be gone by the time
    // this object is: let go of them now, outside the lock.
    u_vector<ref_ptr<sound_instance>> playing;
    {
        lock_guard<spin_lock> g(timed_lock_);
        // The lists are swapped into locals, whose contents are destroyed when the function
        // returns, with no lock held.
        playing.swap(timed_);
    }
    u_vector<ref_ptr<sound_play_request>> requests, waiting;
    {
        lock_guard<spin_lock> a(active_lock_);
        requests.swap(active_requests_);
        lock_guard<spin_lock> n(new_lock_);
        waiting.swap(new_requests_);
    }
    u_vector<sound_event> posted;
    {
        lock_guard<spin_lock> g(events_lock_);
        posted.swap(events_);
    }
    release_items();
    if (music_) {
        music_->attach_queue(nullptr);
        music_->stop_everything();
    }
    // The music lets go of the queue first, and the queue goes before the caches, so no read still
    // under way meets a released cache.
    delete read_queue_;
    read_queue_ = nullptr;
    l1_.release();
    l2_.clear();
}

// Builds the channels once; a later call changes nothing and returns true. The count is capped
// because the channel array has a fixed size.
bool sound_manager::create_channels(uint32_t count) {
    if (channel_count_ != 0) return true;
    if (count > max_channels) count = max_channels;
    lock_guard<named_lock> g(update_lock_);
    for (uint32_t i = 0; i < count; ++i) {
        void* p = mem_alloc(sizeof(mixer_channel), "mixer_channel");
        if (!p) return false;
        channels_[i] = new (p) mixer_channel(i);
        // The count grows with each channel built, so after a failure the destructor finds exactly
        // those that exist.
        channel_count_ = uint16_t(i + 1);
    }
    return true;
}

// Moves the fades by dt seconds and multiplies the factors into the final gain. User 0.8, mute 1,
// direct 0.5 and blend 1 give 0.4. While suspended, the level's fades stand still and its two
// factors are left out.
void sound_manager::update_buses(float dt) {
    const bool level_mix = !suspended();
    for (uint32_t b = 0; b < bus_count; ++b) {
        if (level_mix && std::fabs(bus_blend_time_[b]) >= 1e-7f) {
            const float d = std::fabs(bus_blend_target_[b] - bus_blend_[b]);
            const float step = dt / bus_blend_time_[b];
            // The last step would overshoot, so the value is put on the target and the time set to
            // 0, which marks the fade as done. From 1 to 0 over 2 s, a dt of 0.016 moves 0.008 a
            // step.
            if (d < 1e-7f || step > d) {
                bus_blend_[b] = bus_blend_target_[b];
                bus_blend_time_[b] = 0.0f;
            } else {
                bus_blend_[b] += bus_blend_target_[b] > bus_blend_[b] ? step : -step;
            }
        }
        const float md = bus_mute_target_[b] - bus_mute_[b];
        if (std::fabs(md) >= 1e-5f) {
            // The mute moves by dt itself, so a full change takes one second. Within one step of
            // the target it is set there, or it would swing around it.
            if (std::fabs(md) < 1e-7f || std::fabs(md) < dt)
                bus_mute_[b] = bus_mute_target_[b];
            else
                bus_mute_[b] += md > 0.0f ? dt : -dt;
        }
        float f = bus_user_[b] * bus_mute_[b];
        if (level_mix) f *= bus_direct_[b] * bus_blend_[b];
        bus_final_[b] = f;
    }
    bus_final_[0] *= float(s_master_headroom);
}

// Runs the frame step on the calling thread. The staged values are not changed, so listener_view
// keeps giving the position staged last.
void sound_manager::update_listener(const vec3f& p, const vec3f& d, const vec3f& u) {
    device_watch();
    step_frame(p, d, u);
}

// Stages the listener and has a pool task run the step, or runs it right here when asked to or
// when there is no pool.
void sound_manager::set_listener(const vec3f& p, const vec3f& d, const vec3f& u, bool now) {
    device_watch();
    follow_entities();
    {
        lock_guard<spin_lock> g(stage_lock_);
        staged_pos_ = p;
        staged_dir_ = d;
        staged_up_ = u;
    }
    if (now || !tasks_) {
        step_frame(p, d, u);
        return;
    }
    // At most one update is queued at a time. A task that has not begun reads the values staged
    // just now, so skipping the push does not leave it with old ones.
    if (update_pending_.exchange(1, std::memory_order_acq_rel) != 0) return;
    tasks_->push(task{&sound_manager::update_task, this});
}

void sound_manager::update_task(void* self) {
    auto* m = static_cast<sound_manager*>(self);
    vec3f p, d, u;
    {
        lock_guard<spin_lock> g(m->stage_lock_);
        p = m->staged_pos_;
        d = m->staged_dir_;
        u = m->staged_up_;
    }
    m->step_frame(p, d, u);
    m->updates_run_.fetch_add(1, std::memory_order_relaxed);
    // The flag is cleared last, after which the manager is not touched: finish_update may let a
    // waiting destructor go on at this moment.
    m->update_pending_.store(0, std::memory_order_release);
}

// Waits for a queued update by helping the pool with its tasks. The caller must not hold the
// update lock, since the awaited task needs it in step_frame.
void sound_manager::finish_update() {
    if (update_pending_.load(std::memory_order_acquire) == 0) return;
    if (tasks_) {
        tasks_->help_while([this] { return update_pending_.load(std::memory_order_acquire) != 0; });
        return;
    }
}

// Gives the staged position rather than listener_pos_, so a play call waits for a short spin lock
// and not for a whole frame step.
vec3f sound_manager::listener_view() {
    lock_guard<spin_lock> g(stage_lock_);
    return staged_pos_;
}

// One frame of the sound system, under the update lock. Buses go first, then new requests so that
// they get voices in this step, then the listener, whose position and sector the stages after it
// read.
void sound_manager::step_frame(const vec3f& p, const vec3f& d, const vec3f& u) {
    str_shared reverb, echo;
    float reverb_level, echo_level;
    {
        lock_guard<spin_lock> s(stage_lock_);
        reverb = zone_reverb_;
        echo = zone_echo_;
        reverb_level = zone_reverb_level_;
        echo_level = zone_echo_level_;
    }
    lock_guard<named_lock> g(update_lock_);
    // Tested under the lock, so a step that waited while shutdown ran finds the manager stopped.
    if (!is_running()) return;
    const uint64_t game = game_now_us();
    const uint64_t real = real_now_us();
    // The difference is unsigned, so the clock must not run backwards. It is scaled as a double
    // and then narrowed: 16667 us become 0.016667 s.
    const float gd = float(double(game - last_game_us_) * 1e-6);
    // Bus fades run on real time.
    const float rd = float(double(real - last_real_us_) * 1e-6);
    last_game_us_ = game;
    last_real_us_ = real;
    update_buses(rd);
    service_requests();

    listener_moved_ = listener_turned_ = false;
    if (!paused()) {
        // The comparison is with the last accepted position, so slow drift adds up until it
        // counts. While paused the listener stays where it was.
        if (std::fabs(p.x - listener_pos_.x) >= 0.001f || std::fabs(p.y - listener_pos_.y) >= 0.001f ||
            std::fabs(p.z - listener_pos_.z) >= 0.001f) {
            listener_pos_ = p;
            zone_evaluated_ = false;
            listener_moved_ = true;
        }
    }
    const auto differs = [](const vec3f& a, const vec3f& b) {
        return std::fabs(a.x - b.x) >= 0.00001f || std::fabs(a.y - b.y) >= 0.00001f ||
               std::fabs(a.z - b.z) >= 0.00001f;
    };
    // Turning is followed even while paused, unlike moving.
    if (differs(d, listener_dir_) || differs(u, listener_up_)) {
        listener_dir_ = d;
        listener_up_ = u;
        listener_turned_ = true;
    }
    // The listener's sector once it moved a millimetre or more: standing still asks nothing.
    if (!zone_evaluated_) {
        zone_evaluated_ = true;
        if (sound_sector_query* q = sector_query()) set_listener_sector(q->sector_at(listener_pos_));
    }
    step_portals(gd);
    // Runs before update_voices, so the loudness is taken from the channels as the last step left
    // them. It goes by game time, while the voices below step in real time.
    update_volumes(gd);
    if (sound_environment* a = acoustics_.load(std::memory_order_acquire)) {
        a->select(reverb, reverb_level, echo, echo_level);
        a->update(rd);
    }
    update_voices(rd);
    if (music_) music_->tick();
}

// The channel's loudness at the listener in decibels. -1001 means nothing plays, so low that it
// adds practically nothing to a sum. Without a preset, base distance and rolloff are passed as 0.
float sound_manager::channel_level(const mixer_channel& c) const {
    const sound_entry_plain* p = c.data ? c.data->plain() : nullptr;
    if (!p) return -1001.0f;
    const uint32_t preset = p->type_preset();
    const sound_source_type_preset* t = presets_ && preset < sound_preset_count ? &presets_[preset] : nullptr;
    const float spl = float(p->spl(presets_, sound_preset_count));
    return t ? spoken_level(spl, t->base_dist, t->rolloff_factor, c.distance, c.volume)
             : spoken_level(spl, 0.0f, 0.0f, c.distance, c.volume);
}

void sound_manager::update_volumes(float dt) {
    // Without an output (no channels) nothing is heard and the window stands still.
    if (channel_count_ == 0) return;
    lock_guard<named_lock> g(update_lock_);
    float levels[max_channels];
    // The small start value keeps the sum above 0 when no positional channel plays.
    float sum = 0.001f;
    for (uint32_t i = 0; i < channel_count_; ++i) {
        const mixer_channel& c = *channels_[i];
        levels[i] = -1001.0f;
        if (c.state.load(std::memory_order_acquire) == 0 || !c.voice) continue;
        levels[i] = channel_level(c);
        // Levels are turned into energy before adding, since decibels do not add up: two channels
        // at 60 dB give 2000000, which is about 63 dB.
        if (c.positional) sum += std::pow(10.0f, (levels[i] + c.level_db) * 0.1f);
    }
    // The window needs the sum of all channels before any gain can be read from it, hence the two
    // loops.
    window_.step(sum, dt);
    for (uint32_t i = 0; i < channel_count_; ++i) {
        mixer_channel& c = *channels_[i];
        if (c.state.load(std::memory_order_acquire) == 0 || !c.voice || !c.data) continue;
        if (c.positional) {
            c.hdr_gain = window_.positional_gain(levels[i], c.level_db);
        } else if (const sound_entry_plain* p = c.data->plain(); p && p->nonpos_hdr()) {
            // A channel at the listener whose entry does not ask for this keeps the gain it has.
            c.hdr_gain = window_.non_positional_gain(c.volume);
        }
    }
}

// Fills final_mix with one block. Positional channels are summed in dry, the others with reverb
// and music in stereo; the two are then joined and scaled. The update lock is held throughout, so
// no channel is released or rebound while its block is read.
void sound_manager::mix(const sound_mix_buffers& b, uint32_t frames) {
    lock_guard<named_lock> g(update_lock_);
    mix_buffer& dry = *b.dry;
    mix_buffer& stereo = *b.stereo;
    mix_buffer& out = *b.final_mix;
    // A block that does not fit is refused before anything is written, so the output keeps its old
    // content.
    if (frames > out.capacity || frames > dry.capacity || 2 * frames > stereo.capacity * 8) return;
    out.frames = frames;
    bool have_dry = false;
    bool have_stereo = false;
    // The stereo buffer is planar, all left samples and then all right ones, which is why it needs
    // room for twice the frames.
    float* left = stereo.data;
    float* right = stereo.data + frames;
    sound_environment* acoustics = acoustics_.load(std::memory_order_acquire);
    const bool reverb_on = acoustics && b.reverb &&
                           2 * frames <= b.reverb->capacity * mix_buffer::frame_floats &&
                           acoustics->reverb.processing.load(std::memory_order_acquire);
    float* wet = reverb_on ? b.reverb->data : nullptr;
    bool have_reverb = false;
    for (uint32_t i = 0; i < channel_count_; ++i) {
        mixer_channel* c = channels_[i];
        // A channel whose block has another size sits this mix out; adding it would read past its
        // block or leave part of it unheard.
        if (c->state.load(std::memory_order_acquire) != 3 || c->block_frames() != frames) continue;
        if (!c->mix(reverb_on)) continue;
        if (c->positional) {
            if (reverb_on) {
                // The channel's send planes into the reverb bus: the first is copied.
                if (!have_reverb)
                    std::memcpy(wet, c->send_block, 2 * frames * sizeof(float));
                else
                    for (uint32_t k = 0; k < 2 * frames; ++k)
                        wet[k] += c->send_block[k];
                have_reverb = true;
            }
            const size_t n = size_t(frames) * mix_buffer::frame_floats;
            // The first voice is copied, so the sum is never zeroed first.
            if (!have_dry) {
                std::memcpy(dry.data, c->out_block, n * sizeof(float));
            } else {
                dry.accumulate(c->out_block, frames);
            }
            have_dry = true;
        } else {
            const float* cl = c->stereo_block;
            const float* cr = c->stereo_block + frames;
            if (!have_stereo) {
                std::memcpy(left, cl, frames * sizeof(float));
                std::memcpy(right, cr, frames * sizeof(float));
            } else {
                for (uint32_t k = 0; k < frames; ++k) {
                    left[k] += cl[k];
                    right[k] += cr[k];
                }
            }
            have_stereo = true;
        }
    }
    // The room: the reverb runs on the summed sends (silence in, its tail out) at the slot's level.
    if (reverb_on) {
        // The buffer still holds the last block's data. Without a send it is cleared, so the
        // reverb lets its tail ring out instead of hearing old sound again.
        if (!have_reverb) std::memset(wet, 0, 2 * frames * sizeof(float));
        if (acoustics->process_bus(wet, frames)) {
            if (!have_stereo) {
                std::memcpy(left, wet, frames * sizeof(float));
                std::memcpy(right, wet + frames, frames * sizeof(float));
            } else {
                for (uint32_t k = 0; k < frames; ++k) {
                    left[k] += wet[k];
                    right[k] += wet[frames + k];
                }
            }
            have_stereo = true;
        }
    }
    // The music bus: the player's planes at the music bus's gain.
    if (music_ && b.music && 2 * frames <= b.music->capacity * mix_buffer::frame_floats) {
        float* ml = b.music->data;
        float* mr = b.music->data + frames;
        // The music bus gain is applied here and the master gain at the end, so muting the music
        // leaves the other sounds alone.
        if (music_->mix_out(ml, mr, frames, bus_final_[1])) {
            if (!have_stereo) {
                std::memcpy(left, ml, frames * sizeof(float));
                std::memcpy(right, mr, frames * sizeof(float));
            } else {
                for (uint32_t k = 0; k < frames; ++k) {
                    left[k] += ml[k];
                    right[k] += mr[k];
                }
            }
            have_stereo = true;
        }
    }
    if (have_dry) {
        std::memcpy(out.data, dry.data, size_t(frames) * mix_buffer::frame_floats * sizeof(float));
    } else {
        out.zero();
    }
    if (have_stereo) out.add_stereo(left, right);
    // The output was zeroed above, so silence needs no scaling.
    if (!have_dry && !have_stereo) return;
    // The master gain is applied once to the finished sum. Muting acts here as well, so channels,
    // reverb and music run on and are in the right place when the sound returns.
    out.scale(muted() ? 0.0f : bus_final_[0] * final_scale);
}

// Makes a source for a named file, looking in the packages first and then beside them. Empty for
// an empty name, a path too long, a missing file, one that is not Ogg Vorbis, or no memory.
ref_ptr<sound_source> sound_manager::find_source(const char* name) {
    if (!name || !*name) return {};
    char path[300];
    // snprintf returns the length the whole path would have. 300 or more means it was cut, and a
    // cut path could name a different file.
    if (std::snprintf(path, sizeof path, "content\\sounds\\%s.vba", name) >= int(sizeof path)) return {};
    ref_ptr<memory_reader> r =
        vfs_exists_instance() ? vfs::instance()->read_file(path) : ref_ptr<memory_reader>();
    // A loose file beside the packages serves as well (a modder's track).
    if (!r && loose_file_exists(path)) r = ref_ptr<memory_reader>(loose_file_read(path));
    if (!r) {
        log_printf("![SND] sound not found: %s", path);
        return {};
    }
    plat::audio::vorbis_file_info info;
    if (!plat::audio::vorbis_file_read_info(r->data, size_t(r->size), &info)) {
        log_printf("![SND] not an Ogg Vorbis sound: %s", path);
        return {};
    }
    // The file was read to check it and learn its length. The source gets only the name and the
    // seconds, and the data is let go on return.
    auto* s = new (std::nothrow) sound_source(*this, str_shared(name), float(info.seconds));
    return ref_ptr<sound_source>(s);
}

// Writes the settings into the source and starts it on the real clock, so start comes last.
// Without a position the old one stays stored, but positioned is false. The result is false only
// for a null source.
bool sound_manager::play_source(sound_source* s, uint32_t flags, float volume, const vec3f* position,
                                uint32_t bus, const str_shared& variant) {
    if (!s) return false;
    s->flags = flags;
    s->volume = volume;
    s->positioned = position != nullptr;
    if (position) s->position = *position;
    s->bus = bus;
    s->variant = variant;
    s->start(real_now_us());
    return true;
}

// Only stores the vectors. No step runs and nothing is staged; the next step_frame compares the
// values it is given with these.
void sound_manager::set_listener(const vec3f& position, const vec3f& forward, const vec3f& up) {
    listener_pos_ = position;
    listener_dir_ = forward;
    listener_up_ = up;
}
