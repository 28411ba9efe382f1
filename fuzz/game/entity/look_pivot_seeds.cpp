// Writes the seed inputs of the look pivot fuzz target with the pivots' and limits' own savers: a
// free pivot, a zoom pivot attached to the carrier's locator in a running blend, a fixed pivot, and
// both kinds of limits; each plain and keyed, behind the byte that picks its reader.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/placement/attach_point.h"
#include "game/entity/placement/look_pivot.h"
#include "game/entity/placement/zoom_pivot.h"

#include <string>
#include <vector>

#include "fuzz/look_pivot_ops.h"
#include "fuzz/seed_file.h"

namespace {

using namespace look_pivot_fuzz;

// Calls save twice, once for each form, so it must write the same state both times and leave its
// object unchanged.
template <class F> bool seed(const std::string& dir, const std::string& name, reader which, F&& save) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
        if (!w) return false;
        save(*w);
        w->finish();
        // The target takes this byte modulo reader_count, so the enum value itself picks the
        // matching reader. Everything after it is the bare archive.
        std::vector<uint8_t> bytes{uint8_t(which)};
        bytes.insert(bytes.end(), out->bytes(), out->bytes() + out->content_length());
        if (!seed_file::write(dir, name + (flags ? "_keyed" : "_plain"), bytes)) return false;
    }
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    static world w;
    const std::string& dir = folders[0];
    // All three pivots hold this object's address, so it must outlive them. The limited flags are
    // set by hand to agree with the ranges: the target traps when a loaded yaw_limited differs
    // from whether either yaw bound is nonzero, and {-1, 1} needs 1.
    zoom_limits limits;
    limits.yaw_limit = {-1, 1};
    limits.yaw_limited = 1;
    limits.pitch_limit = {-0.5f, 0.5f};
    limits.pitch_limited = 1;
    limits.limit_factor = 2.0f;
    limits.zoom_range = {1, 4};
    limits.zoom_speed = 2.0f;

    look_pivot free_pivot(nullptr, &limits);
    free_pivot.reset_angles();
    free_pivot.update({0.1f, 0.2f, 0}, {1, 2, 3}, {0, 0, 0});

    zoom_pivot attached(w.carrier, &limits);
    attached.reset_angles();
    attached.attach_entity.set_object(w.carrier);
    // The attach point is an id looked up by locator name in the carrier's own skeleton, so the
    // carrier's model must have an "eye" locator for this seed to be useful.
    attached.attach_point = attach_point_id(w.carrier->model->get_skeleton(), str_shared("eye"));
    attached.use_rotation_target = 1.0f;
    attached.use_rotation_speed = 4.0f;
    attached.set_target_angles({-2, 2}, {-1, 1}, {-1, 1}, {-0.5f, 0.5f}, 1.0f, 0.5f);

    fixed_pivot fixed(nullptr, &limits);
    fixed.reset_angles();
    // Copied after free_pivot has been updated, so the fixed pivot takes over moved state and not
    // just reset values.
    fixed.copy_from(free_pivot, true);

    // Each saver must be paired with the reader that loads its format. The qualified look_limits
    // call writes only the base part of the same limits that zoom_limits then saves through its
    // own save_config. Five calls give ten files, and the first failed write stops the rest.
    return seed(dir, "look_free", look_state, [&](archive_stream& a) { free_pivot.save_state(a); }) &&
           seed(dir, "zoom_attached", zoom_state, [&](archive_stream& a) { attached.save_state(a); }) &&
           seed(dir, "fixed", fixed_state, [&](archive_stream& a) { fixed.save_state(a); }) &&
           seed(dir, "look_limits", look_config,
                [&](archive_stream& a) { limits.look_limits::save_config(a); }) &&
           seed(dir, "zoom_limits", zoom_config, [&](archive_stream& a) { limits.save_config(a); });
}

} // namespace

static const seed_file::registration registered_seeds({"look_pivot", {"corpus folder"}, &write_seeds});
