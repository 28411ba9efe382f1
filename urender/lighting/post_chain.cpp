#include "urender/lighting/post_chain.h"

#include "urender/textures/texture.h"

post_chain::post_chain() = default;

post_chain::~post_chain() {
    release_handles();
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
