/*
 * Plays one owner's sound schemes through pooled slots: play finds the entry by name, start weighs
 * it against what is active and takes a slot, and play_slot begins the sound, at once or from
 * frame when the random delay is over. frame must be called regularly, since it begins delayed
 * sounds, moves positional ones with the owner and retires finished slots. list_lock_ covers
 * active_ and pool_lock_ the free list; where both are held, list_lock_ comes first.
 */
#include "game/level/events/gameplay_sound_schemes.h"

#include <new>

#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

namespace {

constexpr uint32_t page_slots = 16;

} // namespace

// The slots sit in raw pages, so each is destroyed by hand before its page is freed; stop_all goes
// first because it still writes to slots.
gameplay_sound_schemes::~gameplay_sound_schemes() {
    stop_all();
    for (sound_scheme_instance* page : pages_) {
        for (uint32_t i = 0; i < page_slots; ++i)
            page[i].~sound_scheme_instance();
        mem_free(page);
    }
    pages_.free();
    owner_.reset();
    scheme_set_.reset();
}

uint32_t gameplay_sound_schemes::now_ms() const {
    return g_engine.timer.game_ms;
}

bool gameplay_sound_schemes::sound_position(vec3f& out, bool) {
    const uobject* o = owner_.get<uobject>();
    if (!o) return false;
    out = o->sound_position();
    return true;
}

// The upper bound is left out unless both are equal: 0.5 and 2.0 give 500 + r % 1500, so 500 to
// 1999 ms. An upper bound below 1 ms gives 0, and reversed bounds give min_s, so the modulo never
// sees zero.
uint32_t gameplay_sound_schemes::random_time(float min_s, float max_s) {
    const uint32_t hi = uint32_t(max_s * 1000.0f);
    if (hi == 0) return 0;
    const uint32_t lo = uint32_t(min_s * 1000.0f);
    if (hi == lo) return hi;
    if (hi < lo) return lo;
    return lo + engine_random_step() % (hi - lo);
}

void gameplay_sound_schemes::choose_set(const str_shared& name) {
    stop_all();
    ref_ptr<sound_scheme_set> set = sounds_ ? sounds_->find_scheme_set(name) : ref_ptr<sound_scheme_set>();
    if (!set) {
        log_printf("~[GP] Can't find sound scheme: %s", name.c_str() ? name.c_str() : "");
        return;
    }
    // schemes_ holds bare pointers; this reference to the set keeps the entries behind them alive.
    scheme_set_ = set;
    schemes_.clear();
    for (const ref_ptr<sound_scheme_entry>& e : set->items)
        schemes_.push_back(e.get());
}

sound_scheme_entry* gameplay_sound_schemes::find_entry(const str_shared& name) const {
    for (sound_scheme_entry* e : schemes_)
        if (e->name == name) return e;
    return nullptr;
}

bool gameplay_sound_schemes::play(const str_shared& name, bool non_positional, bool opt1, bool opt2,
                                  float volume, const vec3f* hearing) {
    last_play_started_ = false;
    sound_scheme_entry* e = find_entry(name);
    if (!e) return false;
    last_play_started_ = start(e, non_positional, opt1, opt2, e->force_out, volume, hearing) != 0;
    return true;
}

// A lower priority number wins. Unforced, a sound of priority 5 is refused by an active 5 that
// shares a mask bit (5 < 5 + 1) but admitted over a 6. Force 1 or 2 drops the margin, so an equal
// one gives way too. An entry already active refuses itself whatever its mask, except with force
// 1. The caller holds list_lock_.
bool gameplay_sound_schemes::admits(const sound_scheme_entry& e, uint8_t force) const {
    if (e.mask & blocked_mask_) return false;
    for (const sound_scheme_instance* p : active_) {
        const sound_scheme_entry* b = p->scheme.get();
        const bool same = b == &e;
        uint32_t margin = 1;
        if (force == 1)
            margin = 0;
        else if (same)
            return false;
        else if (force == 2)
            margin = 0;
        if ((b->mask & e.mask) == 0) continue;
        if (b->priority < e.priority + margin) return false;
    }
    return true;
}

sound_scheme_instance* gameplay_sound_schemes::take_slot() {
    lock_guard<spin_lock> g(pool_lock_);
    if (!free_list_) {
        void* mem = mem_alloc(sizeof(sound_scheme_instance) * page_slots, "sound schemes");
        if (!mem) return nullptr;
        auto* page = static_cast<sound_scheme_instance*>(mem);
        // Recorded before the slots are built: the destructor finds pages only here, and a failure
        // leaves nothing to destroy.
        if (!pages_.push_back(page)) {
            mem_free(mem);
            return nullptr;
        }
        for (uint32_t i = 0; i < page_slots; ++i) {
            new (&page[i]) sound_scheme_instance;
            page[i].next_free = i + 1 < page_slots ? &page[i + 1] : nullptr;
        }
        free_list_ = page;
    }
    sound_scheme_instance* s = free_list_;
    free_list_ = s->next_free;
    s->next_free = nullptr;
    return s;
}

// The caller takes the slot out of active_. If must_stop is still set, stop_slot has not run and
// the sound gets a 0.1 s fade here. References are dropped before the slot joins the free list, so
// idle slots hold none.
void gameplay_sound_schemes::release_slot(sound_scheme_instance* s) {
    if (s->flags & sound_scheme_instance::must_stop) {
        s->sound.drop_finished();
        if (s->sound.sound) s->sound.sound->fade_out(0.1f);
    }
    s->params.reset();
    s->with_hearing = false;
    s->sound.sound.reset();
    s->sound.owner.reset();
    s->sound.name = {};
    s->sound.id = 0;
    s->scheme.reset();
    s->flags = 0;
    lock_guard<spin_lock> g(pool_lock_);
    s->next_free = free_list_;
    free_list_ = s;
}

void gameplay_sound_schemes::stop_slot(sound_scheme_instance& s, float seconds, uint32_t now) {
    s.sound.drop_finished();
    if (s.sound.sound) {
        if (seconds > 0.0f)
            s.sound.sound->fade_out(seconds);
        else
            s.sound.sound->cancel();
    }
    // Tells release_slot, which each caller runs next, not to put its own fade over this one.
    s.flags &= ~uint32_t(sound_scheme_instance::must_stop);
    const sound_scheme_entry* e = s.scheme.get();
    s.stop_time =
        now + uint32_t(seconds * 1000.0f) + (e ? random_time(e->min_stop_time, e->max_stop_time) : 0);
}

void gameplay_sound_schemes::play_slot(sound_scheme_instance& s, const vec3f* position, uint32_t now) {
    // No facial animation takes sounds yet: the sound manager plays them all.
    sound_params p;
    p.flags = 0x24;
    if (s.flags & sound_scheme_instance::non_positional) p.flags |= 0x2;
    if (s.flags & sound_scheme_instance::option1) p.flags |= 0x1;
    if (s.flags & sound_scheme_instance::option2) p.flags |= 0x40;
    if (position) {
        p.flags |= sound_params::flag_position;
        p.position = *position;
    }
    p.volume = 1.0f;
    p.index = -1;
    uobject* owner = owner_.get<uobject>();
    p.name = owner ? owner->sound_name() : str_shared("");
    p.tag = 255;
    p.owner_flag = owner ? owner->sound_owner_flag() : 0;
    if (sounds_ && sounds_->play(s.sound, p) && s.sound.sound) s.sound.sound->set_volume(s.volume);
    const float rest = s.sound.length() - s.sound.start_time();
    const sound_scheme_entry* e = s.scheme.get();
    // The slot outlives its sound by 150 ms and a random pause: a 2 s sound begun at 0.5 s with a
    // fixed 1 s pause gives now + 1500 + 150 + 1000. A negative rest counts as 0, as converting it
    // to unsigned is undefined.
    s.stop_time = now + uint32_t(rest > 0.0f ? rest * 1000.0f : 0.0f) + 150 +
                  random_time(e->min_stop_time, e->max_stop_time);
    // Set even when the play failed, so frame does not retry it and the slot retires by stop_time.
    s.flags |= sound_scheme_instance::started;
    if (owner && s.sound.is_playing()) {
        // The AI hears the owner's sound where it plays, for as long as the anchor allows.
        vec4f at{0.0f, 0.0f, 0.0f, 0.0f};
        s.sound.position(at);
        s.params = ref_ptr<sound_placement>::adopt(sound_anchor::create(
            owner, {at.x, at.y, at.z}, s.with_hearing ? &s.hearing : nullptr, e->game_type, 5000));
        s.sound.set_params(s.params.get());
    }
}

uint32_t gameplay_sound_schemes::start(sound_scheme_entry* e, bool non_positional, bool opt1, bool opt2,
                                       uint8_t force_out, float volume, const vec3f* hearing) {
    if (!e || !e->enabled) return 0;
    lock_guard<spin_lock> g(list_lock_);
    // Tested before anything is stopped, so a sound refused here leaves the active ones playing.
    if (!admits(*e, force_out)) return 0;
    stop_masked_locked(e->mask);
    sound_scheme_instance* s = take_slot();
    if (!s) return 0;
    if (!active_.push_back(s)) {
        release_slot(s);
        return 0;
    }
    s->scheme.assign(e);
    // The entry names a sound of the library of the manager the schemes play through.
    if (sounds_)
        sounds_->find_sound(&s->sound, &e->sound);
    else
        sound_find(s->sound, e->sound);
    s->flags = (non_positional ? sound_scheme_instance::non_positional : 0u) |
               (opt1 ? sound_scheme_instance::option1 : 0u) | (opt2 ? sound_scheme_instance::option2 : 0u) |
               sound_scheme_instance::must_stop;
    s->volume = volume;
    s->with_hearing = hearing != nullptr;
    s->hearing = hearing ? *hearing : vec3f{0.0f, 0.0f, 0.0f};
    const uint32_t now = now_ms();
    s->start_time = now + random_time(e->min_start_time, e->max_start_time);
    // A delayed play already holds its slot and counts in admits; frame begins it when the time
    // comes.
    if (s->start_time > now) return s->start_time;
    vec3f at{0, 0, 0};
    const bool positional = !non_positional;
    if (positional) sound_position(at, true);
    play_slot(*s, positional ? &at : nullptr, now);
    return s->start_time;
}

void gameplay_sound_schemes::stop_masked_locked(uint32_t mask) {
    const uint32_t now = now_ms();
    for (uint32_t i = 0; i < active_.size();) {
        sound_scheme_instance* s = active_[i];
        if ((s->scheme->mask & mask) == 0) {
            ++i;
            continue;
        }
        stop_slot(*s, 0.5f, now);
        release_slot(s);
        // The last slot fills the gap and i stays, so the moved one is tested next: stopping A in
        // A, B, C leaves C, B with C at index 0.
        active_[i] = active_.back();
        active_.pop_back();
    }
}

// Active plays with a bit of the new mask fade now, and admits refuses later ones while the mask
// stands.
void gameplay_sound_schemes::set_blocked_mask(uint32_t mask) {
    lock_guard<spin_lock> g(list_lock_);
    if (mask == blocked_mask_) return;
    blocked_mask_ = mask;
    stop_masked_locked(mask);
}

void gameplay_sound_schemes::stop_masked(uint32_t mask) {
    lock_guard<spin_lock> g(list_lock_);
    stop_masked_locked(mask);
}

// Stops only the first active play of the entry; without fade its sound is cut off at once.
bool gameplay_sound_schemes::stop_scheme(const sound_scheme_entry* e, bool fade, float fade_time) {
    lock_guard<spin_lock> g(list_lock_);
    for (uint32_t i = 0; i < active_.size(); ++i) {
        sound_scheme_instance* s = active_[i];
        if (s->scheme.get() != e) continue;
        stop_slot(*s, fade ? fade_time : 0.0f, now_ms());
        release_slot(s);
        active_.erase(i);
        return true;
    }
    return false;
}

// Slots in active_ still carry must_stop, so release_slot itself gives each live sound its 0.1 s
// fade.
void gameplay_sound_schemes::stop_all() {
    lock_guard<spin_lock> g(list_lock_);
    for (sound_scheme_instance* s : active_)
        release_slot(s);
    active_.clear();
}

// The first active play of that name decides; one whose sound is over but whose slot is still in
// its pause gives false.
bool gameplay_sound_schemes::is_playing(const str_shared& name) {
    lock_guard<spin_lock> g(list_lock_);
    for (sound_scheme_instance* s : active_) {
        if (!(s->scheme->name == name)) continue;
        s->sound.drop_finished();
        return bool(s->sound.sound);
    }
    return false;
}

// Unlike is_playing this asks only for a slot, so a breath in its start delay or closing pause
// counts too.
bool gameplay_sound_schemes::breath_playing() {
    static const str_shared breaths[5] = {str_shared("breath_0"), str_shared("breath_1"),
                                          str_shared("breath_2"), str_shared("breath_3"),
                                          str_shared("breath_4")};
    lock_guard<spin_lock> g(list_lock_);
    for (sound_scheme_instance* s : active_)
        for (const str_shared& b : breaths)
            if (s->scheme && s->scheme->name == b) return true;
    return false;
}

int32_t gameplay_sound_schemes::playing_count() {
    lock_guard<spin_lock> g(list_lock_);
    int32_t n = 0;
    for (sound_scheme_instance* s : active_) {
        s->sound.drop_finished();
        n += s->sound.sound ? 1 : 0;
    }
    return n;
}

void gameplay_sound_schemes::frame() {
    lock_guard<spin_lock> g(list_lock_);
    const uint32_t now = now_ms();
    for (uint32_t i = 0; i < active_.size();) {
        sound_scheme_instance* s = active_[i];
        const bool positional = !(s->flags & sound_scheme_instance::non_positional);
        s->sound.drop_finished();
        // A positional play that still sounds only follows the owner; its stop_time waits until
        // the sound ends.
        if (positional && s->sound.sound) {
            vec3f at;
            if (sound_position(at, false)) s->sound.sound->position = {at.x, at.y, at.z, 1.0f};
            ++i;
            continue;
        }
        // The started test is needed because a waiting slot may still hold a past stop_time from
        // its last use.
        if ((s->flags & sound_scheme_instance::started) && s->stop_time < now) {
            stop_slot(*s, 0.5f, now);
            release_slot(s);
            active_[i] = active_.back();
            active_.pop_back();
            continue;
        }
        if (!(s->flags & sound_scheme_instance::started) && s->start_time <= now) {
            vec3f at{0, 0, 0};
            if (positional) sound_position(at, true);
            play_slot(*s, positional ? &at : nullptr, now);
        }
        ++i;
    }
}
