// Writes the seed inputs of the motion state fuzz target with the root mover's own writer: a
// control-type byte, then the saved record, plain and keyed, in delta and root mode.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/placement/motion_control.h"

#include <string>
#include <vector>

#include "fuzz/motion_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

bool state_seed(const std::string& dir, const char* name, uint8_t flags, bool root_mode, bool absolute) {
    motion_state_fuzz::entity e;
    e.add_ref();
    e.world.m[3][0] = 3.0f;
    e.create_motion_control(root_mode, absolute);
    if (!e.motion) return false;
    e.motion->lin_vel = {0.5f, 0.0f, -1.0f};
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return false;
    e.save_motion_control_state(*w);
    w->finish();
    std::vector<uint8_t> bytes(1, uint8_t(0x8 | (root_mode ? 0x10 : 0)));
    bytes.insert(bytes.end(), out->bytes(), out->bytes() + out->content_length());
    return seed_file::write(dir, name, bytes);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    return state_seed(dir, "delta_plain", 0, false, false) &&
           state_seed(dir, "delta_keyed", 1, false, false) && state_seed(dir, "root_keyed", 1, true, false) &&
           state_seed(dir, "absolute_plain", 0, false, true);
}

} // namespace

static const seed_file::registration registered_seeds({"motion_state", {"corpus folder"}, &write_seeds});
