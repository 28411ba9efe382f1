/*
 * Computes the lamp's shader constants, points a texture alias at the lamp's picture when the lamp
 * changes, and turns fading portals into coloured triangles. The portal functions fit together as
 * sort, count, fill; the last two share one filter, so they agree on which entries are drawn. Only
 * the texture binding keeps state, a counted reference to the last light.
 */
#include "urender/lighting/post_lighting.h"

#include <cmath>

#include "core/math/matrix_inverse.h"

#include "urender/lighting/local_lights.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/render_context.h"
#include "urender/scene/sectors.h"
#include "urender/textures/texture.h"

bool player_light_constants(const player_light_inputs& in, player_light_values& out) {
    const float reach = in.latt_factor * in.range;
    // Written as a negated comparison so that NaN fails it too; an infinite reach is refused as
    // well.
    if (!(reach > 0.0f) || !std::isfinite(reach)) return false;
    const vec3f p = transform_point(in.position, in.view);
    out.position = {p.x, p.y, p.z, 1.0f / (reach * reach)};
    out.colour = {0.0f, 0.0f, 0.0f, 0.0f};
    if (in.flags & light_flag_enabled) {
        const float k = in.importance * in.lshadowed;
        vec4f c = {in.colour.x * k, in.colour.y * k, in.colour.z * k, in.colour.w * k};
        // Below quality 3 the factor follows the mean of the already scaled channels: (0.6, 0.3,
        // 0.3) with specular 1 gives 0.4.
        float s = in.quality >= 3 ? in.specular : (c.x + c.y + c.z) * in.specular / 3.0f;
        if (in.flags & light_flag_specular_alpha) s *= c.w;
        // The scaled alpha has to be read before this overwrites it. Desaturation keeps alpha, so
        // the factor passes through unchanged.
        c.w = s;
        out.colour = adjust_light_color(c, in.desaturate);
    }
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, in.view);
    out.shadow = matrix_mul(inverse_view, in.shadow);
    return true;
}

bool player_light_texture::bind(light_instance& l, player_light_textures& t) {
    // A repeated light returns before any lookup. After forget, the same light is bound anew.
    if (&l == last_) return false;
    bool bound = false;
    if (!l.params.texture.empty()) {
        texture* alias = t.player_light_alias();
        texture* picture = t.projected(l.params.texture.c_str());
        if (alias && picture && alias != picture) {
            alias->redirect(picture);
            bound = true;
            ++binds_;
        }
    }
    forget();
    if (l.add_ref())
        last_ = &l;
    else
        l.release();
    return bound;
}

void player_light_texture::forget() {
    if (last_) last_->release();
    last_ = nullptr;
}

uint32_t portal_fade_colour(const vec3f& ambient, float d, float s, float e) {
    auto channel = [](float c) {
        // Rounds to nearest: 1.5 / 3 * 255 + 0.5 gives 128. NaN and out-of-range values are
        // clamped while still floats, since converting them to an unsigned integer would be
        // undefined.
        const float v = std::floor(c / 3.0f * 255.0f + 0.5f);
        return uint32_t(v < 0.0f || !(v == v) ? 0.0f : (v > 255.0f ? 255.0f : v));
    };
    // Equal limits would divide by zero, so they make a hard step instead. Otherwise s = 1, e = 0,
    // d = 0.25 gives floor(255.5 * 0.75) = 191.
    float a;
    if (s == e)
        a = d <= e ? 255.0f : 0.0f;
    else
        a = std::floor(255.5f * (1.0f - (d - e) / (s - e)));
    const uint32_t alpha = uint32_t(a < 0.0f || !(a == a) ? 0.0f : (a > 255.0f ? 255.0f : a));
    return alpha << 24 | channel(ambient.x) << 16 | channel(ambient.y) << 8 | channel(ambient.z);
}

void portal_fade_sort(portal_query_entry* entries, uint32_t count) {
    // Finds the largest starting gap below the count: 20 entries start at 13, then integer
    // division by 3 gives 4, 1 and finally 0, which ends the loop. With fewer than two entries
    // nothing moves.
    uint32_t gap = 1;
    while (gap * 3 + 1 < count)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < count; ++i) {
            const portal_query_entry e = entries[i];
            uint32_t j = i;
            for (; j >= gap && entries[j - gap].factor < e.factor; j -= gap)
                entries[j] = entries[j - gap];
            entries[j] = e;
        }
}

namespace {

const portal* fade_portal(const portal_query_entry& e, const portal* portals, uint32_t portal_count) {
    // The upper corner limit keeps reads inside the vertex array; the lower one keeps the unsigned
    // corner count minus 2 from wrapping.
    if (!portals || e.portal >= portal_count) return nullptr;
    const portal& p = portals[e.portal];
    return p.vertex_count >= 3 && p.vertex_count <= portal::max_vertices ? &p : nullptr;
}

} // namespace

uint32_t portal_fade_vertex_count(const portal_query_entry* entries, uint32_t count, const portal* portals,
                                  uint32_t portal_count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (const portal* p = fade_portal(entries[i], portals, portal_count))
            n += 3u * (p->vertex_count - 2u);
    return n;
}

uint32_t portal_fade_triangles(const portal_query_entry* entries, uint32_t count, const portal* portals,
                               uint32_t portal_count, const vec3f& ambient, float s, float e,
                               portal_fade_vertex* out, uint32_t capacity) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const portal* p = fade_portal(entries[i], portals, portal_count);
        if (!p) continue;
        // The stored factor is scaled from 0..65535 to 0..1, so s and e must be on that scale.
        const uint32_t colour = portal_fade_colour(ambient, float(entries[i].factor) / 65535.0f, s, e);
        auto put = [&](uint32_t k) {
            const vec4f& v = p->vertices[k];
            out[n++] = {v.x, v.y, v.z, colour};
        };
        // Five corners give (0, 1, 2), (0, 2, 3), (0, 3, 4). Room is checked per triangle: a
        // capacity of 8 stops after 6 vertices.
        for (uint32_t k = 1; k + 1 < p->vertex_count; ++k) {
            if (n + 3 > capacity) return n;
            put(0);
            put(k);
            put(k + 1);
        }
    }
    return n;
}
