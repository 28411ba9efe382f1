// The script sounds of effect entities: arbitration by importance, the waiting queue, the parked
// request and the self-rescheduling prune. Everything runs on the game-update thread; a playing
// sound's end callback is changed under the sound's own lock.
#include <cmath>
#include <new>

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_services.h"
#include "game/session/cgame.h"
#include "sound/manager/sound_manager.h"
#include "vs/u_vs_core/vs_block.h"

class cplayer;
extern template uobject_type& uobject_type_of<cplayer>();

namespace {

// Saved games name it; the spelling is part of the saved format.
member_callback_registration check_callback("uobject_effect:check_vs_sounds",
                                            member_function<&uobject_effect::check_vs_sounds>(),
                                            callback_kind::entity);

delegate check_call(uobject_effect* e) {
    return make_member_delegate<&uobject_effect::check_vs_sounds>(e, delegate::tag_entity);
}

uint32_t now_ms() {
    return g_engine.timer.game_ms;
}

// Whole milliseconds of a length in seconds; what is not a number counts as none.
uint32_t to_ms(float seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0f) return 0;
    const double ms = double(seconds) * 1000.0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
}

void clear_end_callback(sound_instance& s) {
    lock_guard<spin_lock> g(s.lock);
    s.end_delegate = {};
}

// Lets go of the playing sound without stopping it: a fade, once started, runs out.
void let_go(sound_ref& r) {
    r.sound.reset();
    r.owner.reset();
}

} // namespace

bool uobject_effect::looping_blocked(vs_sound_request& request) {
    if (!request.looped()) return false;
    for (vs_sound_record& r : vs_sounds) {
        r.sound->drop_finished();
        const bool looping = !r.sound->sound || (r.sound->sound->params.flags & 0x1);
        if (looping && r.sound->name == request.sound.name) return true;
    }
    return false;
}

void uobject_effect::vs_play_sound(vs_sound_request& request, const delegate& on_start,
                                   const delegate& on_end) {
    if (looping_blocked(request)) return;
    if (!request.prioritised()) {
        start_vs_request(request, on_start, on_end, 0);
        return;
    }
    if (vs_pending.overwrite) {
        vs_pending.request = &request;
        vs_pending.on_start = on_start;
        vs_pending.on_end = on_end;
        return;
    }
    vs_pending.clear();
    if (looping_blocked(request)) return;
    bool may_play = true;
    const uint32_t importance = request.importance;
    for (uint32_t i = 0; i < vs_sounds.size();) {
        vs_sound_record& r = vs_sounds[i];
        if (r.request) r.sound->drop_finished();
        if (!r.request || !r.sound->sound || !r.request->prioritised()) {
            ++i;
            continue;
        }
        const uint32_t old = r.request->importance;
        const bool equal_may_interrupt =
            old == importance && !(request.flags & vs_sound_request::equal_blocks);
        if (old > importance || (old == importance && !equal_may_interrupt)) {
            if (!(request.flags & vs_sound_request::queue_when_blocked)) return;
            may_play = false;
            break;
        }
        if (old == importance && (request.flags & vs_sound_request::queue_when_blocked)) {
            may_play = false;
            break;
        }
        // Less important, or equal and allowed to interrupt: it goes and the scan starts over.
        stop_vs_sounds(r.request, request.falloff_ms > 10, float(request.falloff_ms) / 1000.0f);
        i = 0;
    }
    queue_or_play(request, on_start, on_end, may_play);
}

void uobject_effect::queue_or_play(vs_sound_request& request, const delegate& on_start,
                                   const delegate& on_end, bool may_play) {
    const uint32_t importance = request.importance;
    const bool drop_equal = (request.flags & vs_sound_request::drop_equal_queued) &&
                            !(request.flags & vs_sound_request::equal_blocks);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vs_queue.size(); ++i) {
        const vs_queued_sound& q = vs_queue[i];
        const bool drop = q.request && (q.request->importance < importance ||
                                        (q.request->importance == importance && drop_equal));
        if (!drop) vs_queue[kept++] = q;
    }
    vs_queue.resize(kept);
    if (vs_queue.empty() && may_play) {
        start_vs_request(request, on_start, on_end, 0);
        return;
    }
    vs_queue.push_back(vs_queued_sound{&request, on_start, on_end});
}

bool uobject_effect::start_sound(sound_ref& ref, bool looped, bool flag_a, bool flag_b, uint32_t delay_ms,
                                 float factor, float start_seconds, uint8_t filter, uint8_t bus) {
    if (!g_sound) return false;
    const bool is_player = uobject_is<cplayer>(this);
    sound_params p;
    p.delay_ms = delay_ms;
    p.factor = factor;
    p.start_offset_us =
        start_seconds > 0.0f && std::isfinite(start_seconds) ? uint64_t(double(start_seconds) * 1e6) : 0;
    p.index = -1;
    p.name = configured_visual;
    p.flags =
        0x4 | (looped ? 0x1u : 0u) | (is_player ? 0x2u : 0u) | (flag_a ? 0x20u : 0u) | (flag_b ? 0x10u : 0u);
    p.bus = bus;
    if (!is_player) {
        p.flags |= sound_params::flag_position;
        p.position = {world.m[3][0], world.m[3][1], world.m[3][2]};
        p.entity = this;
    }
    if (!g_sound->play(ref, p, filter, get_self_ref())) return false;
    ref.drop_finished();
    return ref.sound.get() != nullptr;
}

void uobject_effect::start_vs_request(vs_sound_request& request, const delegate& on_start,
                                      const delegate& on_end, uint32_t delay_ms) {
    // No model here carries a sound player of its own: every script sound goes through the manager.
    if (!start_sound(request.sound, request.looped(), request.flag_a(), request.flag_b(), delay_ms,
                     request.factor, 0.0f, request.filter, request.bus))
        return;
    sound_ref* held = new (std::nothrow) sound_ref;
    if (!held) {
        request.sound.cancel();
        return;
    }
    // The record takes the playing sound; the request keeps only the name of what it plays.
    held->name = request.sound.name;
    held->id = request.sound.id;
    held->sound = static_cast<ref_ptr<sound_instance>&&>(request.sound.sound);
    held->owner = static_cast<weak_ref&&>(request.sound.owner);
    if (!vs_sounds.push_back(vs_sound_record{&request, on_start, on_end, held, 0})) {
        delete held;
        return;
    }
    held->set_volume(request.volume);
    vec4f at;
    held->position(at);
    if (sound_anchor* a =
            sound_anchor::create(this, {at.x, at.y, at.z}, nullptr, uint32_t(request.ai_sound_type), 5000,
                                 "uobject_effect::vs_play_sound")) {
        held->set_params(a);
        a->release();
    }
    if (!request.looped()) {
        held->set_end_callback(on_end);
        const float length = held->length();
        schedule_vs_sounds_check(std::isfinite(length) ? to_ms(length) + 100 : 100);
    }
    if (on_start.empty()) return;
    if (delay_ms) {
        if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(on_start, now_ms() + delay_ms);
    } else {
        on_start.invoke();
    }
}

void uobject_effect::drop_vs_record(uint32_t i, bool keep_playing) {
    sound_ref* s = vs_sounds[i].sound;
    if (keep_playing) let_go(*s);
    delete s;
    vs_sounds[i] = vs_sounds[vs_sounds.size() - 1];
    vs_sounds.pop_back();
}

void uobject_effect::remove_queued(const vs_sound_request* request) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vs_queue.size(); ++i)
        if (vs_queue[i].request != request) vs_queue[kept++] = vs_queue[i];
    vs_queue.resize(kept);
}

void uobject_effect::check_vs_sounds() {
    vs_check_due = no_due;
    bool has_min = false, removed = false, current = false;
    uint32_t min = 0, max = 0;
    for (uint32_t i = 0; i < vs_sounds.size();) {
        vs_sound_record& r = vs_sounds[i];
        r.sound->drop_finished();
        if (!r.sound->sound) {
            drop_vs_record(i, false);
            removed = true;
            continue;
        }
        const uint32_t length = to_ms(r.sound->length());
        const uint32_t position = to_ms(r.sound->start_time());
        if (position <= length) {
            const uint32_t left = length - position + 100;
            if (r.prioritised()) {
                if (!has_min || left < min) min = left;
                has_min = true;
            } else if (left > max) {
                max = left;
            }
        }
        if (r.prioritised()) current = true;
        ++i;
    }
    if (!current && !vs_queue.empty()) {
        const vs_queued_sound next = vs_queue[0];
        for (uint32_t i = 1; i < vs_queue.size(); ++i)
            vs_queue[i - 1] = vs_queue[i];
        vs_queue.pop_back();
        if (next.request) start_vs_request(*next.request, next.on_start, next.on_end, next.request->delay_ms);
    }
    if (has_min)
        schedule_vs_sounds_check(min);
    else if (max)
        schedule_vs_sounds_check(max);
    else if (!removed)
        schedule_vs_sounds_check(100);
}

void uobject_effect::schedule_vs_sounds_check(uint32_t ms) {
    const uint32_t due = now_ms() + ms;
    if (vs_check_due != no_due && vs_check_due <= due) return;
    delayed_call_queue* q = delayed_call_queue::instance();
    if (q && vs_check_due != no_due) q->remove(check_call(this));
    vs_check_due = due;
    if (q) q->add(check_call(this), due);
}

void uobject_effect::cancel_vs_sounds_check() {
    if (vs_check_due == no_due) return;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(check_call(this));
    vs_check_due = no_due;
}

uint32_t uobject_effect::stop_vs_sounds(vs_sound_request* request, bool fade, float seconds) {
    if (request)
        remove_queued(request);
    else
        vs_queue.free();
    delayed_call_queue* q = delayed_call_queue::instance();
    uint32_t removed = 0;
    for (uint32_t i = 0; i < vs_sounds.size();) {
        vs_sound_record& r = vs_sounds[i];
        if (request && r.request != request) {
            ++i;
            continue;
        }
        if (!r.on_start.empty() && q) q->remove(r.on_start);
        r.sound->drop_finished();
        if (sound_instance* s = r.sound->sound.get()) {
            // A stopped script sound never reports its end.
            clear_end_callback(*s);
            if (fade)
                s->fade_out(seconds);
            else
                s->stop();
        }
        drop_vs_record(i, true);
        ++removed;
    }
    return removed;
}

void uobject_effect::vs_stop_sound(vs_sound_request& request) {
    remove_queued(&request);
    stop_vs_sounds(&request, request.fade_seconds > 0.01f, request.fade_seconds);
}

void uobject_effect::vs_release_sound_request(vs_sound_request& request) {
    if (vs_pending.request == &request) vs_pending.clear();
    remove_queued(&request);
    delayed_call_queue* q = delayed_call_queue::instance();
    for (vs_sound_record& r : vs_sounds) {
        if (r.request != &request) continue;
        if (!r.on_start.empty() && q) q->remove(r.on_start);
        // The block that waited for the end is going: the sound plays out without reporting it.
        if (sound_instance* s = r.sound->sound.get()) clear_end_callback(*s);
        if (!r.on_end.empty() && g_sound) g_sound->end_queue().remove(r.on_end);
        r.on_start = {};
        r.on_end = {};
        r.request = nullptr;
    }
}

void uobject_effect::stop_all_vs_sounds() {
    for (vs_sound_record& r : vs_sounds) {
        r.sound->stop();
        delete r.sound;
    }
    vs_sounds.free();
    vs_pending.clear();
}

uobject_effect::vs_sound_record* uobject_effect::find_priority_sound() {
    for (uint32_t i = 0; i < vs_sounds.size();) {
        vs_sound_record& r = vs_sounds[i];
        if (!r.sound->sound) {
            drop_vs_record(i, false);
            continue;
        }
        if (r.prioritised()) return &r;
        ++i;
    }
    return nullptr;
}

void uobject_effect::interrupt_priority_sound(bool fade, uint8_t start_again, uint8_t overwrite) {
    vs_pending.clear();
    vs_sound_record* r = find_priority_sound();
    if (!r) return;
    vs_pending.request = r->request;
    vs_pending.on_start = r->on_start;
    vs_pending.on_end = r->on_end;
    vs_pending.start_again = start_again;
    vs_pending.overwrite = overwrite;
    sound_instance& s = *r->sound->sound;
    clear_end_callback(s);
    if (s.finished()) {
        // Its end may already be on its way: it must not arrive.
        if (!r->on_end.empty()) {
            if (g_game) g_game->update_callbacks().remove(r->on_end);
            if (g_sound) g_sound->end_queue().remove(r->on_end);
        }
        return;
    }
    if (!fade) return;
    if (r->request->fade_seconds > 0.01f)
        s.fade_out(r->request->fade_seconds);
    else
        s.cancel();
}

void uobject_effect::vs_resume_sound() {
    if ((state_flags & (uobject_sflag1 | uobject_spawned_copy)) == uobject_sflag1) return;
    resume_pending_sound();
}

void uobject_effect::resume_pending_sound() {
    if (!vs_pending.request) return;
    vs_sound_record* r = find_priority_sound();
    if (r && r->request == vs_pending.request && r->sound->is_playing() && !r->sound->sound->finished()) {
        r->sound->set_end_callback(vs_pending.on_end);
        vs_pending.clear();
        return;
    }
    const vs_pending_sound p = vs_pending;
    vs_pending.clear();
    if (p.start_again) {
        start_vs_request(*p.request, p.on_start, p.on_end, 0);
        return;
    }
    if (!p.on_end.empty()) p.on_end.invoke();
}

namespace {

// The longest wait a saved time asks for before its sound starts again.
constexpr double max_saved_delay_ms = 4294967295.0;
// What a time that is not a number waits.
constexpr uint32_t unreadable_time_delay_ms = 100;

// One saved script sound: its block, its end, its sound and how that plays. A sound the model
// plays keeps only the first four; the model's own state holds the rest.
struct saved_vs_sound {
    vs_block* block = nullptr;
    delegate on_end;
    str_shared sound;
    uint8_t flags = 0;
    float time = 0.0f;
    uint8_t filter = 0;
    uint8_t bus = 255;
    float volume = 1.0f;

    bool by_model() const { return flags & vs_sound_request::by_model_bit; }
    bool looped() const { return flags & vs_sound_request::looped_bit; }
    bool io(archive_stream& ar) {
        if (!io_block_ref_opt(ar, 0, block, true)) return false;
        if (!callback_ref::io(ar, 0, on_end)) return false;
        ::io(ar, "sound", io_tagged(archive_string_kind::sound, sound));
        ::io(ar, "flags", io_bits8(flags));
        if (!by_model()) {
            ::io(ar, "time", time);
            ::io(ar, "sound_filter", filter);
            ::io(ar, "sound_bus", bus);
            ::io(ar, "volume", volume);
        }
        return !ar.failed();
    }
};

// The parked request when no saved record holds it.
struct saved_pending_sound {
    vs_block* block = nullptr;
    delegate on_start, on_end;

    bool io(archive_stream& ar) {
        {
            archive_io_section s = io_section(ar, 0, "sp_action");
            if (!s || !io_block_ref_opt(*s, 0, block, true)) return false;
        }
        {
            archive_io_section s = io_section(ar, 0, "sp_on_start");
            if (!s || !callback_ref::io(*s, 0, on_start)) return false;
        }
        archive_io_section s = io_section(ar, 0, "sp_on_end");
        return s && callback_ref::io(*s, 0, on_end);
    }
};

vs_sound_request* request_of(vs_block* b) {
    return b ? b->sound_request() : nullptr;
}

} // namespace

bool uobject_effect::io_vs_sounds_state(archive_stream& ar) {
    const char* owner = name.is_null() ? "" : name.c_str();
    if (ar.is_writer()) {
        uint32_t n = 0;
        for (vs_sound_record& r : vs_sounds) {
            r.sound->drop_finished();
            if (r.sound->sound) ++n;
        }
        io(ar, "vs_sounds", n);
        uint32_t pending_index = 0xFFFFFFFFu, index = 0;
        for (vs_sound_record& r : vs_sounds) {
            sound_instance* s = r.sound->sound.get();
            if (!s) continue;
            if (vs_pending.request && r.request == vs_pending.request && pending_index == 0xFFFFFFFFu)
                pending_index = index;
            ++index;
            saved_vs_sound v;
            v.block = r.request ? r.request->block : nullptr;
            v.on_end = r.on_end;
            v.sound = r.sound->name;
            const uint32_t f = s->params.flags;
            v.flags = uint8_t((r.by_model ? vs_sound_request::by_model_bit : 0) |
                              (f & 0x1 ? vs_sound_request::looped_bit : 0) |
                              (f & 0x20 ? vs_sound_request::flag_a_bit : 0) |
                              (f & 0x10 ? vs_sound_request::flag_b_bit : 0));
            v.time = r.sound->start_time();
            v.filter = s->filter;
            v.bus = s->params.bus;
            v.volume = s->volume;
            v.io(ar);
            if (!v.by_model() && !v.looped()) r.sound->save_state(ar);
        }
        io(ar, "sp_index", pending_index);
        if (pending_index >= n) {
            saved_pending_sound p{vs_pending.request ? vs_pending.request->block : nullptr,
                                  vs_pending.on_start, vs_pending.on_end};
            p.io(ar);
        }
        bool again = vs_pending.start_again != 0, overwrite = vs_pending.overwrite != 0;
        io(ar, "sp_start_again", again);
        io(ar, "sp_ovewrite", overwrite);
        return !ar.failed();
    }

    cancel_vs_sounds_check();
    stop_all_vs_sounds();
    uint32_t n = 0;
    if (!io(ar, "vs_sounds", n)) {
        log_printf("! [%s] script sounds: the saved count cannot be read", owner);
        return false;
    }
    // Every saved record holds at least its block flag, its end's type and its flags.
    if (n > ar.bytes_left(0) || !vs_sounds.reserve(n)) {
        log_printf("! [%s] script sounds: %u saved sounds do not fit (%u bytes left)", owner, n,
                   ar.bytes_left(0));
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        saved_vs_sound v;
        if (!v.io(ar)) {
            log_printf("! [%s] script sounds: saved sound %u of %u is damaged", owner, i, n);
            return false;
        }
        sound_ref* held = new (std::nothrow) sound_ref;
        if (!held) return false;
        vs_sounds.push_back(
            vs_sound_record{request_of(v.block), {}, v.on_end, held, uint8_t(v.by_model() ? 1 : 0)});
        if (v.by_model()) {
            // The model's own state brings its player back; with none the record stays empty and the
            // next check prunes it.
            continue;
        }
        sound_find(*held, v.sound);
        float start = 0.0f;
        uint32_t delay = unreadable_time_delay_ms;
        if (std::isfinite(v.time)) {
            start = v.time > 0.0f ? v.time : 0.0f;
            const double wait = v.time > 0.0f ? 0.0 : -double(v.time) * 1000.0;
            delay = wait >= max_saved_delay_ms ? 0xFFFFFFFFu : uint32_t(wait);
        }
        const bool a = v.flags & vs_sound_request::flag_a_bit, b = v.flags & vs_sound_request::flag_b_bit;
        if (start_sound(*held, v.looped(), a, b, delay, 0.0f, start, v.filter, v.bus)) {
            held->set_volume(std::isfinite(v.volume) ? v.volume : 1.0f);
            // A sound that comes to its end reports it as it did before the save.
            if (!v.looped()) held->set_end_callback(v.on_end);
        }
        if (!v.looped()) held->load_state(ar);
        if (ar.failed()) {
            log_printf("! [%s] script sounds: saved sound %u of %u is damaged", owner, i, n);
            return false;
        }
    }
    uint32_t pending_index = 0xFFFFFFFFu;
    if (!io(ar, "sp_index", pending_index)) return false;
    if (pending_index < vs_sounds.size()) {
        const vs_sound_record& r = vs_sounds[pending_index];
        vs_pending.request = r.request;
        vs_pending.on_start = r.on_start;
        vs_pending.on_end = r.on_end;
    } else {
        saved_pending_sound p;
        if (!p.io(ar)) {
            log_printf("! [%s] script sounds: the parked request is damaged", owner);
            return false;
        }
        vs_pending.request = request_of(p.block);
        vs_pending.on_start = p.on_start;
        vs_pending.on_end = p.on_end;
    }
    bool again = false, overwrite = false;
    io(ar, "sp_start_again", again);
    io(ar, "sp_ovewrite", overwrite);
    if (ar.failed()) {
        vs_pending.clear();
        log_printf("! [%s] script sounds: the parked request is damaged", owner);
        return false;
    }
    vs_pending.start_again = again ? 1 : 0;
    vs_pending.overwrite = overwrite ? 1 : 0;
    return true;
}
