/*
 * Times the saving icon: show sets the sprites and a deadline, count moves the deadline when the
 * last running save ends, and check or draw clears the icon once it has passed. Without an icon
 * the sprites are null, start_ is 0xffffffff and expiry_ is 0. Callers pass the time in, and
 * check_locked expects its caller to hold the lock.
 */
#include "engine/shell/services/save_indicator.h"

#include "core/log/log.h"

void save_indicator::show(ui_sprite* const sprites[2], float size_factor, uint32_t now, uint32_t frame) {
    log_printf("ICON: show, ttl = %d", int32_t(ttl_ms));
    lock_guard<spin_lock> g(lock);
    if (!sprites || !sprites[0] || !enabled) return;
    sprites_[0] = sprites[0];
    sprites_[1] = sprites[1];
    size_factor_ = size_factor;
    // Unsigned: the first show after a clear (start -1) takes now.
    if (now < start_) start_ = now;
    // The deadline only moves later here: a show at 1000 sets 21000, another at 5000 moves it to
    // 25000, and start_ stays 1000.
    if (now + ttl_ms > expiry_) expiry_ = now + ttl_ms;
    log_printf("ICON: SHOW: [%d] start:%d, ttl:%d", int32_t(frame), int32_t(start_),
               int32_t(expiry_ - start_));
}

void save_indicator::count(int32_t delta, uint32_t now, uint32_t frame) {
    lock_guard<spin_lock> g(lock);
    running_ += delta;
    if (running_ != 0 || !sprites_[0]) return;
    const uint32_t elapsed = now - start_;
    log_printf("ICON: HIDE-A: [%d] elapsed: %d, ttl:%d", int32_t(frame), int32_t(elapsed),
               int32_t(expiry_ - start_));
    // With start_ at 5000, a save ending after 1200 ms sets expiry_ to 8000, so the icon completes
    // its 3 s. One ending after 4000 ms sets it to 5000, already past, and the next check clears
    // the icon.
    if (elapsed < min_shown_ms) {
        log_printf(elapsed < 1000 ? "ICON: case 1: 0..1000" : "ICON: case 2: 1000..3000");
        expiry_ = start_ + min_shown_ms;
    } else {
        expiry_ = start_;
        log_printf("ICON: case 3: long save");
    }
    log_printf("ICON: HIDE-B: [%d] new ttl: %d", int32_t(frame), int32_t(expiry_ - start_));
}

void save_indicator::check_locked(uint32_t now, uint32_t frame) {
    // "Passed" as a wrapping difference, so a clock that wraps mid-save still expires the icon.
    if (!sprites_[0] || expiry_ == 0 || int32_t(now - expiry_) <= 0) return;
    log_printf("ICON: CLEAR: [%d] elapsed:%d", int32_t(frame), int32_t(now - start_));
    start_ = 0xffffffffu;
    sprites_[0] = sprites_[1] = nullptr;
    expiry_ = 0;
}

void save_indicator::check(uint32_t now, uint32_t frame) {
    lock_guard<spin_lock> g(lock);
    check_locked(now, frame);
}

void save_indicator::draw(uint32_t now, uint32_t frame, void (*draw_sprite)(ui_sprite*, float)) {
    ui_sprite* s[2];
    float factor;
    {
        // The state is copied under the lock and drawn after it, so storage threads do not spin
        // during drawing.
        lock_guard<spin_lock> g(lock);
        check_locked(now, frame);
        s[0] = sprites_[0];
        s[1] = sprites_[1];
        factor = size_factor_;
    }
    if (!draw_sprite) return;
    for (ui_sprite* one : s)
        if (one) draw_sprite(one, factor);
}

void save_indicator::clear() {
    lock_guard<spin_lock> g(lock);
    sprites_[0] = sprites_[1] = nullptr;
    start_ = 0xffffffffu;
    expiry_ = 0;
}

bool save_indicator::visible() const {
    lock_guard<spin_lock> g(lock);
    return sprites_[0] != nullptr;
}

uint32_t save_indicator::start() const {
    lock_guard<spin_lock> g(lock);
    return start_;
}

uint32_t save_indicator::expiry() const {
    lock_guard<spin_lock> g(lock);
    return expiry_;
}

int32_t save_indicator::running() const {
    lock_guard<spin_lock> g(lock);
    return running_;
}

// Each side gives up half of the lost size: x 10, w 40 and factor 0.5 give w 20 and x 20.
sprite_rect shrink_about_centre(const sprite_rect& r, float factor) {
    const float w = r.w * factor, h = r.h * factor;
    return sprite_rect{r.x + (r.w - w) * 0.5f, r.y + (r.h - h) * 0.5f, w, h};
}
