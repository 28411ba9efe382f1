// The sound manager's saved state: the level's openings' throughputs, the twelve buses' level mix
// and the music scheme and theme; and the openings' throughput operations.
#include "sound/manager/sound_manager.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"

namespace {

float saved_volume(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v > 4.0f ? 4.0f : v;
}

} // namespace

void sound_manager::music_set_scheme(const str_shared* name) {
    if (!name) return;
    music_scheme_ = *name;
    if (music_) music_->set_scheme(*name);
}

void sound_manager::music_play_theme(const str_shared* name) {
    if (!name) return;
    music_play_theme_ = *name;
    if (music_) music_->play_theme(*name);
}

void sound_manager::music_stop(uint32_t fade_out_ms) {
    music_play_theme_ = str_shared();
    if (music_) music_->stop(fade_out_ms);
}

bool sound_manager::add_opening(const occlusion_opening& o) {
    return openings_.push_back(o) != nullptr;
}

void sound_manager::clear_openings() {
    lock_guard<named_lock> g(update_lock_);
    openings_.clear();
}

bool sound_manager::set_portal_throughput(const str_shared* name, float value, float seconds, bool culling) {
    lock_guard<named_lock> g(update_lock_);
    if (!name) return false;
    for (occlusion_opening& o : openings_) {
        if (!(o.name == *name)) continue;
        o.target = !(value > 0.0f) ? 0.0f : (value < 1.0f ? value : 1.0f);
        o.geom_culling = culling ? 1 : 0;
        // Never an instant jump nor an endless fade: 1 ms to 1000 s.
        const float t = !(seconds > 0.001f) ? 0.001f : (seconds < 1000.0f ? seconds : 1000.0f);
        o.speed = (o.target - o.smooth) / t;
        return true;
    }
    return false;
}

void sound_manager::reset_portal_throughputs() {
    lock_guard<named_lock> g(update_lock_);
    sound_sector_query* q = sector_query();
    for (uint32_t i = 0; i < openings_.size(); ++i) {
        occlusion_opening& o = openings_[i];
        if (o.geom_culling && q) q->portal_value(uint16_t(i), o.smooth);
        o.target = o.smooth = 1.0f;
        o.speed = 0.0f;
        o.geom_culling = 1;
    }
}

void sound_manager::step_portals(float dt) {
    if (paused()) return;
    sound_sector_query* q = sector_query();
    for (uint32_t i = 0; i < openings_.size(); ++i) {
        occlusion_opening& o = openings_[i];
        o.step(dt);
        if (o.geom_culling && q) q->portal_value(uint16_t(i), o.smooth);
    }
}

void sound_manager::save_state(archive_stream& ar) {
    lock_guard<named_lock> g(update_lock_);
    const uint32_t portals = openings_.size();
    io(ar, "portal_throughputs", portals);
    for (occlusion_opening& o : openings_) {
        bool culling = o.geom_culling != 0;
        io(ar, "value", o.target);
        io(ar, "smooth", o.smooth);
        io(ar, "speed", o.speed);
        io(ar, "geom_culling", culling);
    }
    const uint32_t buses = bus_count;
    io(ar, "bus_volumes", buses);
    for (uint32_t b = 0; b < bus_count; ++b) {
        io(ar, "direct_vol", bus_direct_[b]);
        io(ar, "blend_vol", bus_blend_[b]);
        io(ar, "blend_vol_target", bus_blend_target_[b]);
        io(ar, "blend_vol_time", bus_blend_time_[b]);
    }
    // The player's own names when it keeps them (a scheme it did not find is none), else the calls'.
    const str_shared* scheme = music_ ? music_->saved_scheme() : nullptr;
    const str_shared* theme = music_ ? music_->saved_theme() : nullptr;
    str_shared s = scheme ? *scheme : music_scheme_, t = theme ? *theme : music_play_theme_;
    io(ar, "scheme", s);
    io(ar, "theme", t);
}

bool sound_manager::load_state(archive_stream& ar) {
    lock_guard<named_lock> g(update_lock_);
    uint32_t portals = 0, buses = 0;
    if (!io(ar, "portal_throughputs", portals)) return false;
    // Each saved opening takes 13 bytes at least (three floats and a flag): a count the bytes left
    // cannot hold is damage, refused before anything is made for it.
    constexpr uint32_t least_opening_bytes = 13;
    if (portals > ar.bytes_left(0) / least_opening_bytes) {
        log_printf("![SND] saved sound state holds %u openings in %u bytes", portals, ar.bytes_left(0));
        return false;
    }
    // A level whose openings changed since the save takes what both hold; the buses and the music
    // come back all the same.
    if (portals != openings_.size())
        log_printf("![SND] saved sound state holds %u openings, the level %u: %u restored", portals,
                   openings_.size(), portals < openings_.size() ? portals : uint32_t(openings_.size()));
    struct saved_opening {
        float value, smooth, speed;
        bool culling;
    };
    u_vector<saved_opening> read;
    if (!read.resize(portals)) return false;
    for (saved_opening& o : read) {
        if (!io(ar, "value", o.value) || !io(ar, "smooth", o.smooth) || !io(ar, "speed", o.speed) ||
            !io(ar, "geom_culling", o.culling))
            return false;
    }
    if (!io(ar, "bus_volumes", buses)) return false;
    if (buses != bus_count) {
        log_printf("![SND] saved sound state holds %u buses", buses);
        return false;
    }
    float v[bus_count][4];
    for (uint32_t b = 0; b < bus_count; ++b) {
        if (!io(ar, "direct_vol", v[b][0]) || !io(ar, "blend_vol", v[b][1]) ||
            !io(ar, "blend_vol_target", v[b][2]) || !io(ar, "blend_vol_time", v[b][3]))
            return false;
    }
    str_shared scheme, theme;
    if (!io(ar, "scheme", scheme) || !io(ar, "theme", theme)) return false;
    // Applied only once read whole, so a damaged record changes nothing.
    for (uint32_t b = 0; b < bus_count; ++b) {
        bus_direct_[b] = saved_volume(v[b][0]);
        bus_blend_[b] = saved_volume(v[b][1]);
        bus_blend_target_[b] = saved_volume(v[b][2]);
        bus_blend_time_[b] = std::isfinite(v[b][3]) ? v[b][3] : 0.0f;
    }
    sound_sector_query* q = sector_query();
    const uint32_t restored = read.size() < openings_.size() ? read.size() : uint32_t(openings_.size());
    for (uint32_t i = 0; i < restored; ++i) {
        occlusion_opening& o = openings_[i];
        o.target = saved_volume(read[i].value) > 1.0f ? 1.0f : saved_volume(read[i].value);
        o.smooth = saved_volume(read[i].smooth) > 1.0f ? 1.0f : saved_volume(read[i].smooth);
        o.speed = std::isfinite(read[i].speed) ? read[i].speed : 0.0f;
        o.geom_culling = read[i].culling ? 1 : 0;
        if (q) q->portal_value(uint16_t(i), o.geom_culling ? o.smooth : 1.0f);
    }
    // An empty scheme leaves the player as it is.
    if (!scheme.empty()) {
        music_set_scheme(&scheme);
        if (!theme.empty()) music_play_theme(&theme);
    }
    return true;
}
