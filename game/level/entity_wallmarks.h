// The entities as the wall marks see them: a mark's target answers through its entity (its
// aligned-mark query, its world matrix, its own reference, its model and its sphere), and a bone
// mark finds its entity again through the reference it kept, while the entity lives.
#pragma once

#include "urender/scene/wallmarks.h"

class uobject;

class entity_wallmark_target final : public wallmark_target {
  public:
    explicit entity_wallmark_target(uobject& e) : entity(e) {}
    uint32_t wallmark_query(uint16_t frame, const vec4f& point, const vec4f& normal) override;
    matrix render_transform() override;
    weak_ref wallmark_link() override;
    render_model* wallmark_model() override;
    vec4f wallmark_sphere() override;

    uobject& entity;
};

class entity_wallmark_objects final : public wallmark_objects {
  public:
    bool with_target(const weak_ref& link, void (*fn)(void* context, wallmark_target& t),
                     void* context) override;
};
