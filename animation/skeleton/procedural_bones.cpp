/*
 * Turns stored records of driven, dynamic and constrained bones into usable ones: the io functions
 * read or write the fields by key, and the bind methods look the names up in a skeleton. Reading a
 * record puts its ids back to 0xFFFF, so bind has to come after the read. io_constrained_list does
 * both in turn for each record it reads when it is given a skeleton.
 */
#include "animation/skeleton/procedural_bones.h"

#include <cstdio>

#include "animation/resources/motion_requests.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"

namespace {

uint16_t find_any(const skeleton& s, const str_shared& name) {
    uint16_t id = s.find_bone(name);
    if (id == 0xFFFF) id = s.find_locator(name);
    if (id == 0xFFFF) id = s.find_aux_bone(name);
    return id;
}

// Bone names carry the editor's "choose" tag before the string.
bool io_bone_name(archive_stream& ar, const char* key, str_shared& name) {
    return io(ar, key, io_tagged(archive_string_kind::choose, name));
}

} // namespace

void driven_bone::bind(const skeleton& s, motion_request_list* requests) {
    bone_id = s.find_bone(bone);
    driver_id = find_any(s, driver);
    driver_parent_id = find_any(s, driver_parent);
    if (requests && !twister.empty()) requests->request_skeleton_motion(str_shared(""), twister);
}

void dynamic_bone::bind(const skeleton& s) {
    bone_id = s.find_bone(bone);
}

void constrained_bone::bind(const skeleton& s) {
    bone_id = s.find_bone(bone);
    // Both blend lists take bone_id as an argument, so it has to be looked up before them.
    position.bind(s, bone_id);
    orientation.bind(s, bone_id);
}

bool io(archive_stream& ar, driven_bone& d) {
    io_bone_name(ar, "bone", d.bone);
    io_bone_name(ar, "driver", d.driver);
    io_bone_name(ar, "driver_parent", d.driver_parent);
    io(ar, "component", d.component);
    io(ar, "twister", d.twister);
    io(ar, "value_min", d.value_min);
    io(ar, "value_max", d.value_max);
    // The ids are not archived. Clearing them keeps a record that is read over a bound one from
    // using ids that belonged to its old names.
    if (!ar.is_writer()) d.bone_id = d.driver_id = d.driver_parent_id = 0xFFFF;
    return !ar.failed();
}

bool io(archive_stream& ar, dynamic_bone& d) {
    io_bone_name(ar, "bone", d.bone);
    io(ar, "inertia", d.inertia);
    io(ar, "damping", d.damping);
    io(ar, "constraints", d.constraints);
    if (!ar.is_writer()) d.bone_id = 0xFFFF;
    return !ar.failed();
}

bool io(archive_stream& ar, constrained_bone& c) {
    io_bone_name(ar, "bone", c.bone);
    io(ar, "axis", c.axis);
    if (!ar.is_writer()) c.bone_id = 0xFFFF;
    if (!io(ar, "position", c.position) || !io(ar, "orientation", c.orientation)) return false;
    return !ar.failed();
}

bool io_constrained_list(archive_stream& ar, u_vector<constrained_bone>& list, const skeleton* bind_to) {
    uint32_t pre = list.size();
    if (!io(ar, "bones_cnt_pre", pre)) return false;
    // The count is checked against the bytes left before resize, so a damaged count cannot ask for
    // a huge list.
    if (!ar.is_writer() && (pre > ar.bytes_left(0) || !list.resize(pre))) {
        ar.fail("constrained bone count");
        return false;
    }
    for (uint32_t i = 0; i < pre; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "bone%u", i);
        archive_io_section sec = io_section(ar, 0, key);
        if (!sec || !io(*sec, list[i])) return false;
        if (!ar.is_writer() && bind_to) list[i].bind(*bind_to);
    }
    // With 3 records read and a second count of 5, the list ends with two unbound default records;
    // with a count of 2 the last record is dropped.
    uint32_t count = list.size();
    if (!io(ar, "bones_cnt", count)) return false;
    // Added records are bone ids 0xFFFF: more than the id space holds is damage.
    if (!ar.is_writer() && (count > 0xFFFFu || !list.resize(count))) {
        ar.fail("constrained bone count");
        return false;
    }
    return !ar.failed();
}
