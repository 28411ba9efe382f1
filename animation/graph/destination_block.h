// destination_block: where a source that brings its object somewhere takes the destination from:
// the graph parameters naming the position target, the rotation target and the attach-point value,
// how the object is to get there, whether the targets are taken once, and the destination's fixed
// offset in the target's frame. Its owner answers as_param_motion with it.
#pragma once

#include <cstdint>

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct anim_context;
struct move_ideal;
class anim_node;
class archive_stream;
class skeleton;
class target_frames;

struct destination_block {
    quatf dest_offset_q{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f dest_offset_t{0.0f, 0.0f, 0.0f, 0.0f};
    uint16_t pos_target = 0xFFFF, rot_target = 0xFFFF, attp_offset = 0xFFFF;
    bool move_to = true, precise_dest = true, freeze_posrot_targets = false;
    // The parameter names as stored, written back as they were read.
    str_shared pos_name, rot_name, attp_name;

    // Inside the owner's stored record: the references are resolved by `owner` against the
    // context's skeleton; the stored motion name and cover pose byte are read and dropped.
    bool load(anim_node& owner, archive_stream& ar, const anim_context& ctx);
    // A saved block always carries an empty "target_pose" and 6 as its "cover_pose".
    void save(archive_stream& ar) const;
    // The keys once, for the reader (the targets found on its skeleton) and the writer.
    bool io_keys(archive_stream& ar, const skeleton* s);

    bool has_targets() const { return pos_target != 0xFFFF || rot_target != 0xFFFF; }
    // The destination's world frame: the targets' frame (from the context's parameters, the links
    // placed by frames) with the offset applied in it. False when neither target is usable.
    bool destination(const anim_context& ctx, target_frames& frames, matrix& out, bool& has_position,
                     bool& has_rotation) const;
};

// Refreshes a move record from the block for one step: targets (kept while the record's frozen bit
// is set), destination offset, movement bits, and the progress of the motion `player` plays in
// `instance`. False when the player cannot tell its phase; the target bits stay set then.
bool fill_move_record(const destination_block& b, move_ideal& rec, anim_node& player, void* instance,
                      const anim_context& ctx);

// Frames of linked entities as the owner's skeleton services place them.
target_frames* anim_service_frames(const anim_context& ctx);
