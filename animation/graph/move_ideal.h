// move_ideal: the point-to-point move record a graph node keeps while its animation carries the
// character to a target pose: the owner's world pose at the start, the root poses of the animation
// at the phases that matter (relative to the entry pose), the target and the progress. Records come
// from one process-wide pool that grows by pages of eight and never shrinks while the program runs;
// a record belongs to one node instance from `start` until its progress reaches 1 or the node gives
// it back.
//
// Threads: acquire and release take the pool's spin lock (graphs are stepped on task-pool workers
// too); a record itself is used only by the instance that holds it.
#pragma once

#include <atomic>
#include <cstdint>

#include "animation/pose/pose_triple.h"
#include "core/containers/u_small_vector.h"
#include "core/math/vec_types.h"

class anim_node;
class archive_stream;
struct anim_context;

// Flag bits of a move record.
enum move_ideal_flags : uint32_t {
    move_flag_initialised = 0x01,
    move_flag_fit = 0x02,       // set unless the request's third flag was given
    move_flag_first = 0x04,     // the request's first flag
    move_flag_second = 0x08,    // the request's second flag
    move_flag_fresh = 0x10,     // cleared at initialisation
    move_flag_valid = 0x20,     // the record holds a target for the caller; extract_root_motion copies it
    move_flag_progress = 0x400, // the node answered the progress query
    move_flags_refresh = 0x20 | 0x80 | 0x100 | 0x200 | 0x800,
};

struct alignas(16) move_ideal {
    pose_triple start_pose;  // the owner's world pose at initialisation
    pose_triple entry;       // root pose at the phase where the move began
    pose_triple at_from;     // root pose at jump_from, relative to entry
    pose_triple at_progress; // root pose at the current progress, relative to entry
    pose_triple at_to;       // root pose at jump_to, relative to entry
    pose_triple at_end;      // root pose at phase 1, relative to entry
    vec4f pos_target{0.0f, 0.0f, 0.0f, 0.0f};
    quatf rot_target{0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t start_time = 0;
    float progress = 0.0f;
    float jump_from = 0.0f;
    float jump_to = 0.0f;
    uint32_t flags = 0;

    // Acquires a record into *slot and initialises it for a move towards (rotation, position)
    // starting at `time`, asking `node` (with its instance) for the window, phase and root poses.
    // Sets the record up for a move that starts now with the node's motion: the owner's pose, the
    // node's jump window (its marks, kept ahead of its phase) and its root poses at the phases that
    // matter. Targets and flags stay as they were.
    static void begin(move_ideal& m, const anim_node& node, void* instance, uint32_t time,
                      const anim_context& ctx);
    static void start(const anim_node& node, void* instance, move_ideal** slot, const quatf& rot_target,
                      const vec4f& pos_target, bool first, bool second, bool third, uint32_t time,
                      const anim_context& ctx);
    // Marks the refresh bits, re-reads the progress and, once it lies within 0.001 of 1, gives the
    // record back and clears *slot. Always 0.
    static int update_progress(const anim_node& node, void* instance, move_ideal** slot,
                               const anim_context& ctx);

    // "p2p_move_ideal" values in their stored order; times relative to `now`.
    static bool read(archive_stream& ar, move_ideal& m, uint32_t now);
    static void write(archive_stream& ar, const move_ideal& m, uint32_t now);
};

class move_ideal_pool {
  public:
    static move_ideal_pool& instance();
    // A record with flags 0 (its other fields as the last holder left them); null only without
    // memory.
    move_ideal* acquire();
    // No-op for null; else the record goes back and *p is cleared.
    void release(move_ideal*& p);
    // Pages owned, for tests.
    uint32_t page_count();
    constexpr move_ideal_pool() = default;
    ~move_ideal_pool();

    static constexpr uint32_t page_records = 8;

  private:
    struct free_link {
        free_link* next;
    };
    bool refill();
    std::atomic<int32_t> lock_{0};
    free_link* free_ = nullptr;
    u_vector<void*> pages_;
};

// Optional values: "<key>_valid" as bool, then the value when true (a writer always writes it).
// The reader leaves the value as it was when the flag is false; the vec3f form keeps w.
bool io_optional_vec4f(archive_stream& ar, const char* key, vec4f& v);
bool io_optional_vec3f(archive_stream& ar, const char* key, vec4f& v);
