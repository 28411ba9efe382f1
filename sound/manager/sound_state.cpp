// The sound manager's saved state: the level's openings' throughputs (none are known yet, so the
// count is 0), the twelve buses' level mix and the music scheme and theme last asked for.
#include "sound/manager/sound_manager.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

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

void sound_manager::save_state(archive_stream& ar) {
    const uint32_t portals = 0;
    io(ar, "portal_throughputs", portals);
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
    uint32_t portals = 0, buses = 0;
    if (!io(ar, "portal_throughputs", portals)) return false;
    // The record belongs to this level: it knows no opening, so a saved one cannot be applied.
    if (portals != 0) {
        log_printf("![SND] saved sound state holds %u openings, the level none", portals);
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
    // An empty scheme leaves the player as it is.
    if (!scheme.empty()) {
        music_set_scheme(&scheme);
        if (!theme.empty()) music_play_theme(&theme);
    }
    return true;
}
