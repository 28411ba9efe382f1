// Shader instances for model surfaces are requested in the background: a load queues one binding
// per part and goes on, task-pool workers (or any thread that runs queued tasks) make the instance,
// and whoever reads a part's instance first waits for its binding.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class shader_instance;
class taskpool;
class visual;

// Where the instances come from: the material shader request and the test of a technique object.
class shader_bind_source {
  public:
    virtual ~shader_bind_source() = default;
    // A new reference, or null.
    virtual shader_instance* request(const char* shader, const char* textures, const char* kind,
                                     const char* model_name) = 0;
    // The technique object (of a shader instance's technique table) can be drawn with.
    virtual bool technique_complete(const void* technique) const = 0;
};

class shader_binder {
  public:
    // Requests after the first while the "normal" technique is not complete yet.
    static constexpr uint32_t max_retries = 16;

    // Without a pool a binding runs at once on the thread that queues it.
    shader_binder(taskpool* pool, shader_bind_source* source) : pool_(pool), source_(source) {}
    // Waits for every binding still queued.
    ~shader_binder();
    shader_binder(const shader_binder&) = delete;
    shader_binder& operator=(const shader_binder&) = delete;

    // Queues the binding; the visual is held until it has run. A visual with a binding queued or
    // an instance already gets no second one (true: it is bound or being bound). False (nothing
    // queued) without memory for the request.
    bool bind_shader(visual* v, const str_shared& shader, const str_shared& textures, const char* kind,
                     const str_shared& model_name);
    // Returns once no binding of the visual is queued or running, running tasks meanwhile.
    void wait_shader_bound(const visual* v);
    // Bindings queued and not yet complete.
    uint32_t pending() const { return pending_.load(std::memory_order_acquire); }

  private:
    struct request;
    static void bind_visual_shader(void* arg);
    void run(request* rq);
    bool is_pending(const visual* v);

    taskpool* pool_;
    shader_bind_source* source_;
    std::atomic<uint32_t> pending_{0};
    spin_lock lock_;
    u_vector<const visual*> bound_; // visuals with a binding queued, once per binding
};

// The kind text a part's binding is made with: "level" or "static" for static parts (by the load's
// level flag), "imodel" for a skinned part of one bone, "xmodel" for more, "softbody"; else null.
const char* shader_bind_kind(const visual& v, bool level_request);
