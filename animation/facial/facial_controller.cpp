/*
 * Plays speeches on one skeleton instance, a speech being a sound, a FaceFX animation of the
 * facial bones, or both. play (for a new speech) and load_state (for a saved one) both end in
 * start_speech, which starts the animation in the kit and the sound in the speech sound service.
 * From then on update ticks the kit on the instance's clock, turns its bone states into the
 * records in bones_ that apply_bone adds to a pose, and queues the owner's end callback once sound
 * and animation are both over. bind has to succeed before a face can move, since it creates the
 * kit instance and sizes bones_. Kit calls from all controllers share one spin word, while play,
 * stop, stop_sound and the restart in load_state also take the controller's owner lock.
 */
#include "animation/facial/facial_controller.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "animation/model/model_resource.h"
#include "animation/pose/pose_triple.h"
#include "animation/resources/facefx_actor.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/console/console_var.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/seams/seam.h"
#include "core/threading/spin_lock.h"

namespace {

ORVEL_SEAM(anim_speech_sounds, g_speech_sounds, "anim_speech_sounds");

// Every call into the kit, from any controller and any thread, holds this word.
std::atomic<int32_t> g_facefx_lock{0};

// Scoped hold on the kit's word. The members below let go of it before they call another member
// that takes it, so one thread does not take the word twice; keep that when moving calls, which is
// why several holds sit in small blocks of their own.
struct facefx_hold {
    facefx_hold() { spin_lock_take(g_facefx_lock); }
    ~facefx_hold() { spin_lock_release(g_facefx_lock); }
    facefx_hold(const facefx_hold&) = delete;
    facefx_hold& operator=(const facefx_hold&) = delete;
};

CONSOLE_VAR(int32_t, anim_log_faces, 0, 0, 1, cmd_var,
            "Animation: log each speech a face starts and ends and the bones its animation moves (1) or "
            "not (0)");

// printf's %s needs a real string, so a null handle text becomes an empty one.
const char* text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// The instance's name for the lines: its owner's, else its model's. Kept per thread: one line at a
// time reads it.
const char* model_name(const skeleton_instance* k) {
    thread_local str_shared named;
    skeleton_services* sv = k ? k->services() : nullptr;
    // The thread-local handle keeps the text alive after the return; a plain local would leave the
    // caller with a dangling pointer. The next call on the same thread replaces it, so the result
    // must be used before then.
    named = sv ? sv->owner_name(k->owner) : str_shared();
    if (!named.empty()) return named.c_str();
    const model_resource* m = k ? k->model() : nullptr;
    if (m && m->name.c_str()) return m->name.c_str();
    return k && k->name().c_str() ? k->name().c_str() : "?";
}

// The largest turn a record gives a bone, in degrees.
float record_turn(const facial_controller::facial_bone& b) {
    // A quaternion and its negative are the same turn, so the sign of w is dropped, and the clamp
    // keeps rounding just above 1 from giving acos a NaN. With w = 0.9659 the turn is 2 x 15 = 30
    // degrees, and a weight of 0.5 reports 15.
    const float w = std::fabs(b.rotation.w) > 1.0f ? 1.0f : std::fabs(b.rotation.w);
    return 2.0f * std::acos(w) * 57.29578f * b.weight;
}

} // namespace

// The release store pairs with the acquire load in the getter, so a thread that sees the pointer
// also sees the service as it was set up. Null is allowed: users load the pointer once into a
// local and test it before each use.
void anim_set_speech_sounds(anim_speech_sounds* s) {
    g_speech_sounds.store(s, std::memory_order_release);
}

anim_speech_sounds* anim_get_speech_sounds() {
    return g_speech_sounds.load(std::memory_order_acquire);
}

bool anim_faces_logged() {
    return anim_log_faces.get() != 0;
}

facial_controller::facial_controller(skeleton_instance* owner) : instance_(owner) {}

facial_controller::~facial_controller() {
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    // The sound is stopped before it is destroyed.
    if (sound_ && sounds) {
        sounds->stop(sound_, -1.0f);
        sounds->destroy(sound_);
    }
    sound_ = nullptr;
    // The kit is reached through the actor, so the instance has to go before actor_ is reset at
    // the end.
    if (kit_instance_ && actor_ && actor_->kit()) {
        facefx_hold hold;
        actor_->kit()->destroy_instance(kit_instance_);
    }
    kit_instance_ = nullptr;
    bones_.free();
    actor_.reset();
}

// Milliseconds from the instance's own services, or from the global ones when the controller has
// no instance; 0 without either.
uint32_t facial_controller::now() const {
    skeleton_services* sv = instance_ ? instance_->services() : anim_skeleton_services();
    return sv ? sv->clock_ms() : 0u;
}

float facial_controller::kit_time() const {
    // An origin of 0xFFFFFFFF means no clock yet and gives 0. The unsigned difference survives a
    // wrap of the millisecond counter: origin 0xFFFFFF00 and now 0x00000100 differ by 0x200, so
    // 0.512 s. Read as signed, an origin later than now gives a negative time instead of a huge
    // one.
    return clock_origin_ == 0xFFFFFFFFu ? 0.0f : float(int32_t(now() - clock_origin_)) * 0.001f;
}

bool facial_controller::bind(anim_resource_manager* through) {
    skeleton* s = instance_ ? instance_->get_skeleton() : nullptr;
    return bind_actor(s ? s->request_facefx(through) : nullptr);
}

// False means no face can play: the skeleton, the actor, its kit or the kit instance is absent.
// The actor is taken before these tests, so driven_mask answers from it even after a failure.
bool facial_controller::bind_actor(facefx_actor* a) {
    skeleton* s = instance_ ? instance_->get_skeleton() : nullptr;
    actor_.assign(a);
    if (!s) return false;
    if (!actor_ || !actor_->kit() || !actor_->kit_actor) return false;
    static const str_shared speech_locator("loc_speech");
    locator_ = instance_->find_bone_id(speech_locator);
    // A missing locator is only logged, not a failure: speech_position then falls back to the
    // owner's position.
    if (locator_ == 0xFFFF)
        log_printf("!G FaceFX speech locator [loc_speech] not found in [%s]", model_name(instance_));
    // One record for each skeleton bone, not for each facial bone, so that update and apply_bone
    // can index by bone id.
    if (!bones_.resize(s->bone_count())) return false;
    clock_origin_ = now();
    facefx_hold hold;
    if (kit_instance_) actor_->kit()->destroy_instance(kit_instance_);
    kit_instance_ = actor_->kit()->create_instance(actor_->kit_actor);
    return kit_instance_ != nullptr;
}

// Without an actor the answer is four zero words, not null, so a caller can test bits without a
// check of its own.
const uint32_t* facial_controller::driven_mask() const {
    static const uint32_t none[4] = {0, 0, 0, 0};
    return actor_ ? actor_->driven_mask : none;
}

// Without a queue the callback runs at once inside the caller, so callers clear on_end_ first and
// a callback cannot be told twice.
void facial_controller::queue_end(const delegate& d) {
    if (d.empty()) return;
    // The owner hears the end from the game's frame, not from inside a pose update.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(d, now());
    else
        d.invoke();
}

// Ends the animation and the sound but leaves on_end_ alone; each caller decides whether the owner
// is told. Fades of 0.01 or less are passed to the sound service as -1. The sound object itself is
// kept for the next speech.
void facial_controller::stop_speech(float fade) {
    if (anim_id_ >= 0 && kit_instance_) {
        facefx_hold hold;
        actor_->kit()->stop(kit_instance_, uint32_t(anim_id_), kit_time());
    }
    anim_id_ = -1;
    group_ = anim_ = str_shared();
    if (sound_)
        if (anim_speech_sounds* sounds = anim_get_speech_sounds())
            sounds->stop(sound_, fade > 0.01f ? fade : -1.0f);
    exclusive_ = 0;
}

// Returns false only when the speech requires an animation that was not found; otherwise a missing
// face still lets the sound play. With restore set, the times resume a saved speech, and neither
// the former speech's end nor this one's start is announced.
bool facial_controller::start_speech(const speech& s, const str_shared& face, bool restore, float audio_time,
                                     float face_time) {
    // "group\animation": the folder names the actor's group, the file its animation.
    str_shared group, anim;
    if (const char* name = face.c_str()) {
        const char* cut = std::strrchr(name, '\\');
        // The cut is at the last backslash, so "a\b\c" gives group "a\b" and animation "c". A name
        // without a backslash leaves both empty and no animation is looked up. load_state joins
        // the two the same way, so a saved pair splits back into itself.
        if (cut) {
            char buf[256];
            const size_t n = size_t(cut - name) < sizeof buf - 1 ? size_t(cut - name) : sizeof buf - 1;
            std::memcpy(buf, name, n);
            buf[n] = 0;
            group = str_shared(buf);
            anim = str_shared(cut + 1);
        }
    }
    bool found = false;
    float start = 0.0f;
    if (!group.empty() && !anim.empty() && kit_instance_) {
        facefx_hold hold;
        facefx_kit* kit = actor_->kit();
        const int32_t g = kit->find_group(actor_->kit_actor, group.c_str());
        found = g >= 0 && kit->find_animation(actor_->kit_actor, g, anim.c_str(), &start) >= 0;
    }
    // This refusal comes before anything is changed, so a speech that is already running goes on
    // undisturbed.
    if (s.require_animation && !found) return false;
    if (!restore) {
        // The interrupted speech's owner hears its end.
        const delegate old = on_end_;
        on_end_.clear();
        queue_end(old);
    }
    // Has to come before the new animation starts, since it clears anim_id_, group_, anim_ and
    // exclusive_, which are set again below.
    stop_speech(-1.0f);
    if (found) {
        facefx_hold hold;
        // The animation starts at the instance's clock, brought up to now first (an idle instance
        // is not ticked); a restored one resumes where it was, the clock set back by its time.
        actor_->kit()->tick(kit_instance_, restore ? kit_time() - face_time + start : kit_time(), nullptr, 0);
        // Example of a restore: with the clock at 12 s, 3 s already played and a start of -0.25,
        // the tick above goes to 8.75. The next update ticks to 12, which is 3.25 s on: the 0.25 s
        // of lead and the 3 s played.
        const uint32_t id = actor_->kit()->play(kit_instance_, anim.c_str(), group.c_str());
        if (id) {
            // The top bit is masked off because a negative anim_id_ means no animation, and tests
            // throughout the class rely on that sign. An id of 0 is a failed start and leaves it
            // at -1.
            anim_id_ = int32_t(id & 0x7FFFFFFFu);
            group_ = group;
            anim_ = anim;
        }
    }
    // A face that starts before its audio delays the sound.
    const uint32_t lead = found && start < 0.0f ? uint32_t(-start * 1000.0f + 0.5f) : 0u;
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    sound_name_ = s.sound;
    if (sounds && !s.sound.empty()) {
        // Created once and reused by later speeches, so the pointer names this controller's voice
        // rather than one particular speech.
        if (!sound_) sound_ = sounds->create();
        anim_speech_sounds::play_request r;
        r.flags = 0x84u | (s.sound_flag ? 0x20u : 0u) | 0x800u;
        r.parameter = s.parameter;
        r.filter = s.filter;
        r.bus = s.bus;
        // A restored sound either resumes inside itself or still waits: an audio time of 1.5
        // starts it at 1500000 us, one of -0.25 delays it by 250 ms. A new speech waits for the
        // face's lead, so a start of -0.25 also gives 250 ms.
        if (restore && audio_time >= 0.0f)
            r.start_us = uint64_t(double(audio_time) * 1000000.0);
        else if (restore)
            r.delay_ms = uint32_t(-audio_time * 1000.0f);
        else
            r.delay_ms = lead;
        r.position = speech_position();
        if (sound_ && sounds->play(sound_, s.sound, r, instance_ ? instance_->owner : weak_ref())) {
            sounds->set_volume(sound_, s.volume);
            if (!restore) sounds->set_position(sound_, speech_position());
        }
    }
    on_end_ = s.on_end;
    exclusive_ = s.exclusive ? 1 : 0;
    sound_flag_ = s.sound_flag ? 1 : 0;
    // The figures for the closing log line start afresh with each speech. The gap begins at -1, so
    // that a measured gap of 0 still counts as measured.
    most_turn_ = 0.0f;
    most_bone_ = 0xFFFF;
    facial_locator_poses_.store(0, std::memory_order_relaxed);
    record_gap_.store(-1.0f, std::memory_order_relaxed);
    if (anim_faces_logged()) {
        const vec4f at = speech_position();
        log_printf("* [anim] %s speaks [%s] from %.2f %.2f %.2f%s%s%s", model_name(instance_), text(s.sound),
                   at.x, at.y, at.z, anim_id_ >= 0 ? ", its face playing [" : " without a face",
                   anim_id_ >= 0 ? text(anim_) : "", anim_id_ >= 0 ? "]" : "");
    }
    // The start callback is held back by the same lead as the sound, so it is told when the sound
    // is due and not when the face begins to move. Without a lead it runs before this call
    // returns.
    if (!restore && !s.on_start.empty()) {
        delayed_call_queue* q = delayed_call_queue::instance();
        if (lead && q)
            q->add(s.on_start, now() + lead);
        else
            s.on_start.invoke();
    }
    return true;
}

void* facial_controller::play(const speech& s) {
    owner_lock_scope hold(owner_lock_);
    // An exclusive speech that is still busy turns away ordinary ones, but another exclusive
    // speech may replace it.
    if (exclusive_ && !s.exclusive && is_busy(nullptr)) return nullptr;
    speech picked = s;
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    // A speech without a sound of its own lets the service pick one from its scheme. This has to
    // happen before start_speech, because the sound's name also serves as the face's name.
    if (picked.sound.empty() && !picked.scheme.empty() && sounds)
        sounds->pick(picked.scheme, picked.selector, picked.sound);
    if (!start_speech(picked, picked.sound, false, 0.0f, 0.0f)) return nullptr;
    return sound_;
}

// A pending end callback counts as busy even when sound and animation are silent, so the
// controller stays busy until update has handed the callback on. The exclusive flag is reported
// whether or not anything is playing.
bool facial_controller::is_busy(bool* exclusive) {
    if (exclusive) *exclusive = exclusive_ != 0;
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    if (sound_ && sounds && sounds->playing(sound_)) return true;
    if (!on_end_.empty()) return true;
    if (anim_id_ < 0 || !kit_instance_) return false;
    facefx_hold hold;
    return !actor_->kit()->idle(kit_instance_);
}

void facial_controller::stop(float fade) {
    owner_lock_scope hold(owner_lock_);
    // Cleared first, so a speech stopped on purpose does not tell its owner of an end; an
    // interruption by a new speech in start_speech does.
    on_end_.clear();
    stop_speech(fade);
}

bool facial_controller::stop_sound(void* sound, float fade) {
    owner_lock_scope hold(owner_lock_);
    if (!sound || sound != sound_) return false;
    on_end_.clear();
    stop_speech(fade);
    return true;
}

void* facial_controller::get_sound() {
    return sound_;
}

void facial_controller::set_on_end(const delegate& d) {
    on_end_ = d;
}

// An empty d receives the current end callback and takes it away from the controller. A filled d
// withdraws the callback only when it is the same one; any other stays in place.
void facial_controller::take_on_end(delegate& d) {
    if (d.empty()) d = on_end_;
    if (d == on_end_) on_end_.clear();
}

// Returns 1 only when new bone records were made and the speech is still going, so the frame that
// ends a speech returns 0. When not near, the kit is ticked without bone states and bones_ keeps
// its last values.
uint32_t facial_controller::update(bool near) {
    if (!actor_ || !kit_instance_) return 0;
    const float t = kit_time();
    bool computed = false;
    float turned = 0.0f;
    uint16_t most = 0xFFFF;
    {
        facefx_hold hold;
        facefx_kit* kit = actor_->kit();
        const uint32_t n = actor_->bone_ids.size();
        if (near) {
            // A face has a handful of bones: their states live on the stack.
            facefx_kit::bone_state states[64];
            const uint32_t count = n < 64 ? n : 64;
            kit->tick(kit_instance_, t, states, count);
            // The tick comes first, because the animation may run out during it; the states of an
            // idle instance are not used.
            if (!kit->idle(kit_instance_)) {
                computed = true;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint16_t b = actor_->bone_ids[i];
                    // states follows the order of the actor's bone_ids, while bones_ and the
                    // reference poses are indexed by bone id. A bone id outside either list is
                    // skipped.
                    if (b >= bones_.size() || b >= actor_->reference_poses.size()) continue;
                    const facefx_kit::bone_state& k = states[i];
                    const facefx_actor::reference_pose& ref = actor_->reference_poses[b];
                    // The kit's axes swap y and z, as its reference poses do.
                    const quatf r{k.rotation[0], k.rotation[2], k.rotation[1], k.rotation[3]};
                    const quatf q{ref.rotation[0], ref.rotation[1], ref.rotation[2], ref.rotation[3]};
                    facial_bone& f = bones_[b];
                    // Swapping two axes mirrors the space and so reverses the sense of a turn; the
                    // conjugate turns it back before it is joined to the reference rotation.
                    f.rotation = pose_normalize_fast(quat_mul(q, quat_conj(r)));
                    f.position = {ref.position[0] + k.position[0], ref.position[1] + k.position[2],
                                  ref.position[2] + k.position[1], 0.0f};
                    f.scale = {k.scale[0], k.scale[2], k.scale[1], 0.0f};
                    f.weight = k.weight;
                    const float a = record_turn(f);
                    if (a > turned) turned = a, most = b;
                }
            }
        } else if (!kit->idle(kit_instance_)) {
            kit->tick(kit_instance_, t, nullptr, 0);
        }
    }
    if (computed && turned > most_turn_) most_turn_ = turned, most_bone_ = most;
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    const bool sounding = sound_ && sounds && sounds->playing(sound_);
    // A speech ends only when both its sound and its animation have ended, so a face may outlast
    // its audio and the reverse. The test for an animation id or a waiting callback keeps an idle
    // controller from ending the same speech again each frame.
    if (!sounding) {
        bool active = false;
        if (anim_id_ >= 0) {
            facefx_hold hold;
            active = actor_->kit()->is_active(kit_instance_, uint32_t(anim_id_));
        }
        if (!active && (anim_id_ >= 0 || !on_end_.empty())) {
            // The speech is over: its owner hears so from the game's frame.
            const delegate d = on_end_;
            on_end_.clear();
            if (anim_faces_logged()) {
                const skeleton* s = instance_->get_skeleton();
                const skeleton::bone* b = s ? s->bone_at(most_bone_) : nullptr;
                const uint32_t posed = facial_locator_poses_.load(std::memory_order_relaxed);
                char locators[128] = "";
                int at = 0;
                if (posed)
                    at = std::snprintf(locators, sizeof locators,
                                       ", its facial locators posed before it %u times", unsigned(posed));
                const float gap = record_gap_.load(std::memory_order_relaxed);
                if (gap >= 0.0f && at >= 0 && size_t(at) < sizeof locators)
                    std::snprintf(locators + at, sizeof locators - size_t(at),
                                  ", its bones' poses within %.4f of its records", gap);
                log_printf("* [anim] %s: speech [%s] over, its face turned [%s] by %.1f deg at most%s%s",
                           model_name(instance_), text(sound_name_),
                           b && b->name.c_str() ? b->name.c_str() : "", most_turn_, locators,
                           d.empty() ? "" : ", its end told");
            }
            stop_speech(-1.0f);
            // Last on purpose: without a queue the callback runs right here, and a new speech it
            // starts must not be cut off by the stop above.
            queue_end(d);
        }
    }
    return computed && is_busy(nullptr) ? 1u : 0u;
}

// Keeps the largest gap without a lock. A failed exchange reloads was, so the loop tries again
// only while this gap is still the larger. Relaxed order is enough, as the value only feeds the
// log line.
void facial_controller::note_record_gap(float gap) const {
    float was = record_gap_.load(std::memory_order_relaxed);
    while (gap > was && !record_gap_.compare_exchange_weak(was, gap, std::memory_order_relaxed)) {
    }
}

void facial_controller::apply_bone(uint16_t bone, quatf& rotation, vec4f& translation) const {
    if (bone >= bones_.size()) return;
    const facial_bone& f = bones_[bone];
    const float w = f.weight;
    // The record's turn by its weight: a part of the way from no turn.
    const quatf id{0.0f, 0.0f, 0.0f, 1.0f};
    // Takes whichever sign of the quaternion lies nearer to no turn, so the blend goes the short
    // way round.
    const float d = f.rotation.w < 0.0f ? -1.0f : 1.0f;
    const quatf scaled{f.rotation.x * d * w, f.rotation.y * d * w, f.rotation.z * d * w,
                       id.w * (1.0f - w) + f.rotation.w * d * w};
    // At weight 0.5 a record of (0.6, 0, 0, 0.8), a turn of 73.7 degrees, becomes (0.3, 0, 0,
    // 0.9), which normalises to 36.9 degrees. The blend shortens the quaternion, hence the inner
    // normalise. Weight 0 leaves the pose's rotation and translation as they were.
    rotation = pose_normalize_fast(quat_mul(pose_normalize_fast(scaled), rotation));
    translation.x += w * f.position.x;
    translation.y += w * f.position.y;
    translation.z += w * f.position.z;
}

// Tries the speech locator carried into the world by the owner's matrix, then the owner's
// position, and gives the origin when there is no instance.
vec4f facial_controller::speech_position() {
    skeleton_services* sv = instance_ ? instance_->services() : nullptr;
    vec4f at{0.0f, 0.0f, 0.0f, 1.0f};
    if (!instance_) return at;
    matrix local, world = matrix::identity();
    if (locator_ != 0xFFFF && instance_->locator_xform(locator_, local) && sv &&
        sv->owner_world(instance_->owner, world)) {
        const matrix m = matrix_mul(local, world);
        // Matrices here keep the translation in the fourth row, so the local matrix stands on the
        // left of the product.
        return {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
    }
    if (sv) sv->owner_position(instance_->owner, at);
    at.w = 1.0f;
    return at;
}

void facial_controller::save_state(archive_stream& ar) {
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    anim_speech_sounds::sound_state st;
    const bool sounding = sound_ && sounds && sounds->playing(sound_) && sounds->state(sound_, st);
    bool animating = false;
    float time = 0.0f;
    if (anim_id_ >= 0 && kit_instance_) {
        facefx_hold hold;
        animating = actor_->kit()->is_active(kit_instance_, uint32_t(anim_id_));
        if (animating) time = actor_->kit()->time_offset(kit_instance_, uint32_t(anim_id_));
    }
    static const char* const names[8] = {"flags", "speech_sound", "exclusive", "sound_flag",
                                         nullptr, nullptr,        nullptr,     nullptr};
    bool bits[8] = {animating, sounding, exclusive_ != 0, sounding ? st.flag : sound_flag_ != 0};
    io_bool8(ar, 0, names, bits);
    // With nothing playing, the flags are the whole record, and load_state stops at the same
    // point. Fields added below have to be read there in the same order and under the same flags.
    if (!animating && !sounding) return;
    ar.write_section(0, "_on_end");
    callback_ref::save(ar, 0, on_end_);
    uint32_t origin = clock_origin_;
    io(ar, "start_time", io_time_age(origin, now()));
    if (animating) {
        io(ar, "group", group_);
        io(ar, "anim", anim_);
        io(ar, "time", time);
    }
    if (sounding) {
        io(ar, "sound_name", st.name);
        io(ar, "sound_volume", st.volume);
        io(ar, "audio_time", st.time);
        io(ar, "sound_filter", st.filter);
        io(ar, "sound_bus", st.bus);
        io(ar, "sound_position", st.position);
    }
}

bool facial_controller::load_state(archive_stream& ar) {
    static const char* const names[8] = {"flags", "speech_sound", "exclusive", "sound_flag",
                                         nullptr, nullptr,        nullptr,     nullptr};
    bool bits[8] = {};
    if (!io_bool8(ar, 0, names, bits)) return false;
    exclusive_ = bits[2] ? 1 : 0;
    if (!bits[0] && !bits[1]) return !ar.failed();
    delegate end;
    {
        ref_ptr<archive_stream> s = ar.open_section(0, "_on_end");
        // A callback that cannot be restored is dropped, and the speech is still resumed without
        // it.
        if (!s || !callback_ref::load(*s, 0, end)) end.clear();
    }
    uint32_t origin = 0;
    if (!io(ar, "start_time", io_time_age(origin, now()))) return false;
    str_shared group, anim;
    float time = 0.0f;
    if (bits[0] && (!io(ar, "group", group) || !io(ar, "anim", anim) || !io(ar, "time", time))) return false;
    anim_speech_sounds::sound_state st;
    if (bits[1]) {
        if (!io(ar, "sound_name", st.name) || !io(ar, "sound_volume", st.volume) ||
            !io(ar, "audio_time", st.time) || !io(ar, "sound_filter", st.filter) ||
            !io(ar, "sound_bus", st.bus) || !io(ar, "sound_position", st.position))
            return false;
    }
    // A speech is seconds long: times beyond an hour, or a delay past a minute, are damage.
    const bool times = std::fabs(time) <= 3600.0f && (!bits[1] || (st.time >= -60.0f && st.time <= 3600.0f));
    // Volume and position have no range to test, so they are checked for being finite. The times
    // need no such check, because a NaN fails every comparison above and is refused with them.
    const bool place = !bits[1] || (std::isfinite(st.volume) && std::isfinite(st.position.x) &&
                                    std::isfinite(st.position.y) && std::isfinite(st.position.z));
    if (!times || !place) {
        ar.fail("a facial state out of range");
        return false;
    }
    // Tested only after all fields are read, so a controller without a face still leaves the
    // archive at the end of its record.
    if (!actor_ || !kit_instance_) return true;
    // Set before start_speech, which reads kit_time() to place the resumed animation on the clock.
    clock_origin_ = origin;
    speech s;
    // The saved group and animation name the face, the saved sound (none: silent) the speech.
    str_shared face;
    if (bits[0] && !group.empty() && !anim.empty()) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s\\%s", group.c_str(), anim.c_str());
        face = str_shared(buf);
    }
    if (bits[1]) s.sound = st.name;
    s.volume = st.volume;
    s.parameter = 0.01f;
    s.filter = st.filter;
    s.bus = st.bus;
    s.on_end = end;
    s.sound_flag = bits[3];
    s.exclusive = bits[2];
    owner_lock_scope hold(owner_lock_);
    start_speech(s, face, true, bits[1] ? st.time : 0.0f, time);
    anim_speech_sounds* sounds = anim_get_speech_sounds();
    // start_speech leaves the position alone on a restore, so the saved one is set here once the
    // sound exists.
    if (bits[1] && sound_ && sounds)
        sounds->set_position(sound_, {st.position.x, st.position.y, st.position.z, 1.0f});
    return !ar.failed();
}

// context has to point to an anim_resource_manager, or be null, since the cast cannot check it.
// Null comes back when memory runs out or the instance cannot be bound to a face; otherwise the
// caller owns the controller.
facial_controller* make_facial_controller(skeleton_instance& instance, void* context) {
    facial_controller* f = new (std::nothrow) facial_controller(&instance);
    if (f && !f->bind(static_cast<anim_resource_manager*>(context))) {
        delete f;
        return nullptr;
    }
    return f;
}
