/*
 * Reads, writes and draws textured quads through the current renderer. Loading fills the
 * rectangles, colour and packed modes, then binds the material and first texture when a name has
 * changed; nothing draws until a material is bound. Both draw entries of the plain sprite end in
 * one routine that settles the colour, asks screen_rect for the pixel edges, turns and transforms
 * the corners, and writes six vertices between begin_quad and end_quad. The animated sprite only
 * chooses the colour and hands the rest to the plain one.
 */
#include "ui/controls/ui_sprite.h"

#include "core/archive/archive_io.h"
#include "core/math/color.h"
#include "core/memory/global_heap.h"
#include "game/session/color_anim.h"
#include "ui/controls/ui_space.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

// The object is built in place on engine heap memory, so it must go back through ui_sprite_destroy
// and not through delete.
ui_sprite* ui_sprite_create() {
    void* mem = mem_alloc_aligned(sizeof(ui_sprite), 8);
    return mem ? ::new (mem) ui_sprite() : nullptr;
}

void ui_sprite_destroy(ui_sprite* s) {
    if (!s) return;
    s->~ui_sprite();
    mem_free(s);
}

// The slot is emptied before the destructor runs, so nothing reached during destruction can find
// the dying sprite through it.
void ui_sprite_destroy(ui_sprite** slot) {
    ui_sprite* s = *slot;
    if (!s) return;
    *slot = nullptr;
    ui_sprite_destroy(s);
}

bool ui_sprite::load(archive_stream& ar, uint64_t key) {
    // The old names are kept to tell at the end whether the resources must be bound again; a
    // reload with the same names keeps its material and texture.
    const str_shared kept_texture = texture_name, kept_shader = shader_name;
    bool ok = io(ar, key, "texture", io_tagged(archive_string_kind::texture, texture_name));
    // The call stands before "&& ok" throughout, so a failed value does not stop the later keys
    // from being read.
    ok = io(ar, key, "shader", io_tagged(archive_string_kind::shader, shader_name)) && ok;
    ok = io(ar, key, "technics", technique) && ok;
    vec4i t{}, w{};
    ok = io(ar, key, "tex_rect", t) && ok;
    // The file holds x, y, width, height while the member holds edges: {10, 20, 32, 16} becomes
    // 10, 20, 42, 36. The sums are made in float, where large integers cannot overflow.
    tex_rect[0] = float(t.x), tex_rect[1] = float(t.y);
    tex_rect[2] = float(t.x) + float(t.z), tex_rect[3] = float(t.y) + float(t.w);
    ok = io(ar, key, "wnd_rect", w) && ok;
    const float r[4] = {float(w.x), float(w.y), float(w.z), float(w.w)};
    std::memcpy(wnd_rect, r, sizeof r);
    std::memcpy(base_wnd_rect, r, sizeof r);
    ok = io(ar, key, "color", io_color(color)) && ok;
    uint32_t scale = 0;
    ok = io(ar, key, "scale", scale) && ok;
    set_scale_mode(uint8_t(scale & 7u));
    uint8_t h = 0, v = 0, flip = 0;
    ok = io(ar, key, "h_alignment", h) && ok;
    ok = io(ar, key, "v_alignment", v) && ok;
    set_h_alignment(h);
    set_v_alignment(v);
    bool force = false;
    ok = io(ar, key, "force_ready", force) && ok;
    // Only the force-ready bit follows the file; the other flags keep what the owner set.
    flags = force ? (flags | flag_force_ready) : (flags & ~flag_force_ready);
    vec2f is{1.0f, 1.0f};
    ok = io(ar, key, "icon_scale", is) && ok;
    icon_scale[0] = is.x, icon_scale[1] = is.y;
    ok = io(ar, key, "rotate_speed", rotate_speed) && ok;
    ok = io(ar, key, "flip_tc", flip) && ok;
    set_flip_tc(flip);
    float degrees = 0.0f;
    ok = io(ar, key, "rotate", degrees) && ok;
    // Degrees times pi times 1/180: 90 becomes about 1.5708.
    rotate = degrees * 3.1415927f * 0.0055555557f;
    // Shared strings compare by their pool entry.
    if (texture_name.c_str() != kept_texture.c_str() || shader_name.c_str() != kept_shader.c_str())
        bind_resources(texture_name, shader_name, tex_rect, technique);
    return ok && !ar.failed();
}

namespace {

// Rectangles read from a damaged file may add up past the stored s32's range.
int32_t sprite_whole(float v) {
    // The negated comparison catches NaN as well as values too low, giving 0 for the first and
    // INT32_MIN for the others. 2147483520 is the largest float below 2^31, so anything above it
    // would be out of range for the cast, which is undefined in C++.
    if (!(v > -2147483520.0f)) return v != v ? 0 : INT32_MIN;
    if (v > 2147483520.0f) return INT32_MAX;
    return int32_t(v);
}

} // namespace

void ui_sprite::save(archive_stream& ar, uint64_t key) const {
    str_shared t = texture_name, s = shader_name, tech = technique;
    io(ar, key, "texture", io_tagged(archive_string_kind::texture, t));
    io(ar, key, "shader", io_tagged(archive_string_kind::shader, s));
    io(ar, key, "technics", tech);
    // Turns the edges back into a size, the reverse of load: 42 - 10 gives width 32. Fractions are
    // cut toward zero.
    io(ar, key, "tex_rect",
       vec4i{sprite_whole(tex_rect[0]), sprite_whole(tex_rect[1]), sprite_whole(tex_rect[2] - tex_rect[0]),
             sprite_whole(tex_rect[3] - tex_rect[1])});
    // The rectangle as loaded is written, so moves made at run time through wnd_rect are not
    // saved.
    io(ar, key, "wnd_rect",
       vec4i{sprite_whole(base_wnd_rect[0]), sprite_whole(base_wnd_rect[1]), sprite_whole(base_wnd_rect[2]),
             sprite_whole(base_wnd_rect[3])});
    uint32_t c = color;
    io(ar, key, "color", io_color(c));
    io(ar, key, "scale", uint32_t(scale_mode()));
    io(ar, key, "h_alignment", h_alignment());
    io(ar, key, "v_alignment", v_alignment());
    io(ar, key, "force_ready", (flags & flag_force_ready) != 0);
    io(ar, key, "icon_scale", vec2f{icon_scale[0], icon_scale[1]});
    io(ar, key, "rotate_speed", rotate_speed);
    io(ar, key, "flip_tc", flip_tc());
    io(ar, key, "rotate", float(double(rotate) * 180.0 * 0.31830987));
}

void ui_sprite::bind_resources(const str_shared& names, const str_shared& shader, const float (&rect)[4],
                               const str_shared& technique_name) {
    // Cleared first, so a missing name leaves a sprite that draw_quad refuses. In that case tex,
    // tex_rect and technique keep their earlier values.
    material = nullptr;
    if (names.empty() || shader.empty()) return;
    // "t_base=" and the comma-separated names joined, empty pieces dropped.
    char definition[1024] = "t_base=";
    char first[256] = "";
    // Starts at 7, the length of "t_base=". The names ",a,b" give the definition "t_base=ab" and
    // the first name "a": a leading comma does not end the first piece because first_len is still
    // 0.
    size_t at = 7, first_len = 0;
    bool in_first = true;
    for (const char* p = names.c_str(); *p; ++p) {
        if (*p == ',') {
            if (first_len) in_first = false;
            continue;
        }
        // Both buffers keep a byte for the terminator and drop characters that no longer fit.
        if (at + 1 < sizeof definition) definition[at++] = *p;
        if (in_first && first_len + 1 < sizeof first) first[first_len++] = *p;
    }
    definition[at] = 0;
    first[first_len] = 0;
    ui_renderer& r = ui_renderer_current();
    // The whole list goes with the material, but only the first name gives tex, which supplies the
    // size and the readiness test.
    material = r.material(shader, names, definition);
    tex = r.texture_by_name(first);
    std::memcpy(tex_rect, rect, sizeof tex_rect);
    technique = technique_name;
}

void ui_sprite::screen_rect(float (&out)[4]) const {
    // One copy of the metrics serves the vertical factor, the horizontal conversion and the
    // aspect, so all edges agree.
    const ui_display d = ui_current_display();
    const float sx = wnd_rect[2] * icon_scale[0], sy_size = wnd_rect[3] * icon_scale[1];
    const float rl = wnd_rect[0], rt = wnd_rect[1], rr = rl + sx, rb = rt + sy_size;
    const uint8_t m = screen_mode();
    // The mode's factor and offset once for the rectangle's x values.
    const float kx = ui_scale_x_factor(m, d), offset = ui_mode_offset(m, d);
    const float sy = float(d.height) * (1.0f / 768.0f), f = d.pixel_aspect;
    const auto conv = [&](float x) { return x * kx + offset; };
    uint8_t ha = h_alignment(), va = v_alignment();
    const uint8_t scale = scale_mode();
    float l = 0, t = 0, r = 0, b = 0;
    // Stretch converts both edges, then moves the quad back by its full size for alignment 1 or
    // half for 2. With factor 2 and offset 0, x 100 and width 50 give 200 to 300, and centring
    // makes that 150 to 250.
    if (scale == 0) {
        if (ha == 3) ha = 0;
        if (va == 3) va = 0;
        l = conv(rl), r = conv(rr), t = sy * rt, b = sy * rb;
        const float pw = r - l, ph = b - t;
        const float dx = ha == 1 ? pw : ha == 2 ? pw * 0.5f : 0.0f;
        const float dy = va == 1 ? ph : va == 2 ? ph * 0.5f : 0.0f;
        l -= dx, r -= dx, t -= dy, b -= dy;
    } else if (scale == 1 || scale == 2) {
        // An alignment of 3 means centred here, whereas the stretch mode takes it as 0.
        if (ha == 3) ha = 2;
        if (va == 3) va = 2;
        // Scale 1 takes the width from the vertical factor, so a wide display does not widen the
        // image: 32 x 32 at height 1536 and aspect 1 gives 64 x 64. Scale 2 uses the window size
        // as pixels and leaves icon_scale out of the size.
        const float pw = scale == 1 ? sy * sx * f : wnd_rect[2] * f;
        const float ph = scale == 1 ? sy * sy_size : wnd_rect[3];
        if (ha == 0) {
            l = conv(rl), r = l + pw;
        } else if (ha == 1) {
            // Alignment 1 holds the converted right edge of the rectangle and grows leftwards,
            // unlike stretch, where the right side lands on the position itself.
            r = conv(rr), l = r - pw;
        } else if (scale == 1) {
            const float c = conv((rl + rr) * 0.5f);
            l = c - pw * 0.5f, r = c + pw * 0.5f;
        } else {
            // In scale 2 the position is the centre: a converted x of 300 with 32 pixels spans 284
            // to 316.
            l = conv(rl) - pw * 0.5f, r = l + pw;
        }
        if (va == 0) {
            t = sy * rt, b = t + ph;
        } else if (va == 1) {
            b = sy * rb, t = b - ph;
        } else if (scale == 1) {
            const float c = sy * (rt + rb) * 0.5f;
            t = c - ph * 0.5f, b = c + ph * 0.5f;
        } else {
            t = sy * rt - ph * 0.5f, b = t + ph;
        }
    } else {
        // Already pixels: no display factor or offset applies, though icon_scale and the alignment
        // shifts still do.
        const float dx = ha == 1 ? sx : ha == 2 ? sx * 0.5f : 0.0f;
        const float dy = va == 1 ? sy_size : va == 2 ? sy_size * 0.5f : 0.0f;
        l = rl - dx, r = rr - dx, t = rt - dy, b = rb - dy;
    }
    out[0] = l, out[1] = t, out[2] = r, out[3] = b;
}

bool ui_sprite::is_ready() const {
    if (!tex || (flags & flag_force_ready)) return true;
    uint32_t w = 0, h = 0, resident = 0;
    ui_renderer_current().texture_size(tex, &w, &h, &resident);
    // Half the width is enough unless the full texture is demanded: at width 1024, 512 resident is
    // ready and 256 is not. A reported size of zero also counts as ready.
    return (flags & flag_full_texture) ? resident == w : resident >= w / 2;
}

uint32_t ui_smooth_color(uint32_t target, uint32_t previous) {
    bool rises = false;
    for (int i = 0; i < 32; i += 8)
        rises = rises || ((target >> i) & 0xFFu) > ((previous >> i) & 0xFFu);
    // g is the weight of the previous colour, and one rising byte selects 0.5 for all four. A
    // target of 255 over 100 gives 177 after the fraction is cut; a fall from 255 to 0 gives 204
    // first.
    const float g = rises ? 0.5f : 0.8f;
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        const float n = float((target >> i) & 0xFFu), p = float((previous >> i) & 0xFFu);
        out |= uint32_t(n * (1.0f - g) + p * g) << i;
    }
    return out;
}

bool ui_sprite::draw(float fade, uint32_t* blend_state, float w, const uint32_t* color_override,
                     const float* depth) const {
    return draw_quad(fade, blend_state, w, color_override, depth, nullptr);
}

bool ui_sprite::draw_transformed(float fade, float w, const float (&m)[4][4], float depth) const {
    return draw_quad(fade, nullptr, w, nullptr, &depth, &m);
}

bool ui_sprite::draw_quad(float fade, uint32_t* blend_state, float w, const uint32_t* color_override,
                          const float* depth, const float (*m)[4][4]) const {
    if (wnd_rect[2] <= 0.0f || wnd_rect[3] <= 0.0f || !material) return false;
    ui_renderer& r = ui_renderer_current();
    // Dimming comes before the alpha limit, so a faint sprite can vanish: alpha 5 at fade 1
    // becomes 3.75, cut to 3, and is not drawn.
    if (r.dimming()) fade *= 0.75f;
    const uint32_t base = color_override ? *color_override : color;
    const float a = std::trunc(float(base >> 24) * fade);
    // Written as a negation so that a NaN fade is refused too. This return leaves blend_state
    // untouched.
    if (!(a > 4.0f)) return false;
    uint32_t c = (uint32_t(a > 255.0f ? 255.0f : a) << 24) | (base & 0x00FFFFFFu);
    // The quad is still submitted, so with a blend_state the colour fades towards zero while the
    // texture streams instead of jumping there.
    if (!is_ready()) c = 0;
    if (blend_state) {
        c = ui_smooth_color(c, *blend_state);
        *blend_state = c;
    }
    uint32_t tw = 0, th = 0, resident = 0;
    if (tex) r.texture_size(tex, &tw, &th, &resident);
    // Without a texture size the rectangle is taken as normalised already.
    const float iw = tw ? 1.0f / float(tw) : 1.0f, ih = th ? 1.0f / float(th) : 1.0f;
    float u0 = tex_rect[0] * iw, v0 = tex_rect[1] * ih, u1 = tex_rect[2] * iw, v1 = tex_rect[3] * ih;
    // Flipping swaps texture coordinates only; the corners stay in place.
    if (flip_tc() & 1u) std::swap(u0, u1);
    if (flip_tc() & 2u) std::swap(v0, v1);
    float rect[4];
    screen_rect(rect);
    // Corners run top-left, top-right, bottom-right, bottom-left, and the texture coordinates
    // below use the same order.
    float px[4] = {rect[0], rect[2], rect[2], rect[0]};
    float py[4] = {rect[1], rect[1], rect[3], rect[3]};
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    if (std::fabs(rotate_speed) >= 1e-7f || std::fabs(rotate) >= 1e-7f) {
        float angle = rotate;
        if (std::fabs(rotate_speed) >= 1e-7f) {
            // The milliseconds of one full turn, 3141 at speed 2. Taking the clock modulo this
            // keeps the float small and precise after long running; the floor of 1 prevents a
            // division by zero. While a speed is set, the fixed angle is ignored.
            uint32_t period = uint32_t(6283.1855f / std::fabs(rotate_speed));
            if (period == 0) period = 1;
            const uint32_t t = (flags & flag_real_clock) ? r.activity_ms() : r.clock_ms();
            angle = float(t % period) * rotate_speed * 0.001f;
        }
        const float f = ui_current_display().pixel_aspect;
        const float cx = (rect[0] + rect[2]) * 0.5f, cy = (rect[1] + rect[3]) * 0.5f;
        const float cs = std::cos(angle), sn = std::sin(angle);
        // Turns about the centre of the pixel rectangle. As y points down, a positive angle is
        // clockwise: at aspect 1 a quarter turn takes a point on the right to one below.
        for (int i = 0; i < 4; ++i) {
            const float dx = px[i] - cx, dy = py[i] - cy;
            px[i] = cx + f * (dx * cs - f * dy * sn);
            py[i] = cy + dx * sn + f * dy * cs;
        }
    }
    if (m) {
        for (int i = 0; i < 4; ++i) {
            const float x = px[i], y = py[i];
            px[i] = x * (*m)[0][0] + y * (*m)[1][0] + (*m)[3][0];
            py[i] = x * (*m)[0][1] + y * (*m)[1][1] + (*m)[3][1];
        }
    }
    const float off = r.pixel_offset();
    const float wv = w >= 0.0f ? w : 1.0f;
    // Asked for only once every corner is known, so no return can fall between begin and end. A
    // refusal here comes after blend_state was updated.
    ui_vertex* out = r.begin_quad(material, technique.empty() ? nullptr : technique.c_str());
    if (!out) return false;
    // (top-left, top-right, bottom-right), (top-left, bottom-right, bottom-left).
    static constexpr uint8_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        const uint8_t k = order[i];
        out[i] = ui_vertex{px[k] - off, py[k] - off, depth ? *depth : float(k), wv, c, us[k], vs[k]};
    }
    r.end_quad();
    return true;
}

void ui_sprite::fit_texture_to_screen() {
    uint32_t tw = 0, th = 0, resident = 0;
    if (tex) ui_renderer_current().texture_size(tex, &tw, &th, &resident);
    const ui_display d = ui_current_display();
    if (!d.width || !d.height) return;
    // Moves x to the true left edge when centred. The window rectangle is taken as display pixels,
    // and the texture as spread over the whole display: texture width 1024 on display width 2048
    // turns x 512, width 256 into texels 256 to 384.
    const float x = wnd_rect[0] - (h_alignment() == 2 ? wnd_rect[2] * 0.5f : 0.0f);
    const float y = wnd_rect[1] - (v_alignment() == 2 ? wnd_rect[3] * 0.5f : 0.0f);
    const float sx = float(tw) / float(d.width), sy = float(th) / float(d.height);
    tex_rect[0] = x * sx, tex_rect[1] = y * sy;
    tex_rect[2] = (x + wnd_rect[2]) * sx, tex_rect[3] = (y + wnd_rect[3]) * sy;
}

// Draws black one unit right and down, then the image in shadow_color over it; the order matters
// since the second pass covers the first. The members are changed only for the two draws and put
// back, so the sprite cannot be const here.
void ui_sprite::draw_with_shadow(float fade, float w, float shadow_factor, uint32_t shadow_color) {
    const uint32_t own = color;
    wnd_rect[0] += 1.0f, wnd_rect[1] += 1.0f;
    color = 0xFF000000u;
    draw(fade * shadow_factor, nullptr, w);
    wnd_rect[0] -= 1.0f, wnd_rect[1] -= 1.0f;
    color = shadow_color;
    draw(fade, nullptr, w);
    color = own;
}

void ui_sprite::set_uv_transform(bool centered) const {
    uint32_t tw = 0, th = 0, resident = 0;
    if (tex) ui_renderer_current().texture_size(tex, &tw, &th, &resident);
    // With half the width or less resident, or no size, nothing is sent and the renderer keeps its
    // present transform. The size test also guards the divisions below.
    if (!(tw / 2 < resident) || !tw || !th) return;
    if (centered) {
        ui_renderer_current().set_uv_transform(vec4f{0.5f, 0.5f, 0.5625246f, 1.0f});
        return;
    }
    // Sends the centre and size as fractions of the texture: texels 64 to 128 of 256 give centre
    // 0.375 and size 0.25.
    const float w = tex_rect[2] - tex_rect[0], h = tex_rect[3] - tex_rect[1];
    ui_renderer_current().set_uv_transform(vec4f{(tex_rect[0] + w * 0.5f) / float(tw),
                                                 (tex_rect[1] + h * 0.5f) / float(th), w / float(tw),
                                                 h / float(th)});
}

bool ui_anim_sprite::load(archive_stream& ar, uint64_t key) {
    bool ok = ui_sprite::load(ar, key);
    ok = io(ar, key, "color_anim", io_tagged(archive_string_kind::ref_coloranim, anim_name)) && ok;
    // The animation pointer is looked up again at each load, and an empty name clears it so that
    // draw uses the plain colour.
    anim = anim_name.empty() ? nullptr : g_color_anims.find(anim_name);
    return ok && !ar.failed();
}

void ui_anim_sprite::save(archive_stream& ar, uint64_t key) const {
    ui_sprite::save(ar, key);
    str_shared name = anim_name;
    io(ar, key, "color_anim", io_tagged(archive_string_kind::ref_coloranim, name));
}

// Hides the base method and is not virtual, so a call through a ui_sprite reference draws without
// the animation.
bool ui_anim_sprite::draw(float fade, float w, const uint32_t* color_override) const {
    uint32_t c = color_override ? *color_override : color;
    // A running animation wins over both the override and the sprite's own colour. Components are
    // clamped to 0 to 1 before scaling, so none can spill into its neighbour's byte; w becomes the
    // alpha.
    if (anim) {
        const vec4f v = anim->evaluate(float(ui_renderer_current().clock_ms()));
        const auto byte = [](float x) { return uint32_t((x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x) * 255.0f); };
        c = byte(v.w) << 24 | byte(v.x) << 16 | byte(v.y) << 8 | byte(v.z);
    }
    return ui_sprite::draw(fade, nullptr, w, &c, nullptr);
}
