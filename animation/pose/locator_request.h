// Locator requests: the evaluation of one locator, or of a mask of them, from the pose entries a
// source gathers for all of them at once (so a graph walks its nodes once per request, not once per
// locator). The entry lists live on the evaluating thread's stack, 20 locators' worth inline (about
// 64 KiB); larger requests, and requests nested more than three deep on one thread, take theirs
// from the engine heap and give them back at the end.
#pragma once

#include <cstdint>

#include "animation/pose/pose_entry.h"
#include "core/math/matrix.h"

class skeleton_instance;

// Whoever gathers pose entries for locators: the playing motions of a controller, a graph's nodes.
class pose_entry_source {
  public:
    // Appends the entries of locators[k] (ids; their bits are set in mask) to base[k] and
    // additive[k]. False: nothing could be gathered.
    virtual bool gather_pose_entries(const uint32_t (&mask)[4], const uint16_t* locators, uint32_t n,
                                     pose_entry_list* base, pose_entry_list* additive) = 0;

  protected:
    ~pose_entry_source() = default;
};

// One locator: from the gathered entries when the gathering succeeded and gave a base entry, else
// its bind on its parent. False for an unknown locator.
bool evaluate_locator(const skeleton_instance& inst, pose_entry_source* source, uint16_t locator,
                      matrix& out);
// Every locator whose index (id - bone count) has its bit among the four words: out[index], from one
// gathering; locators without a base entry, and all of them without a source, get their bind on
// their parent. model: bone matrices by id (count of them) to place the entries by.
void evaluate_mask(const skeleton_instance& inst, pose_entry_source* source, const uint32_t (&mask)[4],
                   const matrix* model, uint32_t count, matrix* out);

// Lists of this many locators stay on the stack.
constexpr uint32_t locator_request_inline = 20;
