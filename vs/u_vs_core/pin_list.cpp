/*
 * Keeps pointer lists that start in room inside the object and move to the heap when they outgrow
 * it, and runs script signals over them. Regrowth and reset hand storage back through one release,
 * which tells heap from inline room by the capacity, so capacity and entries pointer have to
 * change together. Nested signals share a per-thread depth that bounds their recursion. Small
 * helpers pick non-repeating indices and compute angles.
 */
#include "vs/u_vs_core/pin_list.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/containers/element_alloc.h"
#include "core/log/log.h"

// From two inline entries the capacity goes 2, 3, 4, 6, 9. At 50000 the step would give 75000,
// past the limit, so just 50001 is taken.
bool ptr_list_base::grow(uint32_t need) {
    if (need > max_entries) return false;
    uint32_t want = capacity_ + capacity_ / 2;
    if (want < need) want = need;
    if (want > max_entries) want = need;
    void** room = nullptr;
    if (want <= inline_count_) {
        room = inline_room();
    } else {
        room = static_cast<void**>(container_alloc(want * sizeof(void*), 0));
        if (!room && want != need) {
            want = need;
            room = static_cast<void**>(container_alloc(want * sizeof(void*), 0));
        }
        if (!room) return false;
    }
    if (room != entries_) {
        if (count_) std::memmove(room, entries_, count_ * sizeof(void*));
        // Needs the old capacity and entries pointer, so both are replaced after it.
        release();
        entries_ = room;
    }
    capacity_ = uint16_t(want < inline_count_ ? inline_count_ : want);
    return true;
}

void ptr_list_base::release() {
    if (on_heap()) container_free(entries_);
}

bool ptr_list_base::push_grow(void* entry) {
    if (!grow(uint32_t(count_) + 1)) return false;
    entries_[count_++] = entry;
    return true;
}

void ptr_list_base::reset() {
    release();
    entries_ = inline_room();
    capacity_ = inline_count_;
    count_ = 0;
}

bool ptr_list_base::reserve_exact(uint32_t n) {
    if (capacity_ >= n) return true;
    reset();
    if (n > max_entries) return false;
    void** room = static_cast<void**>(container_alloc(n * sizeof(void*), 0));
    if (!room) return false;
    entries_ = room;
    capacity_ = uint16_t(n);
    return true;
}

bool ptr_list_base::assign(void* const* first, void* const* last) {
    if (first == entries_) return true;
    count_ = 0;
    if (first == last) return true;
    const uint32_t n = uint32_t(last - first);
    if (!reserve_exact(n)) return false;
    std::memcpy(entries_, first, n * sizeof(void*));
    count_ = uint16_t(n);
    return true;
}

// Going backwards, the entry moved into a hole has already been checked. Removing A from A, B, A
// leaves B and returns 2.
uint32_t ptr_list_base::remove_value_swap(const void* value) {
    uint32_t removed = 0;
    for (uint32_t i = count_; i-- > 0;) {
        if (entries_[i] != value) continue;
        entries_[i] = entries_[count_ - 1];
        --count_;
        ++removed;
    }
    return removed;
}

// The outermost signal holds depth 1, so nested ones run at 2 to 256 and the next cuts the chain.
// The cut mark is itself above the limit, so later signals drop here without logging again.
void pin_output::signal_nested() {
    const uint32_t depth = depth_;
    if (depth >= max_signal_depth) {
        if (depth != chain_cut) cut_chain();
        return;
    }
    const uint32_t inside = depth + 1;
    depth_ = inside;
    for (uint32_t i = 0; i < size(); ++i) {
        entry(i)->invoke();
        // Every signal nested in the call has put the depth back, unless the chain was cut; then it
        // stays cut until the outermost signal returns.
        if (depth_ != inside) return;
    }
    depth_ = depth;
}

void pin_output::cut_chain() {
    depth_ = chain_cut;
    log_printf("! script: signals nested deeper than %u, the chain is cut (a loop of links?)",
               max_signal_depth);
}

bool counted_pin_list::reserve_exact(uint32_t n) {
    if (n > ptr_list_base::max_entries || n < count_) return false;
    if (n == capacity_) return true;
    counted_pin* room = n ? static_cast<counted_pin*>(container_alloc(n * sizeof(counted_pin), 0)) : nullptr;
    if (n && !room) return false;
    for (uint32_t i = 0; i < count_; ++i) {
        new (room + i) counted_pin(items_[i]);
        items_[i].~counted_pin();
    }
    container_free(items_);
    items_ = room;
    capacity_ = uint16_t(n);
    return true;
}

bool counted_pin_list::resize(uint32_t n) {
    if (n > ptr_list_base::max_entries) return false;
    if (n > capacity_ && !reserve_exact(n)) return false;
    while (count_ > n)
        items_[--count_].~counted_pin();
    while (count_ < n)
        new (items_ + count_++) counted_pin();
    return true;
}

void counted_pin_list::release() {
    while (count_ > 0)
        items_[--count_].~counted_pin();
    container_free(items_);
    items_ = nullptr;
    capacity_ = 0;
}

// With n 3, mask 011 and start 1, bit 2 is chosen; the mask is now full and restarts as 100, so
// the next call cannot repeat 2.
uint32_t pick_fresh_index(uint32_t& mask, uint32_t start, uint32_t n) {
    if (n < 1) n = 1;
    if (n > 31) n = 31;
    const uint32_t all = (1u << n) - 1;
    // A full mask would keep the search below from ever ending.
    if ((mask & all) == all) mask &= ~all;
    uint32_t i = start % n;
    while (mask & (1u << i))
        i = i + 1 == n ? 0 : i + 1;
    mask |= 1u << i;
    if ((mask & all) == all) mask = (mask & ~all) | (1u << i);
    return i;
}

float angle_diff(float a, float b) {
    constexpr float pi = 3.1415927f, two_pi = 6.2831855f;
    float d = a - b;
    // The result runs from -pi up to, not including, pi: 3 minus -3 is 6, which becomes about
    // -0.28.
    if (d - pi >= 0.0f) d -= two_pi;
    if (d + pi < 0.0f) d += two_pi;
    return d;
}

float yaw_of_direction(float x, float, float z) {
    if (x == 0.0f && z == 0.0f) return 0.0f;
    return std::atan2(x, z);
}
