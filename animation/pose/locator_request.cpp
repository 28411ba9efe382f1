#include "animation/pose/locator_request.h"

#include <new>

#include "animation/skeleton/skeleton.h"
#include "core/memory/global_heap.h"

namespace {

// Requests nest (a parent brought up to date may run its own): past this depth the lists go to the
// heap, so that worker stacks hold the nesting.
thread_local uint32_t t_request_depth = 0;
constexpr uint32_t stack_depth_limit = 3;

// n entry lists, inline when they fit and the thread is not nested too deep, else one aligned heap
// block; every list starts empty.
class list_array {
  public:
    list_array(uint32_t n, bool heap) : n_(n) {
        if (n_ > locator_request_inline || heap) {
            block_ = mem_alloc_aligned(sizeof(pose_entry_list) * (n_ ? n_ : 1), 16, "locator_request");
            lists_ = static_cast<pose_entry_list*>(block_);
            if (!block_) n_ = 0; // without memory nothing is gathered: the locators take their bind
        } else {
            lists_ = reinterpret_cast<pose_entry_list*>(inline_);
        }
        for (uint32_t i = 0; i < n_; ++i)
            ::new (&lists_[i]) pose_entry_list();
    }
    ~list_array() {
        for (uint32_t i = 0; i < n_; ++i)
            lists_[i].~pose_entry_list();
        mem_free(block_);
    }
    list_array(const list_array&) = delete;
    list_array& operator=(const list_array&) = delete;
    pose_entry_list* data() { return lists_; }
    uint32_t size() const { return n_; }

  private:
    alignas(16) unsigned char inline_[sizeof(pose_entry_list) * locator_request_inline];
    pose_entry_list* lists_ = nullptr;
    void* block_ = nullptr;
    uint32_t n_;
};

struct depth_scope {
    depth_scope() { ++t_request_depth; }
    ~depth_scope() { --t_request_depth; }
    bool deep() const { return t_request_depth > stack_depth_limit; }
};

} // namespace

bool evaluate_locator(const skeleton_instance& inst, pose_entry_source* source, uint16_t locator,
                      matrix& out) {
    const skeleton* s = inst.get_skeleton();
    if (!s || !s->locator_at(locator)) return false;
    const uint32_t index = uint32_t(locator) - s->bone_count();
    uint32_t mask[4] = {};
    if (index < 128) mask[index / 32] = 1u << (index % 32);
    // One locator's two lists: small enough for the stack at any depth.
    pose_entry_list base, additive;
    if (source && source->gather_pose_entries(mask, &locator, 1, &base, &additive) && !base.empty())
        return inst.eval_locator_from_entries(nullptr, 0, locator, base, additive, out);
    base.clear();
    additive.clear();
    return inst.eval_locator_from_entries(nullptr, 0, locator, base, additive, out);
}

void evaluate_mask(const skeleton_instance& inst, pose_entry_source* source, const uint32_t (&mask)[4],
                   const matrix* model, uint32_t count, matrix* out) {
    const skeleton* s = inst.get_skeleton();
    if (!s || !out) return;
    // The mask names at most 128 locators: the four words and no further.
    const uint32_t limit = s->locator_count() < 128 ? s->locator_count() : 128;
    uint32_t n = 0;
    for (uint32_t i = 0; i < limit; ++i)
        n += (mask[i / 32] >> (i % 32)) & 1u;
    if (n == 0) return;
    depth_scope depth;
    u_small_vector<uint16_t, locator_request_inline> ids;
    ids.reserve(n);
    for (uint32_t i = 0; i < limit; ++i)
        if ((mask[i / 32] >> (i % 32)) & 1u) ids.push_back(uint16_t(s->bone_count() + i));
    list_array base(ids.size(), depth.deep()), additive(ids.size(), depth.deep());
    const bool gathered = base.size() == ids.size() && additive.size() == ids.size();
    // The gathering's answer is not consulted: a locator without base entries keeps its bind.
    if (source && gathered)
        source->gather_pose_entries(mask, ids.data(), ids.size(), base.data(), additive.data());
    for (uint32_t k = 0; k < ids.size(); ++k) {
        pose_entry_list none, empty;
        pose_entry_list& b = gathered ? base.data()[k] : none;
        pose_entry_list& a = gathered ? additive.data()[k] : empty;
        inst.eval_locator_from_entries(model, count, ids[k], b, a, out[ids[k] - s->bone_count()]);
    }
}
