/*
 * Turns the numbered hints of the string table into a shuffled list and scrolls them, character by
 * character, through a canvas. start takes the clock and placement, then calls fill, which gathers
 * and shuffles the texts and publishes them through pending_. The first draw that sees the flag
 * with no items shown moves the texts into items_; from then on the scroll position comes from the
 * time between scroll_start_ and now_, which update refreshes. text_transform turns the placement
 * copied by start and update into the matrix for the text plane.
 */
#include "ui/hud/hud_game_news.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/matrix.h"
#include "core/threading/lock_guard.h"
#include "ui/hud/combat/hud_crosshair.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// One character of a text in the string table's code: a byte from 224 up leads a two-byte code.
uint32_t char_bytes(const char* p) {
    const uint8_t b = uint8_t(p[0]);
    if (!b) return 0;
    if (b < 224) return 1;
    // A lead byte directly followed by the terminator counts as 0, the same as the end of the
    // text, so a cut-off code never makes the caller step past the terminator.
    return p[1] ? 2u : 0u;
}

} // namespace

void hud_news_hint_key(uint32_t n, char (&out)[32]) {
    // The longest key fits: 13 characters of prefix, 10 digits for the largest n and the
    // terminator make 24 of the 32 bytes.
    std::snprintf(out, sizeof out, "general_hint_%u", n);
}

hud_game_news::hud_game_news()
    : start_xform_(matrix::identity()), current_xform_(matrix::identity()),
      carrier_xform_(matrix::identity()) {}

bool hud_game_news::load(archive_stream& ar) {
    bool ok = hud_read_color(ar, "font_color", font_color);
    // The read stands to the left of && ok, so it runs even after an earlier one failed; swapped
    // round, the first failure would skip the remaining reads.
    ok = io(ar, "font_name", font_name) && ok;
    ok = io(ar, "font_size", font_size) && ok;
    ok = io(ar, "max_news", max_news) && ok;
    ok = io(ar, "left_alpha_zone", left_alpha_zone) && ok;
    ok = io(ar, "right_alpha_zone", right_alpha_zone) && ok;
    ok = io(ar, "locator_tl", locator_tl) && ok;
    ok = io(ar, "locator_br", locator_br) && ok;
    ok = io(ar, "locator_center", locator_center) && ok;
    ok = io(ar, "text_speed", text_speed) && ok;
    ok = io(ar, "active_zone", active_zone) && ok;
    ok = io(ar, "interval", interval) && ok;
    active_.store(false, std::memory_order_release);
    return ok && !ar.failed();
}

void hud_game_news::save(archive_stream& ar) const {
    hud_write_color(ar, "font_color", font_color);
    // The members are const here, so io is handed modifiable local copies. The keys below must
    // keep the order load reads them in.
    str_shared fn = font_name, tl = locator_tl, br = locator_br, centre = locator_center;
    float size = font_size, left = left_alpha_zone, right = right_alpha_zone, speed = text_speed,
          gap = interval;
    uint32_t most = max_news;
    vec4f zone = active_zone;
    io(ar, "font_name", fn);
    io(ar, "font_size", size);
    io(ar, "max_news", most);
    io(ar, "left_alpha_zone", left);
    io(ar, "right_alpha_zone", right);
    io(ar, "locator_tl", tl);
    io(ar, "locator_br", br);
    io(ar, "locator_center", centre);
    io(ar, "text_speed", speed);
    io(ar, "active_zone", zone);
    io(ar, "interval", gap);
}

bool hud_game_news::start(const weak_ref& object, hud_news_world& world) {
    object_ = object;
    {
        lock_guard<named_lock> g(lock_);
        now_ = scroll_start_ = world.clock_ms();
        matrix w, local;
        placed_ = world.placement(object, locator_center, w, local);
        if (placed_) {
            start_xform_ = current_xform_ = w;
            carrier_xform_ = local;
        }
    }
    active_.store(true, std::memory_order_release);
    pending_.store(false, std::memory_order_release);
    return fill(world);
}

void hud_game_news::stop() {
    active_.store(false, std::memory_order_release);
    lock_guard<named_lock> g(lock_);
    items_.clear();
}

void hud_game_news::update(hud_news_world& world) {
    if (!active()) return;
    matrix w, local;
    // Asked before the lock is taken, so draw and text_transform don't wait on the lookup. When it
    // fails the old transforms stay, but placed_ turns false and text_transform refuses to use
    // them.
    const bool placed = world.placement(object_, locator_center, w, local);
    lock_guard<named_lock> g(lock_);
    now_ = world.clock_ms();
    placed_ = placed;
    if (placed) {
        current_xform_ = w;
        carrier_xform_ = local;
    }
}

bool hud_game_news::fill(hud_news_world& world) {
    for (uint32_t n = 1;; ++n) {
        char key[32];
        hud_news_hint_key(n, key);
        const str_shared text = world.text_of(key);
        if (text.empty()) break;
        // Markup has no place on the line.
        if (std::strchr(text.c_str(), '<')) continue;
        texts_.push_back(text);
    }
    for (uint32_t i = 1; i < texts_.size(); ++i) {
        // Shuffles by swapping each entry with one at a random index from 0 to i. With i = 2 and a
        // step of 7, j is 7 % 3 = 1, so entries 2 and 1 change places.
        uint32_t k = world.random_step();
        // One step has 15 bits and reaches only 32768 entries, so longer lists join further steps
        // onto k. The test for a nonzero range ends the loop once the shift has pushed its bit out
        // of 32 bits.
        for (uint32_t range = 0x8000u; range < i + 1 && range; range <<= 15)
            k = (k << 15) | world.random_step();
        const uint32_t j = k % (i + 1);
        if (j != i) {
            const str_shared t = texts_[i];
            texts_[i] = texts_[j];
            texts_[j] = t;
        }
    }
    active_.store(true, std::memory_order_release);
    const bool any = !texts_.empty();
    // Stored after the last write to texts_: the release pairs with the acquire in draw, so a draw
    // that sees true also sees the finished, shuffled list.
    pending_.store(any, std::memory_order_release);
    return any;
}

uint32_t hud_game_news::shown_items() {
    lock_guard<named_lock> g(lock_);
    return items_.size();
}

bool hud_game_news::text_transform(const matrix& view, const matrix& projection, matrix& out) {
    if (!active()) return false;
    matrix carrier, world;
    {
        lock_guard<named_lock> g(lock_);
        if (!placed_) return false;
        // Copied under the lock so both matrices come from the same update; the multiplication
        // then runs unlocked.
        carrier = carrier_xform_;
        world = current_xform_;
    }
    // The 1024 x 768 text space onto the carrier's unit square, centred and mirrored.
    matrix text{};
    // With the 0.5 offset below, text x 0 lands at 0.5, 512 at 0 and 1024 at -0.5.
    text.m[0][0] = -1.0f / 1024.0f;
    text.m[1][1] = -1.0f / 768.0f;
    text.m[2][2] = 1.0f;
    text.m[3][0] = 0.5f, text.m[3][1] = 0.5f, text.m[3][3] = 1.0f;
    out = matrix_mul(matrix_mul(matrix_mul(matrix_mul(text, carrier), world), view), projection);
    return true;
}

float hud_game_news::opacity_at(float a, float g) const {
    const float x0 = active_zone.x, x1 = active_zone.y;
    const float d = std::fabs(x0 - x1);
    // The fade bands are fractions of the stretch. For x0 = 1, x1 = -1 and zones of 0.1 left and
    // 0.25 right, e is -0.8 and c is 0.5; a character at 0.75 then gets 1 - 0.25 / 0.5 = 0.5.
    const float e = x1 + d * left_alpha_zone;
    const float c = x0 - d * right_alpha_zone;
    // A right zone of 0 makes c equal x0, so this test can't hold and the division by zero is
    // never reached.
    if (c < a && a < x0) return 1.0f - std::fabs(c - a) / std::fabs(c - x0);
    // A character straddling the low end can come out below 0, as its start is further from e than
    // the band is wide; draw_text drops it.
    if (a < e && a + g > x1) return 1.0f - std::fabs(e - a) / std::fabs(e - x1);
    return 1.0f;
}

bool hud_game_news::draw_text(hud_news_canvas& canvas, float a, float b, const char* text,
                              uint32_t& printed) {
    const float x0 = active_zone.x, x1 = active_zone.y;
    bool any = false;
    for (const char* p = text; *p;) {
        const uint32_t n = char_bytes(p);
        if (!n) return any;
        char one[3] = {p[0], n > 1 ? p[1] : '\0', '\0'};
        p += n;
        const float g = canvas.width(one) / 1024.0f * 2.0f;
        const float here = a;
        // The pen moves on before the tests below, so skipped characters still take up their width
        // and the rest keep their places.
        a += g;
        if (here > x0 || here + g < x1) continue;
        const float t = opacity_at(here, g);
        if (t <= 0.001f) continue;
        // The product is cut, not rounded: 0.5 gives 127. The result replaces the top byte of
        // font_color, whose own alpha has no effect.
        const uint32_t alpha = uint32_t(std::trunc((t > 1.0f ? 1.0f : t) * 255.0f));
        canvas.print(here, b, (font_color & 0x00FFFFFFu) | alpha << 24, one);
        ++printed;
        any = true;
    }
    return any;
}

uint32_t hud_game_news::draw(hud_news_canvas& canvas) {
    if (!active()) return 0;
    u_vector<news_item> shown;
    uint32_t now = 0, start = 0;
    {
        lock_guard<named_lock> g(lock_);
        if (pending_.load(std::memory_order_acquire) && items_.empty()) {
            for (const str_shared& t : texts_) {
                news_item it;
                it.text = t;
                it.x = active_zone.x;
                it.y = -0.01f;
                items_.push_back(it);
            }
            texts_.clear();
        }
        // Measuring and printing work on this copy, so the canvas is never called with the lock
        // held and a stop meanwhile can't pull the items away.
        shown.assign(items_.begin(), items_.end());
        now = now_;
        start = scroll_start_;
    }
    uint32_t printed = 0;
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms. After 2000 ms at a speed of 0.1, p is -0.2.
    float p = -(float(now - start) * 0.001f * text_speed);
    const float span = std::fabs(active_zone.x - active_zone.y);
    bool drawn = false;
    for (const news_item& it : shown) {
        const float w = canvas.width(it.text.c_str()) * 2.0f / 1024.0f;
        // Picks the first text whose end hasn't yet passed the low end. It counts as drawn even
        // when it is still above the high end and prints nothing, so the gap between texts doesn't
        // restart the pass.
        if (p + w >= active_zone.y) {
            draw_text(canvas, p, it.y, it.text.c_str(), printed);
            drawn = true;
            break;
        }
        // Adding the whole span keeps two texts from sharing the stretch: when one's end reaches
        // the low end, the next still starts interval above the high end. A width of 0.5, an
        // interval of 0.1 and a span of 2 put the next start 2.6 further on.
        p += w + interval + span;
    }
    lock_guard<named_lock> g(lock_);
    // Every text has scrolled past: the pass starts over with the same texts.
    if (!drawn && !shown.empty()) scroll_start_ = now_;
    start_xform_ = current_xform_;
    return printed;
}
