// texture: the renderer's handle for one named texture. Materials, the HUD and effects hold counted
// references; the device binds its shader view (and the target view of a render target). The
// object stays while the pixels behind it change: a streamed texture moves between pool slots, an
// animated one shows one frame at a time, a render target is rebuilt after a resize.
//
// Every use touches the texture with a priority. The first touch starts the load; later touches
// either raise a decaying priority (the streamer's wish) or, for animated textures, pick the frame
// of the clock and show it. Names beginning with '$' are bound by name and never read.
//
// Threads: touches come from any recording thread; the priority touch writes two words without a
// lock (the last writer wins), the animated touch and redirect hold the object's spin lock. Load,
// unload and the target operations run under the manager's "shading" lock or on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "platform/gpu/gpu_types.h"

namespace plat::gpu {
class view;
}
struct texture_metadata;
struct texture_slot;
class textures;

class texture : public render_resource {
  public:
    enum : uint32_t {
        flag_load_started = 1u << 0,
        flag_not_from_file = 1u << 1,
        flag_surface_vectors = 1u << 2, // carries companion parameters (a bump or detail texture)
        flag_cycled = 1u << 3,          // the animation runs forth and back
        flag_whole_file = 1u << 4,      // a whole-file load is in flight
        flag_no_metadata = 1u << 31,
    };
    static constexpr uint32_t period_shift = 5, period_mask = 0x7Fu << 5;
    static constexpr uint32_t file_kb_shift = 12, file_kb_mask = 0x3FFFu << 12;
    static constexpr uint32_t depth_word_shift = 26, depth_word_mask = 0x1Fu << 26;

    // A bare object the device fills (tests, device-owned targets): no manager, no metadata.
    texture();
    // The manager's object of a name: binds its metadata.
    texture(textures* owner, const char* name);
    ~texture() override;

    // Objects come from blocks of 512 slots shared by every thread: the streamer and the mesh
    // loader make and drop them without the global heap, and a last release that destroys one
    // (texture_object recycle) hands its slot back to the free list. Blocks stay until the process
    // ends. A derived class of another size takes the heap. Null without memory.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p, size_t size) noexcept;
    struct pool_figures {
        uint32_t blocks = 0;    // blocks taken so far
        uint32_t free = 0;      // slots on the free list
        uint32_t per_block = 0; // slots a block holds
    };
    static pool_figures pool_info();

    // Run by the manager once the object is listed (outside its lock): an animation loads at once.
    void created();

    const str_shared& name() const { return name_; }
    const char* metadata_name() const;
    // Width and height from the metadata; resident = the slot's size, else the width once it has a
    // device texture, else 0.
    void dimensions(uint32_t* width, uint32_t* height, uint32_t* resident) const;
    // Shows the other texture from now on (a refused texture shows "invalid" this way).
    void redirect(texture* other);
    uint32_t average_color() const;
    // Called with the priority of every use; the first starts the load.
    virtual void touch(float priority);
    // Asks for the texture ahead of its use: a fraction of 1 streams it in whole (the priority the
    // manager gives a whole texture before a run).
    void prefetch(float fraction);
    static constexpr float prefetch_priority = 100.0f;

    void load();
    void unload();
    // Unloads unless the object is bound by name, not loaded, a render target or a placeholder.
    void evict();
    // A device texture of that format and size; replaces the one held.
    bool create_with_desc(uint32_t format, uint32_t width, uint32_t height, int32_t depth, const void* data);
    // A render target; height 1 makes the width a code of the render size (see the table in the
    // source). Nothing when it already has a target view.
    bool create_target(uint32_t format, uint32_t width, uint32_t height, uint32_t third);
    void drop_target();
    void recreate_target();

    // The frame an animation of n frames shows at clock t (ms) with the given period.
    static uint32_t frame_index(uint32_t t, uint32_t period, uint32_t n, bool forth_and_back);
    // Half an ".ani" frame period from its rate: 1000 / rate ms, at most 63, even; rates outside
    // 1..500 are taken as their bound.
    static uint32_t half_period(int32_t rate);

    // Each takes a reference on v (null clears) and drops the one held before.
    void set_shader_view(plat::gpu::view* v);
    void set_target_view(plat::gpu::view* v);

    uint32_t period_ms() const { return ((flags & period_mask) >> period_shift) * 2; }
    uint32_t frame_count() const { return frames_.size(); }
    texture* frame(uint32_t i) const { return i < frames_.size() ? frames_[i].get() : nullptr; }
    const ref_ptr<texture_metadata>& metadata() const { return metadata_; }
    uint32_t target_serial() const { return target_serial_; }
    textures* owner() const { return owner_; }

    // Companion parameters, as the binding sets copy them: detail u scale, detail v scale, bump
    // scale, detail intensity; three further factors, displacement height.
    float detail_u_scale() const { return vectors[0].x; }
    float detail_v_scale() const { return vectors[0].y; }
    float bump_scale() const { return vectors[0].z; }
    float detail_intensity() const { return vectors[0].w; }
    float displacement_height() const { return vectors[1].w; }

    plat::gpu::view* shader_view = nullptr;
    plat::gpu::view* target_view = nullptr;
    texture_slot* slot = nullptr; // the pool slot it occupies (streamed textures)
    uint32_t flags = 0;
    vec4f vectors[2] = {{8.0f, 8.0f, 0.1f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    float priority = 0.0f; // decays with the time since the last use
    uint32_t last_use = 0; // ms of the engine clock

  private:
    enum class touch_kind : uint8_t { first, priority, animated };
    void bind_metadata();
    void load_animation();
    void touch_priority(float p);
    void touch_animated(float p);
    void show(texture* frame);

    textures* owner_ = nullptr;
    ref_ptr<texture_metadata> metadata_;
    str_shared name_;
    u_vector<ref_ptr<texture>> frames_;
    uint32_t target_serial_ = 0;
    touch_kind touch_ = touch_kind::first;
    spin_lock lock_;
};
