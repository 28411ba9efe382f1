/*
 * Holds counted references to render targets and records the passes that fill the occlusion and
 * bloom images. Both init and make_combine_images pull textures from a caller's source and carry
 * on past a failure, which shows only in their result. record_combine_images needs all four
 * images, and a cleared flag with the last effect pointer tells it whether they are still up to
 * date. Teardown walks the arrays backwards.
 */
#include "urender/lighting/post_chain.h"

#include "platform/gpu/gpu.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/lighting/sun_walks.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

#include <cstring>

void target_quad::release() {
    // The test comes before the decrement, so the body sees 2, 1, 0 and the unsigned index never
    // wraps inside it.
    for (uint32_t i = 3; i-- > 0;)
        colour[i].reset();
    depth.reset();
}

post_target_group::~post_target_group() {
    release();
}

void post_target_group::release() {
    last.release();
    for (uint32_t i = 4; i-- > 0;)
        second[i].reset();
    for (uint32_t i = 4; i-- > 0;)
        quads[i].release();
    for (uint32_t i = 4; i-- > 0;)
        first[i].reset();
}

ref_ptr<texture>* post_target_group::handle(uint32_t i) {
    if (i < 4) return &first[i];
    if (i < 20) {
        // Each quad spans four indices. Index 13 gives quad (13 - 4) / 4 = 2, and 13 & 3 = 1
        // selects colour[0]. The mask needs no subtraction because the quads start at a multiple
        // of four.
        target_quad& q = quads[(i - 4) / 4];
        return (i & 3) == 0 ? &q.depth : &q.colour[(i & 3) - 1];
    }
    if (i < 24) return &second[i - 20];
    if (i < handle_count) return i == 24 ? &last.depth : &last.colour[i - 25];
    return nullptr;
}

uint32_t post_target_group::held() const {
    uint32_t n = 0;
    auto count = [&n](const ref_ptr<texture>& h) { n += h ? 1u : 0u; };
    auto count_quad = [&count](const target_quad& q) {
        count(q.depth);
        for (const ref_ptr<texture>& c : q.colour)
            count(c);
    };
    for (uint32_t i = 0; i < 4; ++i) {
        count(first[i]);
        count_quad(quads[i]);
        count(second[i]);
    }
    count_quad(last);
    return n;
}

post_chain::post_chain() = default;

post_chain::~post_chain() {
    for (uint32_t i = bloom_levels; i-- > 0;)
        bloom_[i].reset();
    ssao_.reset();
    release_handles();
    group_.release();
}

bool post_chain::init(post_target_source* source) {
    // The old handles go before the source is asked for new ones, so a second call does not hold
    // both sets at once.
    release_handles();
    bool all = true;
    if (source)
        for (uint32_t i = 0; i < target_count; ++i) {
            handles_[i] = source->post_target(i);
            all = all && handles_[i];
        }
    targets_ = true;
    return all;
}

void post_chain::release_handles() {
    for (uint32_t i = target_count; i-- > 0;)
        handles_[i].reset();
}

texture* post_chain::target(uint32_t i) const {
    return i < target_count ? handles_[i].get() : nullptr;
}

uint32_t post_chain::held_targets() const {
    uint32_t n = 0;
    for (const ref_ptr<texture>& h : handles_)
        n += h ? 1u : 0u;
    return n;
}

namespace {

// Black: nothing added, nothing taken away.
void record_clear(render_cmd_list& list) {
    const float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // One command word, then the four floats copied bit for bit: 4 + 16 bytes make five words.
    uint32_t* w = list.reserve_words(5);
    w[0] = rcmd_word(rcmd_clear_color);
    std::memcpy(w + 1, c, 16);
}

} // namespace

bool post_chain::make_combine_images(post_image_source* source) {
    static const char* const bloom_names[bloom_levels] = {"$blm1", "$blm2", "$blm3"};
    ssao_ = source ? source->post_image("$ssao") : ref_ptr<texture>();
    bool all = bool(ssao_);
    for (uint32_t i = 0; i < bloom_levels; ++i) {
        bloom_[i] = source ? source->post_image(bloom_names[i]) : ref_ptr<texture>();
        all = all && bloom_[i];
    }
    // New images have not been drawn yet. Dropping the flag forces both the bloom clear and the
    // occlusion pass at the next recording, even when the effect is the same.
    bloom_cleared_ = false;
    return all;
}

void post_chain::record_combine_images(render_cmd_list& list, const shader_instance* ssao,
                                       render_resource* colour, render_resource* depth, uint32_t width,
                                       uint32_t height) {
    if (!ssao_ || !bloom_[0] || !bloom_[1] || !bloom_[2]) return;
    // What the stand-ins hold does not change from frame to frame: they are drawn again only when
    // remade or when the occlusion effect changed. A pass over a target of its own each frame would
    // split the frame's scene in two on a tiled rasteriser for nothing.
    if (bloom_cleared_ && ssao_effect_ == ssao) return;
    // When only the effect has changed, the bloom images are still black and just the occlusion is
    // redrawn.
    if (!bloom_cleared_) {
        record_lighting_targets(list, bloom_[0].get(), bloom_[1].get(), bloom_[2].get(), nullptr);
        record_clear(list);
        bloom_cleared_ = true;
    }
    ssao_effect_ = ssao;
    record_lighting_targets(list, ssao_.get(), nullptr, nullptr, nullptr);
    const uint8_t t = ssao ? ssao->technique_by_name("nssao") : shader_instance::no_technique;
    if (t != shader_instance::no_technique) {
        // The image keeps the size it was made at, which the frame's viewport need not have.
        const plat::gpu::texture* image = ssao_->target_view ? ssao_->target_view->tex() : nullptr;
        if (image) list.set_viewport(0, 0, image->desc.width, image->desc.height, 0.0f, 1.0f);
        list.set_effect(ssao, "nssao");
        list.draw_fullscreen_triangle();
    } else {
        record_clear(list);
    }
    // The passes above have replaced the frame's targets and possibly its viewport, so both are
    // put back. The early returns touch neither and need no restore.
    record_lighting_targets(list, colour, nullptr, nullptr, depth);
    list.set_viewport(0, 0, width, height, 0.0f, 1.0f);
}
