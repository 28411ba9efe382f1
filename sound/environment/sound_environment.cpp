/*
 * Chooses reverb and echo presets by name, fades them in and out and works out how much of a sound
 * goes to them. Presets are kept in two lists sorted by name key; select looks one up for each
 * slot, and update then moves the slot's level towards its target and stops the slot at 0. The
 * update side configures the reverb and hands it to the mixing side through the processing flag,
 * which process_bus reads before it touches the block. The send and gain functions only read the
 * selected presets.
 */
#include "sound/environment/sound_environment.h"

#include <cmath>

#include "core/archive/archive_io.h"

// ---- presets ------------------------------------------------------------------------------------

bool reverb_preset::io(archive_stream& ar) {
    bool ok = ::io(ar, "name", name);
    // The call stands before "&& ok", so a field that fails doesn't keep the ones after it from
    // being handled.
    ok = ::io(ar, "wet_dry_mix", wet_dry_mix) && ok;
    ok = ::io(ar, "reflections_delay", reflections_delay) && ok;
    const struct {
        const char* key;
        uint8_t* v;
    } bytes[] = {{"reverb_delay", &reverb_delay},
                 {"rear_delay", &rear_delay},
                 {"position_left", &position_left},
                 {"position_right", &position_right},
                 {"position_matrix_left", &position_matrix_left},
                 {"position_matrix_right", &position_matrix_right},
                 {"early_diffusion", &early_diffusion},
                 {"late_diffusion", &late_diffusion},
                 {"low_eq_gain", &low_eq_gain},
                 {"low_eq_cutoff", &low_eq_cutoff},
                 {"high_eq_gain", &high_eq_gain},
                 {"high_eq_cutoff", &high_eq_cutoff}};
    for (const auto& b : bytes)
        ok = ::io(ar, b.key, *b.v) && ok;
    const struct {
        const char* key;
        float* v;
    } floats[] = {{"room_filter_freq", &room_filter_freq},
                  {"room_filter_main", &room_filter_main},
                  {"room_filter_hf", &room_filter_hf},
                  {"reflections_gain", &reflections_gain},
                  {"reverb_gain", &reverb_gain},
                  {"decay_time", &decay_time},
                  {"density", &density},
                  {"room_size", &room_size},
                  {"min_distance", &min_distance},
                  {"critical_distance", &critical_distance},
                  {"max_distance", &max_distance},
                  {"min_reverb", &min_reverb},
                  {"new_time", &new_time},
                  {"new_level", &new_level}};
    for (const auto& f : floats)
        ok = ::io(ar, f.key, *f.v) && ok;
    return ok && !ar.failed();
}

bool echo_preset::io(archive_stream& ar) {
    bool ok = ::io(ar, "name", name);
    {
        archive_io_section s = io_section(ar, 0, "listener");
        if (!s) return false;
        listener_part& l = listener;
        ok = ::io(*s, "level", l.level) && ok;
        ok = ::io(*s, "min_distance", l.min_distance) && ok;
        ok = ::io(*s, "max_distance", l.max_distance) && ok;
        ok = ::io(*s, "min_echo", l.min_echo) && ok;
        ok = ::io(*s, "max_echo", l.max_echo) && ok;
        ok = ::io(*s, "base_distance", l.base_distance) && ok;
        const char* const delays[4] = {"delay0", "delay1", "delay2", "delay3"};
        for (uint32_t i = 0; i < 4; ++i)
            ok = ::io(*s, delays[i], l.delay[i]) && ok;
        ok = ::io(*s, "feedback", l.feedback) && ok;
        ok = ::io(*s, "fbc0", l.fbc[0]) && ok;
        ok = ::io(*s, "fbc1", l.fbc[1]) && ok;
        ok = ::io(*s, "fbc2", l.fbc[2]) && ok;
        ok = ::io(*s, "lpf_cutoff", l.lpf_cutoff) && ok;
        ok = ::io(*s, "lpf_q", l.lpf_q) && ok;
        ok = ::io(*s, "hpf_cutoff", l.hpf_cutoff) && ok;
        ok = ::io(*s, "hpf_q", l.hpf_q) && ok;
    }
    {
        archive_io_section s = io_section(ar, 0, "source");
        if (!s) return false;
        source_part& p = source;
        ok = ::io(*s, "level", p.level) && ok;
        ok = ::io(*s, "min_distance", p.min_distance) && ok;
        ok = ::io(*s, "max_distance", p.max_distance) && ok;
        ok = ::io(*s, "min_echo", p.min_echo) && ok;
        ok = ::io(*s, "max_echo", p.max_echo) && ok;
        ok = ::io(*s, "delay0", p.delay[0]) && ok;
        ok = ::io(*s, "delay1", p.delay[1]) && ok;
        ok = ::io(*s, "delay2", p.delay[2]) && ok;
        ok = ::io(*s, "feedback", p.feedback) && ok;
        ok = ::io(*s, "tap_gain0", p.tap_gain[0]) && ok;
        ok = ::io(*s, "tap_gain1", p.tap_gain[1]) && ok;
        ok = ::io(*s, "tap_gain2", p.tap_gain[2]) && ok;
        ok = ::io(*s, "lpf_cutoff", p.lpf_cutoff) && ok;
        ok = ::io(*s, "lpf_q", p.lpf_q) && ok;
        ok = ::io(*s, "hpf_cutoff", p.hpf_cutoff) && ok;
        ok = ::io(*s, "hpf_q", p.hpf_q) && ok;
    }
    return ok && !ar.failed();
}

// ---- slots --------------------------------------------------------------------------------------

const reverb_preset* environment_slot::reverb() const {
    // The cast holds because select fills preset_ from a lookup by the same kind_.
    return kind_ == reverb_kind ? static_cast<const reverb_preset*>(preset_.get()) : nullptr;
}

const echo_preset* environment_slot::echo() const {
    return kind_ == echo_kind ? static_cast<const echo_preset*>(preset_.get()) : nullptr;
}

namespace {

const str_shared& preset_name(const environment_slot& s) {
    static const str_shared none;
    if (const reverb_preset* r = s.reverb()) return r->name;
    if (const echo_preset* e = s.echo()) return e->name;
    return none;
}

} // namespace

void environment_slot::select(const str_shared& name, float lvl) {
    const str_shared& current = preset_name(*this);
    // A slot without a preset may still be fading out; asking for none again leaves that fade
    // alone.
    if (name.empty() && current.empty()) return;
    // The preset already held is not started again, so its tail plays on and a different lvl alone
    // changes nothing.
    if (preset_ && name == current) return;
    const ref_counted* found = owner_.find_preset(kind_, name);
    // What the mix may still read stays held until the new preset is in place.
    ref_ptr<ref_counted> old = static_cast<ref_ptr<ref_counted>&&>(preset_);
    preset_ = ref_ptr<ref_counted>(const_cast<ref_counted*>(found));
    if (found) {
        // Negative levels and NaN become 0. The current level is not reset, so a change of preset
        // moves on from the level the old one had.
        target = lvl > 0.0f ? lvl : 0.0f;
        start();
    } else {
        // No preset: the level fades out, and the slot stops at 0.
        target = 0.0f;
    }
}

void environment_slot::update(float dt) {
    if (!active) return;
    const float d = std::fabs(target - level);
    if (d >= 1e-7f) {
        const bool rising = target > level;
        // A fall is four times slower than a rise: with dt 0.1 a rise adds 0.1 and a fall takes
        // away 0.025. The last step lands on the target exactly.
        const float step = rising ? dt : dt * 0.25f;
        if (d > step)
            level += rising ? step : -step;
        else
            level = target;
    }
    apply(level);
    if (std::fabs(level) < 1e-7f) stop();
}

void reverb_slot::start() {
    active = true;
    // The flag goes down before configure clears the delay lines, and up once the lengths and
    // gains are set. The release store pairs with the acquire load in process_bus.
    processing.store(false, std::memory_order_release);
    const reverb_preset* p = reverb();
    if (p && p->new_time > 0.0f && processor.configure(p->new_time, p->new_level))
        processing.store(true, std::memory_order_release);
}

void reverb_slot::stop() {
    processing.store(false, std::memory_order_release);
    active = false;
}

// ---- the environment ----------------------------------------------------------------------------

sound_environment::sound_environment() : reverb(*this), echo(*this, environment_slot::echo_kind) {
    reverb.processor.init();
}

namespace {

template <class T> bool insert_sorted(u_vector<ref_ptr<T>>& v, T* p) {
    if (!p) return false;
    const uint64_t k = p->name.sort_key();
    uint32_t at = v.size();
    // Equal keys end up behind those already there, since just a strictly greater key is passed.
    while (at > 0 && v[at - 1]->name.sort_key() > k)
        --at;
    if (!v.push_back(ref_ptr<T>())) return false;
    for (uint32_t i = v.size() - 1; i > at; --i)
        v[i] = static_cast<ref_ptr<T>&&>(v[i - 1]);
    v[at] = ref_ptr<T>(p);
    return true;
}

template <class T> const T* find_sorted(const u_vector<ref_ptr<T>>& v, const str_shared& name) {
    const uint64_t k = name.sort_key();
    uint32_t lo = 0, hi = v.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (v[mid]->name.sort_key() < k)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search stops at the first key not below k. With keys 10, 20, 20 a search for 20 ends at
    // index 1, so of two presets with one name the earlier added is found.
    return lo < v.size() && v[lo]->name == name ? v[lo].get() : nullptr;
}

} // namespace

bool sound_environment::add_reverb(reverb_preset* p) {
    return insert_sorted(reverbs_, p);
}

bool sound_environment::add_echo(echo_preset* p) {
    return insert_sorted(echoes_, p);
}

void sound_environment::clear_presets() {
    reverb.stop();
    echo.stop();
    reverb.select(str_shared(), 0.0f);
    reverbs_.clear();
    echoes_.clear();
}

const ref_counted* sound_environment::find_preset(uint32_t kind, const str_shared& name) const {
    if (name.empty()) return nullptr;
    if (kind == environment_slot::reverb_kind) return find_sorted(reverbs_, name);
    if (kind == environment_slot::echo_kind) return find_sorted(echoes_, name);
    return nullptr;
}

void sound_environment::select(const str_shared& reverb_name, float reverb_level, const str_shared& echo_name,
                               float echo_level) {
    reverb.select(reverb_name, reverb_level);
    echo.select(echo_name, echo_level);
}

void sound_environment::update(float dt) {
    reverb.update(dt);
    echo.update(dt);
}

float sound_environment::reverb_send(float distance, float factor) const {
    const reverb_preset* p = reverb.reverb();
    // A slot that fades out has already let go of its preset, so the send is 0 and just the tail
    // is left to hear.
    if (!p) return 0.0f;
    float d = distance - p->min_distance;
    if (!(d > 0.0f)) d = 0.0f;
    // The limit applies to the part beyond min_distance. With min_distance 2, critical_distance
    // 10, min_reverb 0.1 and factor 1, a distance of 7 gives 5 / 10 + 0.1 = 0.6; the result can
    // exceed 1.
    if (d > p->max_distance) d = p->max_distance;
    const float critical = p->critical_distance > 1e-6f ? p->critical_distance : 1e-6f;
    return (d / critical + p->min_reverb) * factor;
}

// Four walls stand around the listener at base_distance, a quarter turn apart, and a wall's gain
// falls with its distance from the source. Without an echo preset neither walls nor *source is
// written.
bool sound_environment::echo_gains(const vec3f& direction, float distance, float factor, float walls[4],
                                   float* source) const {
    const echo_preset* p = echo.echo();
    if (!p) return false;
    const float e = factor * 10.0f;
    const auto ratio = [distance](float lo, float hi) {
        float d = distance < lo ? lo : distance > hi ? hi : distance;
        // Equal limits give 0, and so the minimum echo, instead of a division by zero. Limits 10
        // and 50 give 0.25 at distance 20.
        return hi - lo > 1e-7f ? (d - lo) / (hi - lo) : 0.0f;
    };
    const float t = ratio(p->listener.min_distance, p->listener.max_distance);
    const float l = (p->listener.min_echo + (p->listener.max_echo - p->listener.min_echo) * t) * e;
    const float len = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    const float n = len > 0.3f ? len : 0.3f;
    float a =
        (direction.x == 0.0f && direction.z == 0.0f) ? 0.0f : std::atan2(direction.x / n, direction.z / n);
    // The turn of 45 degrees puts a source straight along +z midway between walls 0 and 1, which
    // then get equal gains.
    a += 0.78539816f;
    const float two_pi = 6.2831853f;
    a = std::fmod(a, two_pi);
    if (a < 0.0f) a += two_pi;
    const float b = p->listener.base_distance;
    const float r = distance < b ? distance : b;
    for (uint32_t w = 0; w < 4; ++w) {
        const float wall = float(w) * 1.5707963f;
        // Law of cosines for the gap between source and wall, with r capped at b. At r = 0 every
        // gap is b, so g is 1/2 and each wall gets l / 4; at r = b a wall right at the source gets
        // l and the opposite one l / 9.
        const float s2 = r * r + b * b - 2.0f * r * b * std::cos(a - wall);
        // Rounding can push s2 just below 0 when source and wall coincide, and sqrt would then
        // return NaN.
        const float s = std::sqrt(s2 > 0.0f ? s2 : 0.0f);
        const float g = s + b > 1e-7f ? b / (s + b) : 0.0f;
        walls[w] = g * g * l;
    }
    if (source) {
        const float ts = ratio(p->source.min_distance, p->source.max_distance);
        *source = (p->source.min_echo + (p->source.max_echo - p->source.min_echo) * ts) * e;
    }
    return true;
}

bool sound_environment::process_bus(float* planes, uint32_t frames) {
    if (!reverb.processing.load(std::memory_order_acquire)) return false;
    reverb.processor.process(planes, frames);
    // One level serves the whole block, both planes included; a change made meanwhile shows from
    // the next block on.
    const float g = reverb.applied_level.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < 2 * frames; ++i)
        planes[i] *= g;
    return true;
}
