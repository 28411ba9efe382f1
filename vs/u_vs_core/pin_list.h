// Pin-shaped pointer lists: the output pins of script blocks and the small pointer lists blocks keep.
//
// A list keeps N entries inline, an entries pointer (at the inline room while the capacity is N or
// less), a u16 capacity and a u16 count, so a block with one or two links per output takes no heap
// memory. Growth takes capacity + capacity / 2, at least the count needed, at most 65535 (a need
// above that fails and leaves the list as it was); when that allocation fails the exact need is
// tried once more. Heap storage comes from the global heap and goes back on reset and destruction.
//
// Entries are plain pointers and may repeat: two links between one output and one input are two
// entries, and the input fires twice per signal. Lists are not thread-safe; a block's lists belong
// to the thread that runs the game update.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"

class ptr_list_base {
  public:
    static constexpr uint32_t max_entries = 0xFFFF;
    // The entries pointer may address the list itself: lists are never relocated bytewise.
    using pinned_tag = void;

    uint32_t size() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    void* const* begin() const { return entries_; }
    void* const* end() const { return entries_ + count_; }
    void* at(uint32_t i) const { return entries_[i]; }
    bool on_heap() const { return capacity_ > inline_count_; }

    // Appends one entry, growing when full. False (the list unchanged) when it cannot grow.
    bool push(void* entry) {
        if (count_ < capacity_) {
            entries_[count_++] = entry;
            return true;
        }
        return push_grow(entry);
    }
    // Count 0, heap storage given back, the inline room with its full capacity.
    void reset();
    // When the capacity is below n: the entries are dropped (count 0) and exactly n entries of room
    // are taken (the inline room when n fits it). False when that room cannot be had (the list is
    // then reset) or n passes 65535.
    bool reserve_exact(uint32_t n);
    // The list becomes a copy of [first, last), taking exactly the room the range needs; a range that
    // is the list's own storage changes nothing. False (the list empty) when the room cannot be had.
    bool assign(void* const* first, void* const* last);
    // Removes every entry equal to value, scanning from the last: each is replaced by the current
    // last entry. Order is not kept. The number removed.
    uint32_t remove_value_swap(const void* value);

  protected:
    ptr_list_base(void** inline_room, uint16_t inline_count)
        : entries_(inline_room), capacity_(inline_count), count_(0), inline_count_(inline_count) {}
    ~ptr_list_base() { release(); }
    ptr_list_base(const ptr_list_base&) = delete;
    ptr_list_base& operator=(const ptr_list_base&) = delete;

    void** inline_room() const {
        return reinterpret_cast<void**>(reinterpret_cast<uintptr_t>(this) + sizeof(ptr_list_base));
    }

  private:
    bool push_grow(void* entry);
    // Moves the entries into room for at least need (grown as above). False when none can be had.
    bool grow(uint32_t need);
    void release();

    void** entries_;
    uint16_t capacity_;
    uint16_t count_;
    uint16_t inline_count_;
};

// A pointer list with N entries of inline room placed right after the list's fields.
template <uint16_t N> class ptr_vector : public ptr_list_base {
  public:
    static_assert(N >= 1);
    ptr_vector() : ptr_list_base(room_, N) {}
    ptr_vector(const ptr_vector& o) : ptr_list_base(room_, N) { assign(o.begin(), o.end()); }
    ptr_vector& operator=(const ptr_vector& o) {
        assign(o.begin(), o.end());
        return *this;
    }

  private:
    void* room_[N];
};
static_assert(sizeof(ptr_vector<2>) == sizeof(ptr_list_base) + 2 * sizeof(void*));

// An output pin: a list of input delegates of other blocks.
class pin_output : public ptr_vector<2> {
  public:
    delegate* entry(uint32_t i) const { return static_cast<delegate*>(at(i)); }
    // Signals nested deeper than this (links that loop back) cut the chain.
    static constexpr uint32_t max_signal_depth = 256;
    // Calls every entry in order as function(object). The count is read again before each call, so
    // entries appended during the signal are called too. A signal nested past max_signal_depth
    // drops, and so does every other until the outermost signal returns (logged once).
    // Inline: firing a link is the scripts' commonest step.
    void signal() {
        if (__builtin_expect(depth_ != 0, 0)) {
            signal_nested();
            return;
        }
        // The outermost signal: it stores constants only, a single link runs straight through and
        // more take two a round (the processor takes only so many jumps a cycle). A nested signal
        // takes the call out of line.
        depth_ = 1;
        for (uint32_t i = 0; i < size(); i += 2) {
            entry(i)->invoke();
            if (__builtin_expect(i + 1 >= size(), 1) || __builtin_expect(depth_ != 1, 0)) break;
            entry(i + 1)->invoke();
            if (__builtin_expect(i + 2 >= size(), 1) || __builtin_expect(depth_ != 1, 0)) break;
        }
        depth_ = 0;
    }
    // The registered signal call: the delegate object is the pin.
    static void signal_of(void* pin) { static_cast<pin_output*>(pin)->signal(); }

  private:
    // Logic blocks pass signals on inside the call, so a script whose links loop back would recurse
    // until the stack runs out. Past the nesting limit the whole chain is cut: every signal drops
    // until the outermost one returns, which also stops a loop that fans out from going round
    // exponentially often. Signals run on the game thread; the depth is per thread all the same.
    // One word holds both: the depth, or chain_cut while the chain is cut. Each signal keeps its own
    // depth and stores it back on leaving.
    static constexpr uint32_t chain_cut = 0xFFFFFFFFu;
    static inline thread_local uint32_t depth_ __attribute__((tls_model("initial-exec"))) = 0;
    // A signal from inside another's call: it counts one more level, or drops when the chain is cut
    // or cut by it.
    void signal_nested();
    // Marks the chain cut and says so.
    static void cut_chain();
};

// A pin with a counter value and a flag, the element of counter and timer blocks' pin lists.
struct counted_pin {
    pin_output pin;
    int32_t value = 0;
    uint8_t flag = 0;
    counted_pin() = default;
    // An empty pin taking exactly the source's entries, then the value and the flag.
    counted_pin(const counted_pin& o) : value(o.value), flag(o.flag) {
        pin.assign(o.pin.begin(), o.pin.end());
    }
    counted_pin& operator=(const counted_pin&) = delete;
};

// A list of counted pins on the global heap, at most 65535. Elements are built in place and copied
// on regrowth (their pins may point into themselves), so a list is never copied bytewise.
class counted_pin_list {
  public:
    using pinned_tag = void;
    counted_pin_list() = default;
    ~counted_pin_list() { release(); }
    counted_pin_list(const counted_pin_list&) = delete;
    counted_pin_list& operator=(const counted_pin_list&) = delete;

    uint32_t size() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    counted_pin& operator[](uint32_t i) { return items_[i]; }
    const counted_pin& operator[](uint32_t i) const { return items_[i]; }
    // Surplus elements are destroyed (their pins reset), new ones built empty. False (unchanged)
    // when the room cannot be had or n passes 65535.
    bool resize(uint32_t n);
    // Exactly n elements of room (at least the count), the elements copied across. False
    // (unchanged) when it cannot be had.
    bool reserve_exact(uint32_t n);

  private:
    void release();
    counted_pin* items_ = nullptr;
    uint16_t capacity_ = 0;
    uint16_t count_ = 0;
};

// The no-repeat choice of the random blocks. mask bit i is set when choice i was taken since the
// last restart; n is 1 to 31. When all low n bits are set they are cleared first; from start the
// first clear bit is searched (wrapping from n - 1 to 0) and set; when now all are set the mask
// restarts with only the chosen bit among the low n. The chosen index.
uint32_t pick_fresh_index(uint32_t& mask, uint32_t start, uint32_t n);

// a - b brought into one turn by one correction each way (inputs within one turn of each other).
float angle_diff(float a, float b);
// atan2 of x over z; 0 when both are 0.
float yaw_of_direction(float x, float y, float z);
