// The capture point of the team games: its class values, steps, progress and subscribers.
#include <algorithm>
#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/object/net_interpolator.h"
#include "game/session/net/net_session.h"
#include "game/world/world_classes.h"
#include "vs/blocks/headquarter_listener.h"

// Boosts land in a table indexed by class id, where a negative value marks a class with no boost
// of its own. A single record with id 3 and val 0.5 gives {-1, -1, -1, 0.5}: class 3 gets 0.5 and
// class 1 falls back to default_boost.
void headquarter_section::load(headquarter_section& s, param_reader& r, uint16_t) {
    r.read_stringz("hr_class", s.hr_class);
    r.read_fp32("flag_speed", s.flag_speed);
    r.read_fp32("default_boost", s.default_boost);
    s.boosts.clear();
    r.read_array("class_busters", "rec_%04d", [&s](param_reader& e, uint32_t) {
        uint32_t id = 0;
        float val = -1.0f;
        e.read_u32("id", id);
        e.read_fp32("val", val);
        // The id decides how far the table grows below, so it is checked before the padding loop;
        // a damaged id could otherwise fill the memory.
        if (id >= max_classes) {
            log_printf("! headquarter: class %u past the %u player classes, its boost dropped", id,
                       max_classes);
            return;
        }
        while (s.boosts.size() <= id)
            s.boosts.push_back(-1.0f);
        s.boosts[id] = val;
    });
}

float headquarter_section::boost_of(int32_t class_index) const {
    // A negative index means no class and adds nothing, while a class past the table's end still
    // earns default_boost.
    if (class_index < 0) return 0.0f;
    if (uint32_t(class_index) >= boosts.size()) return default_boost;
    const float v = boosts[uint32_t(class_index)];
    return v < 0.0f ? default_boost : v;
}

bool headquarter::load_config(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_config(ar, version)) return false;
    hq_state = hq_still;
    progress = 0.0f;
    cur_boost = 0.0f;
    last_update_ms = 0;
    if (skeleton_adv) play_sequence_by_name(str_shared("flag"));
    return true;
}

bool headquarter::io_hq_state(archive_stream& ar) {
    io(ar, "_idle_seq", idle_seq);
    io(ar, "_progress", progress);
    io(ar, "_cur_boost", cur_boost);
    if (!ar.is_writer()) {
        // std::clamp passes NaN through, so a non-finite progress is replaced first. The state is
        // not in the record: a loaded point keeps its progress but stands still until a capture or
        // a loss is started.
        progress = std::clamp(std::isfinite(progress) ? progress : 0.0f, 0.0f, 1.0f);
        cur_boost = std::isfinite(cur_boost) ? cur_boost : 0.0f;
        hq_state = hq_still;
    }
    return !ar.failed();
}

bool headquarter::load_state(archive_stream& ar, uint16_t version) {
    if (!canimated_entity::load_state(ar, version)) return false;
    return io_hq_state(ar);
}

void headquarter::save_state(archive_stream& ar) {
    canimated_entity::save_state(ar);
    io_hq_state(ar);
}

namespace {
float hq_boost(const void* section, int32_t class_index) {
    const headquarter_section* s = static_cast<const headquarter_section*>(section);
    return s ? s->boost_of(class_index) : 0.0f;
}
} // namespace

void headquarter::start_capture(int32_t class_index) {
    cur_boost += hq_boost(own_params, class_index);
    hq_state = hq_capturing;
}

void headquarter::start_losing(int32_t class_index) {
    // The boost is added here too, not subtracted; the sign of the rate in advance() turns it into
    // a loss.
    cur_boost += hq_boost(own_params, class_index);
    hq_state = hq_losing;
}

void headquarter::stop() {
    cur_boost = 0.0f;
    hq_state = hq_still;
}

void headquarter::add_boost(int32_t class_index) {
    cur_boost = std::clamp(cur_boost + hq_boost(own_params, class_index), 0.0f, 10.0f);
}

void headquarter::remove_boost(int32_t class_index) {
    cur_boost = std::clamp(cur_boost - hq_boost(own_params, class_index), 0.0f, 10.0f);
}

void headquarter::set_captured() {
    // In hq_captured the rate is 0 and advance() has no transition to report, so progress rests at
    // 0.998 and the subscribers are not told.
    progress = 0.998f;
    hq_state = hq_captured;
}

void headquarter::subscribe(vs_hq_listener* l) {
    if (!l) return;
    for (vs_hq_listener* had : hq_listeners)
        if (had == l) return;
    hq_listeners.push_back(l);
}

void headquarter::unsubscribe(vs_hq_listener* l) {
    for (uint32_t i = 0; i < hq_listeners.size(); ++i)
        if (hq_listeners[i] == l) {
            hq_listeners.erase(i);
            return;
        }
}

void headquarter::advance(uint32_t dt) {
    // The rate turns milliseconds into seconds and gives the direction. With flag_speed 0.05, a
    // boost of 0.05 and a 20 ms step, progress moves by 0.1 * 0.001 * 20 = 0.002, which is ten
    // seconds from 0 to 1.
    const float rate = hq_state == hq_capturing ? 0.001f : hq_state == hq_losing ? -0.001f : 0.0f;
    const float speed = section() ? section()->flag_speed : 0.0f;
    progress = std::clamp((speed + cur_boost) * rate * float(dt) + progress, 0.0f, 1.0f);
    if (skeleton) {
        static const str_shared capture_name("capture");
        const class skeleton* s = skeleton->get_skeleton();
        const uint16_t p = s ? s->find_param(capture_name) : 0xFFFFu;
        if (p < anim_params.size()) anim_params[p].set_fp32(progress);
    }
    bool captured = false, lost = false;
    // The clamp above lets progress land exactly on 1 or 0, where this test sees it. Leaving
    // hq_capturing or hq_losing here keeps the event from firing again on the next step.
    if (hq_state == hq_capturing && std::fabs(progress - 1.0f) < 1e-7f) {
        hq_state = hq_captured;
        captured = true;
    } else if (hq_state == hq_losing && std::fabs(progress) < 1e-7f) {
        hq_state = hq_lost;
        lost = true;
    }
    if (!captured && !lost) return;
    log_printf("* [hq] %s %s", name.c_str() ? name.c_str() : "", captured ? "captured" : "lost");
    // A subscriber may leave while it is told.
    u_vector<vs_hq_listener*> told;
    for (vs_hq_listener* l : hq_listeners)
        told.push_back(l);
    for (vs_hq_listener* l : told)
        captured ? l->hq_captured() : l->hq_lost();
}

void headquarter::update(uint32_t time, matrix& m) {
    canimated_entity::update(time, m);
    const uint32_t now = g_engine.timer.game_ms;
    // The first update and a clock that has gone back count as no time; the unsigned subtraction
    // would otherwise give a huge step.
    const uint32_t dt = last_update_ms == 0 || now < last_update_ms ? 0u : now - last_update_ms;
    last_update_ms = now;
    // A client shows the host's progress (the capture steps run on the host: its own point stays
    // still).
    if (g_engine.network != 0 && g_net_session.has_host() && !g_net_session.is_hosting()) {
        net_interp::progress_state from{progress}, st{progress};
        int extrapolated = 0;
        if (net_interp && net_interp->sample_count() != 0 &&
            net_interp->interpolate_net_state(&from, &st, sizeof st, extrapolated))
            progress = std::clamp(st.value, 0.0f, 1.0f);
    }
    // Runs on a client too: with the state still, the rate is 0 and the call just hands the shown
    // progress to the animation.
    advance(dt);
}
