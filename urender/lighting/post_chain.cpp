#include "urender/lighting/post_chain.h"

#include "urender/textures/texture.h"

void target_quad::release() {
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
    release_handles();
    group_.release();
}

bool post_chain::init(post_target_source* source) {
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
