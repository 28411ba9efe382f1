/*
 * Gives visuals their shader instances, on a task pool when there is one and otherwise inside the
 * call. bind_shader lists the visual and packs a heap request; run fetches the instance, stores it
 * in the visual, then unlists it and frees the request. The list, guarded by lock_, keeps a visual
 * from being bound twice at once and is what waiters poll. A separate counter of outstanding
 * requests holds back the binder's destruction.
 */
#include "urender/models/shader_binding.h"

#include <new>

#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "platform/os/os_threads.h"
#include "urender/models/visual.h"
#include "urender/shaders/shader_instance.h"

namespace {

// The "normal" pass's technique object, or null when the instance has none.
const void* normal_technique(const shader_instance* s) {
    if (!s) return nullptr;
    const uint8_t i = s->pass_index[1];
    if (i == shader_instance::no_technique || i >= s->techniques.size()) return nullptr;
    return s->techniques[i].technique;
}

bool has_normal_pass(const shader_instance* s) {
    return s && s->pass_index[1] != shader_instance::no_technique;
}

} // namespace

// Owned by run once handed over. It keeps a counted reference to the visual, so the raw pointer in
// bound_ stays valid until run has erased it.
struct shader_binder::request {
    shader_binder* owner = nullptr;
    ref_ptr<visual> target;
    str_shared shader;
    str_shared textures;
    const char* kind = nullptr; // a literal
    str_shared model_name;
};

// Queued requests point back at this binder, so it must outlive them.
shader_binder::~shader_binder() {
    help_tasks_while(pool_, [&] { return pending() != 0; });
}

bool shader_binder::bind_shader(visual* v, const str_shared& shader, const str_shared& textures,
                                const char* kind, const str_shared& model_name) {
    if (!v) return false;
    auto* rq = new (std::nothrow) request();
    if (!rq) return false;
    rq->owner = this;
    rq->target = ref_ptr<visual>(v);
    rq->shader = shader;
    rq->textures = textures;
    rq->kind = kind;
    rq->model_name = model_name.empty() ? str_shared("supestatic") : model_name;
    {
        lock_guard<spin_lock> g(lock_);
        // A binding writes the instance before it leaves the list, so under the lock the instance
        // is read safely once the visual is not listed.
        bool listed = false;
        for (uint32_t i = 0; i < bound_.size() && !listed; ++i)
            listed = bound_[i] == v;
        // A visual already bound or in progress counts as success, and the new shader and texture
        // names are dropped.
        if (listed || v->shader) {
            delete rq;
            return true;
        }
        if (!bound_.push_back(v)) {
            delete rq;
            return false;
        }
    }
    // Counted before the push: a worker could otherwise finish first and take the unsigned count
    // below zero.
    pending_.fetch_add(1, std::memory_order_acq_rel);
    if (pool_)
        pool_->push(task{&shader_binder::bind_visual_shader, rq});
    else
        run(rq);
    return true;
}

void shader_binder::bind_visual_shader(void* arg) {
    auto* rq = static_cast<request*>(arg);
    rq->owner->run(rq);
}

void shader_binder::run(request* rq) {
    const char* model = rq->model_name.c_str();
    shader_instance* s = source_->request(rq->shader.c_str(), rq->textures.c_str(), rq->kind, model);
    if (has_normal_pass(s)) {
        // The first answer's technique object decides; a newer answer only replaces the instance.
        const void* technique = normal_technique(s);
        // A null technique never passes this test, so it uses up all max_retries.
        for (uint32_t i = 0; i < max_retries && !(technique && source_->technique_complete(technique)); ++i) {
            shader_instance* again =
                source_->request(rq->shader.c_str(), rq->textures.c_str(), rq->kind, model);
            if (s) s->release();
            s = again;
        }
    }
    visual* v = rq->target.get();
    // Takes over the reference the source returned. A null result leaves the visual unbound, and a
    // later bind_shader may try again.
    v->shader = ref_ptr<shader_instance>::adopt(s);
    {
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; i < bound_.size(); ++i)
            if (bound_[i] == v) {
                bound_.erase(i);
                break;
            }
    }
    delete rq;
    // Comes last, since the destructor may finish as soon as the count reaches zero.
    pending_.fetch_sub(1, std::memory_order_acq_rel);
}

bool shader_binder::is_pending(const visual* v) {
    lock_guard<spin_lock> g(lock_);
    for (const visual* b : bound_)
        if (b == v) return true;
    return false;
}

void shader_binder::wait_shader_bound(const visual* v) {
    help_tasks_while(
        pool_, [&] { return is_pending(v); }, true);
}

const char* shader_bind_kind(const visual& v, bool level_request) {
    switch (v.type_code()) {
    case visual_static_part:
        return level_request ? "level" : "static";
    case visual_skinned_part:
        // Exactly one bone gives "imodel"; none, or two and more, give "xmodel".
        return static_cast<const skinned_part&>(v).bones.size() == 1 ? "imodel" : "xmodel";
    case visual_soft:
        return "softbody";
    default:
        return nullptr;
    }
}
