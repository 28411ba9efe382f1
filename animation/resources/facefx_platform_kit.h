// facefx_platform_kit: the FaceFX kit of this platform (platform/face) behind the resource manager's
// facefx_kit. The kit starts on the first actor load with an allocation policy over the global heap
// and shuts down with the resource manager; actors made before stay valid until destroyed. The
// kit's memory comes from the kit's block pools (facefx_pools), which go with this object.
//
// Threads: the platform kit takes its one lock around every call, so actors load on any thread.
#pragma once

#include "animation/resources/facefx_actor.h"
#include "animation/resources/facefx_pools.h"
#include "platform/face/face_kit.h"

class facefx_platform_kit final : public facefx_kit {
  public:
    // The one the engine installs in the process's resource manager.
    static facefx_platform_kit& process();

    void* create_actor(const uint8_t* data, uint32_t size) override;
    uint32_t bone_count(void* actor) override;
    const char* bone_name(void* actor, uint32_t bone) override;
    bool bone_reference(void* actor, uint32_t bone, float rotation_wxyz[4], float position[3]) override;
    void set_bone_index(void* actor, uint32_t bone, uint32_t skeleton_bone) override;
    void destroy_actor(void* actor) override;
    void shutdown() override;
    void* create_instance(void* actor) override;
    void destroy_instance(void* instance) override;
    int32_t find_group(void* actor, const char* name) override;
    int32_t find_animation(void* actor, int32_t group, const char* name, float* start_time) override;
    uint32_t play(void* instance, const char* animation, const char* group) override;
    void stop(void* instance, uint32_t id, float time) override;
    bool is_active(void* instance, uint32_t id) override;
    float time_offset(void* instance, uint32_t id) override;
    void tick(void* instance, float time, bone_state* out, uint32_t count) override;
    bool idle(void* instance) override;

    // The platform kit itself, for the facial controllers' instances.
    plat::face::kit& kit() { return kit_; }

    facefx_pools& pools() { return pools_; }

  private:
    facefx_pools pools_; // outlives the kit's objects
    plat::face::kit kit_;
};
