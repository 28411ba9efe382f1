// The light part of platform/gpu: the counted object every GPU object is, for headers that only
// pass GPU objects around.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat::gpu {

// Anything with a count: add_ref and release answer the count after the change.
class object {
  public:
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;

  protected:
    ~object() = default;
};

// What an object can carry as private data: each role holds one reference to another object.
enum class companion : uint32_t {
    texture,  // a view's texture
    staging,  // a buffer's CPU-writable copy
    readback, // a render target's CPU-readable copy
    upload,   // a texture's staging texture for partial uploads
    count,
};

// Every object the layer makes: counted, deleted at zero, with companions released with it.
// Release may run on any thread.
class device_child : public object {
  public:
    uint32_t add_ref() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override;
    // Takes a reference on o (null detaches) and drops the one held before.
    void set_companion(companion role, object* o);
    object* get_companion(companion role) const { return companions_[uint32_t(role)]; }
    // Unique for the run (never reused, unlike GL names): what the context's binding shadow compares.
    const uint64_t uid = next_uid();

  protected:
    device_child() = default;
    virtual ~device_child();

  private:
    static uint64_t next_uid();
    std::atomic<uint32_t> refs_{1};
    object* companions_[uint32_t(companion::count)] = {};
};

// An occlusion query or predicate.
class query : public device_child {
  public:
    uint32_t gl_name = 0;
    bool predicate = false;

  protected:
    ~query() override;
};

} // namespace plat::gpu
