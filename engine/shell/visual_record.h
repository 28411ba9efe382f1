// What an entity hands the renderer each frame: the transforms and counted resources of up to three
// visuals (visual_record, appended to the update lists during the game update), and what the
// entity keeps of them (visual_transforms: each visual's current and previous transform, so the
// renderer also knows where a visual was one frame earlier).
//
// The batch jobs of the next frame apply the records, 32 a job, in parallel and without locks:
// the records of one frame name distinct entities, and references are counted atomically.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/refs/weak_link.h"

class ref_counted;

struct alignas(16) visual_transforms {
    struct slot {
        matrix_43T current;
        matrix_43T previous;
    };
    // The first float of slot 0's previous transform while no previous transform exists.
    static constexpr uint32_t fresh_marker = 0x7F7FFFFFu;

    slot slots[3];
    render_resource* visuals[3];
    uint32_t count;
    weak_ref attachment;

    // Null when the heap refuses it. Fresh: no visuals, count 0, empty attachment, marked, every
    // transform zero (so slots past count hold previous == current, as apply keeps them).
    static visual_transforms* create();
    // Releases the visuals and the attachment, frees the record.
    static void destroy(visual_transforms* t);
    bool fresh() const;
};

// What the entity keeps for the batch jobs (its own storage).
struct entity_visual_state {
    visual_transforms* transforms = nullptr; // owned; made by the first record with a visual
    vec4f bounds_min{0, 0, 0, 0}, bounds_max{0, 0, 0, 0};
};

struct visual_record {
    render_list3 list; // keys: the matrix placing each visual
    weak_ref attachment;
    weak_ref entity;
    // The entity's visual state, handed over with the record so that the batch reaches it without
    // asking the entity (null: the update lists look it up when the record is posted). Valid while
    // the entity lives; the batch checks the link before it writes there.
    entity_visual_state* state = nullptr;

    visual_record() = default;
    visual_record(const visual_record& o);
    visual_record& operator=(const visual_record&) = delete;

    // A visual placed by the matrix (kept alive by the caller until the batches of the next frame
    // have run). A dying visual is held as null. False when three are held already.
    bool push(const matrix* place, render_resource* visual) {
        return list.push(uint64_t(uintptr_t(place)), visual);
    }

    // Updates the record's entity (its visual state st, its model's box or null) from the record.
    void apply(entity_visual_state& st, const vec4f* model_box) const;
};
