// The civil requests the scripts push onto the player, the HUD's civil state they set, and the
// torch they and the night vision darken. A torch put out for either comes back on only through a
// civil block's change (the goggles' own switch-off leaves it dark), and only where it was lit
// before.
#include <cstdio>
#include <mutex>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "physics/world/forms/cform.h"
#include "physics/world/queries/ray_queries.h"
#include "game/session/ihud_manager.h"
#include "urender/scene/lighting/light_desc.h"

extern console_var<int32_t> g_log_player;

namespace {

const char* civil_player_name(const cplayer& p) {
    const uobject& o = p;
    return o.name.is_null() ? "" : o.name.c_str();
}

} // namespace

// Keeps the requests as a stack whose last entry rules the HUD. A push is refused when its owner
// already has an entry, wherever it lies in the stack. A pop looks at no owner: it removes the
// last entry, and on an empty stack it returns false without touching the HUD.
bool cplayer::civil_request(bool push, uint32_t mode, int32_t value, const void* owner, int32_t flag) {
    // These two values stand when a pop empties the stack: the HUD then gets the caller's own mode
    // with a false flag.
    uint32_t hud_mode = mode;
    bool hud_flag = false;
    {
        // The lock covers only the stack. The HUD values are copied out, so the HUD call below
        // runs after the lock is released.
        const std::lock_guard<spin_lock> guard(civil_requests_lock);
        if (push) {
            for (const civil_request_record& r : civil_requests)
                if (r.owner == owner) return false;
            civil_request_record* r =
                civil_requests.push_back(civil_request_record{owner, mode, value, flag});
            // A null result means the entry was not stored, so the HUD is not told of it.
            if (!r) return false;
            hud_flag = flag == 0;
        } else {
            if (civil_requests.empty()) return false;
            civil_requests.erase(civil_requests.size() - 1u);
            // The request below takes over; with none left the HUD leaves the civil state.
            if (!civil_requests.empty()) {
                const civil_request_record& top = civil_requests[civil_requests.size() - 1u];
                hud_mode = top.mode;
                hud_flag = top.flag == 0;
            }
        }
    }
    if (ihud_manager* hud = own_hud()) hud->set_panel_mode(hud_mode, hud_flag);
    return true;
}

// Night vision darkens by itself; otherwise only the last request counts, and it darkens when its
// value is 0. A zero further down the stack has no effect until the entries above it are popped.
bool cplayer::torch_darkened() {
    if (nightvision_requested) return true;
    const std::lock_guard<spin_lock> guard(civil_requests_lock);
    return !civil_requests.empty() && civil_requests[civil_requests.size() - 1u].value == 0;
}

// Runs after the request state has changed, because torch_darkened reads that state. For example,
// a push with value 0 on a lit torch puts it out and sets torch_was_on; the pop that empties the
// stack finds nothing dark, lights it again and clears the mark. If night vision is still
// requested at that pop, the torch stays out and the mark is kept for a later change.
void cplayer::apply_torch_darkening(render_light* light, bool on, int32_t value, bool allow_restore) {
    if (!light) return;
    const bool dark = torch_darkened();
    const bool lit = light->params.enabled();
    const bool restore = torch_was_on && !dark && allow_restore;
    // Stays -1 when the light is not touched, which skips the update mark, the notification and
    // the log line below.
    int32_t switched = -1;
    if (on) {
        if (lit && value == 0) {
            light->set_enabled(false);
            torch_was_on = true;
            switched = 0;
        } else if (!lit && value != 0 && restore) {
            light->set_enabled(true);
            torch_was_on = false;
            switched = 1;
        }
    } else if (restore) {
        if (!lit) {
            light->set_enabled(true);
            switched = 1;
        }
        // The mark is cleared even when the torch was already lit, so one darkening gives at most
        // one relight.
        torch_was_on = false;
    } else if (lit && dark) {
        // A pop can uncover an older request with value 0, so ending one request may also put a
        // lit torch out.
        light->set_enabled(false);
        torch_was_on = true;
        switched = 0;
    }
    if (switched < 0) return;
    if (uobject* t = attached[player_torch].link.get<uobject>())
        t->mark_for_update("cplayer::apply_torch_darkening");
    notify_torch(uint8_t(switched));
    if (g_log_player.get())
        log_printf("* [player] %s: torch %s", civil_player_name(*this), switched ? "lit again" : "darkened");
}

void cplayer::set_civil_mode(bool push, uint32_t mode, int32_t value, const void* block, int32_t flag) {
    render_light* light = torch_light();
    if (!light) return;
    const bool changed = civil_request(push, mode, value, block, flag);
    // Reached for a refused push or an empty pop as well: the result above serves only the log
    // line.
    apply_torch_darkening(light, push, value, true);
    if (!g_log_player.get()) return;
    uint32_t held = 0;
    {
        const std::lock_guard<spin_lock> guard(civil_requests_lock);
        held = civil_requests.size();
    }
    log_printf("* [player] %s: civil request %s%s, mode 0x%08X, %u held", civil_player_name(*this),
               push ? "pushed" : "popped", changed ? "" : " (no change)", mode, held);
}

void cplayer::nightvision_changed(bool on) {
    render_light* light = torch_light();
    if (!light) return;
    // Must be set before the call below, which reads it through torch_darkened. The 0 passed as
    // value makes switching on put out a lit torch.
    nightvision_requested = on;
    // The goggles' own switch-off never relights the torch: a civil change does that.
    apply_torch_darkening(light, on, 0, on);
}

uint32_t cplayer::write_debug_text(char (*out)[debug_line_size], uint32_t capacity) {
    if (!g_level || !out) return 0;
    uint32_t n = 0;
    const auto line = [&](const char* format, auto... values) {
        // Lines beyond the capacity are dropped and longer ones are cut to debug_line_size, so n
        // never exceeds the number of rows the caller gave.
        if (n < capacity) std::snprintf(out[n++], debug_line_size, format, values...);
    };
    line("luminosity:     %1.2f", double(luminosity_of(false)));
    line("health/stamina: %1.2f/%1.2f", double(health), double(stamina));
    line("slowmo:         %1.2f", double(g_engine.timer.user_factor));
    vec3f eye, dir;
    aim_ray(eye, dir);
    collision_ray ray;
    ray.origin = eye;
    ray.dir = dir;
    ray.range = 1000.0f;
    ray.mask = 0x60000;
    ray.mode = ray_single_sided;
    ray_hit h;
    // The ray leaves out the player itself, which would otherwise be hit from its own eye. Without
    // a hit the lines written so far are still returned.
    if (!ray_query_nearest_except(ray, nullptr, h, get_self_ref())) return n;
    const uobject* o = h.form ? h.form->owner.get<uobject>() : nullptr;
    line("pickdist:  %3.2fm - '%s'", double(h.distance), o && o->name.c_str() ? o->name.c_str() : "");
    return n;
}
