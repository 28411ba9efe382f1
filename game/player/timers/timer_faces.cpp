/*
 * Counts a wrist timer's value towards a target and shows it as digits or as dial hands.
 * face_create looks up the light bone and the tick sound, so the parameters and the skeleton have
 * to be in place before it. update then steps the shared count, except while the digital face
 * shows the clock, and may play the tick. The digital face turns the result into digit strings,
 * which place_texts projects to the screen and stores for read_placed; one lock guards both the
 * strings and the placed texts.
 */
#include "game/player/timers/timer_faces.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/object/param_reader.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"

namespace {

timer_clock_reading read_local_clock() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    timer_clock_reading r;
    r.hours = uint32_t(local.tm_hour);
    r.minutes = uint32_t(local.tm_min);
    r.seconds = uint32_t(local.tm_sec);
    return r;
}

// 0xFFFF stands for no bone, and show_light_bone skips it.
uint16_t light_bone_of(const skeleton_instance* k, const str_shared& name) {
    return k && !name.empty() ? k->find_bone_id(name) : uint16_t(0xFFFF);
}

// The tick a face plays is its own copy of the block's sound.
void find_tick(sound_ref& tick, const str_shared& name) {
    // Released first, so an empty name leaves the face without a tick rather than with the old
    // one.
    tick.release();
    if (!name.empty()) sound_find(tick, name);
}

// A colour stored as four integers (red, green, blue, alpha) and kept packed.
bool io_colour(param_reader& r, const char* key, uint32_t& out) {
    vec4i v{0, 0, 0, 0};
    // The colour is packed only after a successful read, so a failed one leaves out as it was.
    if (!r.read_block(key, [&](archive_stream& a) { return a.read_vec4i(0, key, v); })) return false;
    out = timer_pack_colour(v.x, v.y, v.z, v.w);
    return true;
}

bool io_colour(archive_stream& w, const char* key, uint32_t& c) {
    // Undoes timer_pack_colour: 0xFF204060 is written as 32, 64, 96, 255.
    w.write_vec4i(
        0, key,
        vec4i{int32_t((c >> 16) & 0xFFu), int32_t((c >> 8) & 0xFFu), int32_t(c & 0xFFu), int32_t(c >> 24)});
    return !w.failed();
}

// The tick's sound name: written under its wrapper tag, read under it or as a plain string.
bool io_tick_name(param_reader& r, const char* key, str_shared& name) {
    return r.read_tagged_or_stringz(key, archive_string_kind::sound, name);
}

bool io_tick_name(archive_stream& w, const char* key, str_shared& name) {
    return io(w, key, io_tagged(archive_string_kind::sound, name));
}

// place_texts pairs digit i with locator i, so the order of these keys decides where each digit
// lands.
const char* const display_locator_keys[4] = {"locator0", "locator1", "locator2", "locator3"};

// The tick plays once, unplaced, at full volume; a tick still sounding is not restarted.
void play_tick(sound_ref& tick) {
    if (!g_sound || tick.is_playing()) return;
    sound_params p;
    p.flags = 38;
    p.volume = 1.0f;
    g_sound->play(tick, p);
}

void show_light_bone(skeleton_instance* k, uint16_t bone, bool visible) {
    if (k && bone != 0xFFFF) k->set_bone_visible(bone, visible);
}

} // namespace

bool timer_count_step(timer_face_values& f, uint32_t target, uint8_t alt_flag, uint32_t frame_ms,
                      bool shown_fresh) {
    const uint8_t alt = alt_flag ? 1 : 0;
    // Settled, with no change of colour. A change of alt_flag alone gets past this test so that
    // alt_colour is stored, then leaves through the reached-target branch without a tick.
    if (f.shown_value == f.start_value && f.start_value == target && f.alt_colour == alt) return false;
    bool may_tick = true;
    // The first value seen: the count starts from nothing, silently.
    if (f.start_value == timer_value_none) {
        f.start_value = 0;
        may_tick = false;
    }
    f.alt_colour = alt;
    // start_value stays put while the count runs, so every frame moves by the same share of the
    // whole distance. From 0 to 100 with frames of 16 ms the step is 1.6, rounded up to 2, and the
    // target is reached after 50 frames. Rounding up also keeps a short count moving: from 60 to
    // 70 the step is 0.16, which would otherwise truncate to nothing.
    const float step = float(int32_t(target - f.start_value)) * 0.001f * float(frame_ms);
    if (f.shown_value == timer_value_none && !shown_fresh) {
        f.shown_value = 0;
    } else if (f.shown_value >= target) {
        // Taken when a count has arrived, when the target has dropped (90 to 60 shows 60 at once),
        // and for a fresh face, whose timer_value_none is the largest uint32_t and so is never
        // below the target. Setting start_value too makes this the base of the next count.
        f.start_value = f.shown_value = target;
        return false;
    }
    // The float step can round a hair past the target: the count stops there rather than show a
    // value that was never asked for.
    const uint32_t next = f.shown_value + uint32_t(int32_t(std::ceil(step)));
    f.shown_value = f.shown_value < target && next > target ? target : next;
    return may_tick;
}

namespace {

// Each block's fields once, for the class loader and the writer alike.
template <class A> void io_display(A& ar, timer_display_params& p) {
    // The type of ar picks the reading or the writing overloads, so a key added here is both
    // loaded and saved.
    io(ar, "font_size", p.font_size);
    io(ar, "font_name", p.font_name);
    io(ar, "locator_text", p.locator_text);
    io_colour(ar, "color", p.color);
    io_colour(ar, "color_active", p.color_active);
    io_colour(ar, "color_time", p.color_time);
    io_colour(ar, "color_vs", p.color_vs);
    for (uint32_t i = 0; i < 4; ++i)
        io(ar, display_locator_keys[i], p.locators[i]);
    io(ar, "light_bone", io_tagged(archive_string_kind::bone_str, p.light_bone));
    io_tick_name(ar, "snd_adj", p.snd_adj);
}

template <class A> void io_dial(A& ar, timer_dial_params& p) {
    io(ar, "light_bone", io_tagged(archive_string_kind::bone_str, p.light_bone));
    io_tick_name(ar, "snd_adj", p.snd_adj);
}

} // namespace

void timer_display_params::load(timer_display_params& p, param_reader& r, uint16_t) {
    io_display(r, p);
}

void timer_display_params::save(archive_stream& w) const {
    // The shared field list takes its fields by non-const reference, so this const method hands it
    // a copy.
    timer_display_params out = *this;
    io_display(w, out);
}

void timer_dial_params::load(timer_dial_params& p, param_reader& r, uint16_t) {
    io_dial(r, p);
}

void timer_dial_params::save(archive_stream& w) const {
    timer_dial_params out = *this;
    io_dial(w, out);
}

uint32_t timer_pack_colour(int32_t r, int32_t g, int32_t b, int32_t a) {
    // Each channel is cut to its low byte before the shift, so it cannot spill into its neighbour:
    // 256 becomes 0 and -1 becomes 255.
    return (uint32_t(a) & 0xFFu) << 24 | (uint32_t(r) & 0xFFu) << 16 | (uint32_t(g) & 0xFFu) << 8 |
           (uint32_t(b) & 0xFFu);
}

void timer_dial_hands(uint32_t seconds, uint32_t minutes, uint32_t hours, float out[3]) {
    // Sixty steps spread over twelve marks make 0.2 a step, so 45 seconds points at mark 9.
    out[0] = float(seconds) * 0.2f;
    // Only whole minutes carry over from the seconds, so this hand moves in steps.
    out[1] = float(minutes + seconds / 60) * 0.2f;
    // The hour hand creeps with the minutes: 15:30 gives 3.5.
    out[2] = float(hours % 12) + float(minutes) * (1.0f / 60.0f);
}

// ---- the digital face -------------------------------------------------------------------------------

bool timer_display::face_create() {
    face.alt_colour = 0;
    mode = 0;
    face.shown_value = timer_value_none;
    blink_time = g_engine.timer.game_ms;
    blink = 0;
    // The pointer is untyped, so set_params must have been given a timer_display_params. Bone and
    // tick are looked up only here; parameters set later do not change them.
    const timer_display_params* p = static_cast<const timer_display_params*>(get_params());
    face.light_bone = light_bone_of(face_skeleton(), p ? p->light_bone : str_shared());
    find_tick(face.tick_sound, p ? p->snd_adj : str_shared());
    return true;
}

void timer_display::set_light_bone(uint32_t level) {
    face.light_level = level;
    show_light_bone(face_skeleton(), face.light_bone, level >= 2);
}

timer_clock_reading timer_display::local_clock() const {
    return read_local_clock();
}

void timer_display::update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint8_t m,
                           uint32_t now) {
    mode = m;
    bool toggled_off = false;
    // Unsigned subtraction keeps the interval right when the millisecond counter wraps.
    if (now - blink_time > 500) {
        blink_time = now;
        blink ^= 1;
        toggled_off = blink == 0;
    }
    if (mode == 0) {
        // The clock is read once a second, as the colon goes out.
        if (toggled_off) {
            const timer_clock_reading c = local_clock();
            set_digits(c.minutes, c.hours);
        }
        return;
    }
    if (timer_count_step(face, target, alt_flag, frame_ms, mode == 2) && with_sound)
        play_tick(face.tick_sound);
    // 754 seconds give 34 and 12, shown as 1, 2, 3, 4.
    set_digits(face.shown_value % 60, face.shown_value / 60);
}

void timer_display::set_digits(uint32_t a, uint32_t b) {
    // The strings are built before the lock is taken and only swapped under it, which keeps the
    // hold short. The tens are not limited to one character: b = 100 gives "10".
    std::string d[4] = {std::to_string(b / 10), std::to_string(b % 10), std::to_string(a / 10),
                        std::to_string(a % 10)};
    std::lock_guard<named_lock> hold(lock);
    for (int i = 0; i < 4; ++i)
        digits[i].swap(d[i]);
}

void timer_display::read_digits(std::string out[4]) {
    std::lock_guard<named_lock> hold(lock);
    for (int i = 0; i < 4; ++i)
        out[i] = digits[i];
}

bool timer_project(const vec3f& at, float size_world, const timer_camera& c, float fov_factor,
                   timer_text_place& out) {
    if (c.width <= 0.0f || c.height <= 0.0f) return false;
    const matrix& v = c.view;
    const float x = at.x * v.m[0][0] + at.y * v.m[1][0] + at.z * v.m[2][0] + v.m[3][0];
    const float y = at.x * v.m[0][1] + at.y * v.m[1][1] + at.z * v.m[2][1] + v.m[3][1];
    const float z = at.x * v.m[0][2] + at.y * v.m[1][2] + at.z * v.m[2][2] + v.m[3][2];
    // Besides dropping points behind the camera, this keeps z off zero for the divisions below, as
    // long as near_distance is positive.
    if (z < c.near_distance) return false;
    // Three monitors: the view is the middle one's.
    const bool narrowed = c.width / c.height >= 3.0f;
    // A surface of 5760 x 1080 has a ratio of 5.33, so the view is 1920 wide and starts at x =
    // 1920; a point straight ahead lands at (2880, 540).
    const float width = narrowed ? c.width / 3.0f : c.width;
    const float left = narrowed ? width : 0.0f;
    const float aspect = narrowed || c.aspect <= 0.0f ? width / c.height : c.aspect;
    const float half = std::tan(c.vertical_fov * fov_factor * 0.5f * 0.017453292f);
    // Written as a negated test so that a NaN is refused as well.
    if (!(half > 0.0f)) return false;
    const float nx = x / (z * half * aspect), ny = y / (z * half);
    out.x = left + (nx + 1.0f) * 0.5f * width;
    out.y = (1.0f - ny) * 0.5f * c.height;
    // With half = 0.5, a text 0.1 high at z = 1 on a screen 1080 high is 108 pixels tall. Points
    // beyond the screen's edges are not refused, so x and y can lie outside it.
    out.size = size_world / (z * half) * 0.5f * c.height;
    return true;
}

namespace {

// The locator's world position on the face's skeleton; false without one of that name.
bool locator_world(const skeleton_instance* k, const str_shared& name, const matrix& owner, vec3f& out) {
    const class skeleton* s = k && !name.empty() ? k->get_skeleton() : nullptr;
    const uint16_t id = s ? s->find_locator(name) : uint16_t(0xFFFF);
    matrix local = matrix::identity();
    if (id == 0xFFFF || !attach_point_xform(k, id, local)) return false;
    // The fourth row holds the translation, the locator's place relative to the owner; the owner's
    // matrix then takes it to the world.
    const float* p = local.m[3];
    out.x = p[0] * owner.m[0][0] + p[1] * owner.m[1][0] + p[2] * owner.m[2][0] + owner.m[3][0];
    out.y = p[0] * owner.m[0][1] + p[1] * owner.m[1][1] + p[2] * owner.m[2][1] + owner.m[3][1];
    out.z = p[0] * owner.m[0][2] + p[1] * owner.m[1][2] + p[2] * owner.m[2][2] + owner.m[3][2];
    return true;
}

} // namespace

uint32_t timer_display::place_texts(const timer_camera& c) {
    const timer_display_params* p = static_cast<const timer_display_params*>(get_params());
    timer_text_place out[5];
    uint32_t n = 0;
    std::string d[4];
    // Copies the digits and lets the lock go before the projection; the lock is taken again below
    // only to publish the result.
    read_digits(d);
    const skeleton_instance* k = face_skeleton();
    const matrix& owner = owner_transform();
    const float size = p ? p->font_size : 0.0f;
    const auto place = [&](const std::string& text, const str_shared& at) {
        vec3f w;
        if (text.empty() || !locator_world(k, at, owner, w)) return;
        // A text that fails to project does not advance n, so the next one reuses its slot and the
        // results stay packed from the front.
        if (!timer_project(w, size, c, fov_factor(), out[n])) return;
        out[n++].text = text;
    };
    if (p && digits_shown())
        for (int i = 0; i < 4; ++i)
            place(d[i], p->locators[i]);
    if (p && blink == 1) place(":", p->locator_text);
    const uint32_t argb = p ? colour(p->color, p->color_active, p->color_time, p->color_vs) : 0u;
    std::lock_guard<named_lock> hold(lock);
    // Slots past n are cleared, so no text from an earlier frame lingers there.
    for (uint32_t i = 0; i < 5; ++i)
        placed[i] = i < n ? static_cast<timer_text_place&&>(out[i]) : timer_text_place();
    placed_count = n;
    placed_colour = argb;
    return n;
}

uint32_t timer_display::read_placed(timer_text_place out[5], uint32_t& argb) {
    std::lock_guard<named_lock> hold(lock);
    // Entries of out from placed_count on are left untouched, so the caller must go by the
    // returned count.
    for (uint32_t i = 0; i < placed_count; ++i)
        out[i] = placed[i];
    argb = placed_colour;
    return placed_count;
}

bool timer_display::digits_shown() const {
    // A running count has moved shown_value ahead of start_value, so its digits stay lit through
    // the dark half of the blink.
    return !(mode == 1 && face.start_value == face.shown_value && face.start_value < 60 && blink == 0);
}

uint32_t timer_display::colour(uint32_t filter, uint32_t filter_alt, uint32_t clock,
                               uint32_t countdown) const {
    switch (mode) {
    case 0:
        return clock;
    case 1:
        return face.alt_colour ? filter_alt : filter;
    case 2:
        return countdown;
    default:
        return filter;
    }
}

// ---- the dial ---------------------------------------------------------------------------------------

bool timer_dial::face_create() {
    face.alt_colour = 0;
    face.shown_value = timer_value_none;
    refresh_time = g_engine.timer.game_ms;
    const timer_dial_params* p = static_cast<const timer_dial_params*>(get_params());
    face.light_bone = light_bone_of(face_skeleton(), p ? p->light_bone : str_shared());
    find_tick(face.tick_sound, p ? p->snd_adj : str_shared());
    return true;
}

void timer_dial::set_light_bone(uint32_t level) {
    face.light_level = level;
    show_light_bone(face_skeleton(), face.light_bone, level <= 1);
}

timer_clock_reading timer_dial::local_clock() const {
    return read_local_clock();
}

void timer_dial::update(uint32_t target, uint8_t alt_flag, uint32_t frame_ms, bool with_sound, uint32_t now) {
    if (now - refresh_time > 500) refresh_time = now;
    // Also true when now still equals the time stored by face_create, so a new dial need not wait
    // half a second for its hands.
    if (refresh_time == now) {
        const timer_clock_reading c = local_clock();
        show_clock(float(c.seconds), float(c.minutes), float(c.hours));
    }
    if (timer_count_step(face, target, alt_flag, frame_ms, false) && with_sound) play_tick(face.tick_sound);
    // The count is in seconds and the hand takes minutes: 90 becomes 1.5.
    show_timer(float(face.shown_value) * (1.0f / 60.0f));
}
