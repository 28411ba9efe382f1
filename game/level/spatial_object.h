// spatial_object: the base of every entity as the level sees it: a counted object (its weak link
// makes every weak reference to it read empty once it dies) with its proxy in the spatial database
// (whose flags are the spatial flags, under their lock, whose sector is the cached render sector
// and whose centre and radius are the bounding sphere), the render
// flags and auxiliary render value, the owner-thread word over the world matrix, the update-list
// bytes and the model.
//
// Threads: the spatial flags and the sector id change only under the flags lock; the world matrix
// is read and written under the owner-thread word (re-entrant for the thread that holds it). The
// proxy's removals and moves are queued, so any thread may report them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"
#include "physics/world/queries/spatial_db.h"
#include "urender/models/render_model.h"
#include "urender/scene/visibility_record.h"

// The spatial-node interface: what the spatial database and the level ask of a registered object.
class spatial_node_owner {
  public:
    // Inserts the node (or refreshes it when inserted), recomputing the bounds first.
    virtual void insert() = 0;
    // Removes the node when it is inserted.
    virtual void remove(bool level_running) = 0;
    // The bounds changed.
    virtual void move() = 0;

  protected:
    ~spatial_node_owner() = default;
};

class spatial_object : public ref_counted, public spatial_node_owner, public spatial_proxy {
  public:
    // Render flag bits set by construction: 0-7, 24, 25, 47 and 48.
    static constexpr uint64_t render_flags_initial =
        0xFFull | (1ull << 24) | (1ull << 25) | (1ull << 47) | (1ull << 48);
    // Render flag bit: an attached object keeps its own dao values instead of its parent's. Not
    // bit 27, which the renderer reads as the blink: a blinked child would stop following.
    static constexpr uint64_t render_keep_own_dao = 1ull << 50;

    spatial_object();
    ~spatial_object() override;
    spatial_object(const spatial_object&) = delete;
    spatial_object& operator=(const spatial_object&) = delete;

    // The proxy's own operations: into the tree, a removal (delayed one flush while the level
    // runs), a move when the sphere left its loose cell.
    void insert() override;
    void remove(bool level_running) override;
    using spatial_proxy::remove; // the spatial database's delayed removal
    void move() override;
    bool in_spatial_db() const { return node != nullptr; }
    // A query hands the object out past its read lock only with a counted reference; an object
    // nobody counts yet (count 0) is handed out as it is.
    int32_t query_hold() override;
    void query_drop() override;

    // The spatial flags under the flags lock.
    uint16_t spatial_flags() const { return flags.load(std::memory_order_relaxed); }
    void set_spatial_flags(uint16_t set, uint16_t clear);
    // Replaces the bits inside mask with those of value.
    void assign_spatial_flags(uint16_t mask, uint16_t value);
    uint16_t sector_id() const { return sector; }
    void set_sector_id(uint16_t id);
    spin_lock& flags_lock() { return flags_lock_; }
    // NPCs' look requests of this object: the watched flag (0x200) holds while any is open.
    void watch_begin();
    void watch_end();
    uint16_t watchers() const { return watch_count_; }

    // The world matrix: rows x, y, z axis (each scaled by the scale) and position.
    matrix world;
    visibility_record* visibility = nullptr; // owned, made by the render front end
    // The render proxy's record: made through the render front end and kept (none without a
    // renderer; a second call keeps the first), and released with its pointer cleared.
    void create_visibility_record();
    void release_visibility_record();
    // The render flag word. The renderer's ambient tasks change its ambient bits while the game
    // changes the others, so every change is one atomic step (change_render_flags).
    std::atomic<uint64_t> render_flags{render_flags_initial};
    uint64_t render_word() const { return render_flags.load(std::memory_order_relaxed); }
    // Clears the bits of clear, then sets those of set; answers the new word.
    uint64_t change_render_flags(uint64_t clear, uint64_t set) {
        uint64_t w = render_word();
        while (!render_flags.compare_exchange_weak(w, (w & ~clear) | set, std::memory_order_relaxed)) {
        }
        return (w & ~clear) | set;
    }
    // Replaces the word w by fn(w) in one step; answers the new word.
    template <class F> uint64_t update_render_flags(F&& fn) {
        uint64_t w = render_word();
        uint64_t n = fn(w);
        while (!render_flags.compare_exchange_weak(w, n, std::memory_order_relaxed))
            n = fn(w);
        return n;
    }
    // Three 21-bit components of "render_aux_val"; bit 63 belongs to the render side.
    uint64_t aux_render_value = 0;
    // The three channels of a colour within -1024 .. 1024 (red from bit 0, green from 21, blue from
    // 42; a value that is not a number stands for 0), and back.
    static uint64_t aux_channels(const vec3f& c);
    static vec3f aux_colour(uint64_t word);
    static constexpr uint64_t aux_base_bit = 1ull << 63;
    std::atomic<uint32_t> owner_thread{0};
    int32_t update_stamp = 0;
    uint8_t on_frame_list = 0;
    uint8_t on_timed_list = 0;
    uint8_t wants_timed_updates = 0;
    uint8_t sector_sync = 0;
    ref_ptr<render_model> model;

  protected:
    spin_lock flags_lock_;
    uint16_t watch_count_ = 0; // under the flags lock
};
