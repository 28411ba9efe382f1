/*
 * Moves weighted bones through an archive by name and weight, and turns the names into ids for one
 * skeleton. Reading leaves the ids unset, so bind has to follow before they can be used. The two
 * share the work on the sum: reading scales down weights that add up to too much, and bind hands
 * out what is missing before it sorts.
 */
#include "animation/graph/weighted_bone_list.h"

#include <cstdio>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"

namespace {

// Heaviest first: a shell sort over the gaps 1, 4, 13, 40 ... from the smallest past count / 9.
void sort_by_weight(u_vector<weighted_bone>& v) {
    const uint32_t n = v.size();
    uint32_t gap = 1;
    // For 100 entries n / 9 is 11, so the gap grows 1, 4, 13 and stops; dividing by 3 then gives
    // 13, 4, 1 and ends at 0.
    while (gap <= n / 9)
        gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i) {
            weighted_bone e = static_cast<weighted_bone&&>(v[i]);
            uint32_t j = i;
            // The strict comparison keeps an entry from moving past one of equal weight within a
            // pass. The moved entry waits in e, which leaves its slot free for the shifts.
            while (j >= gap && v[j - gap].weight < e.weight) {
                v[j] = static_cast<weighted_bone&&>(v[j - gap]);
                j -= gap;
            }
            v[j] = static_cast<weighted_bone&&>(e);
        }
}

bool same_names(const u_vector<str_shared>& names, const u_vector<weighted_bone>& bones) {
    if (names.size() != bones.size()) return false;
    for (uint32_t i = 0; i < names.size(); ++i)
        if (!(names[i] == bones[i].name)) return false;
    return true;
}

} // namespace

void weighted_bone_list::bind(const skeleton& s, uint16_t owner) {
    float sum = 0.0f;
    for (weighted_bone& b : bones) {
        b.id = s.find_bone(b.name);
        sum += b.weight;
    }
    // Weights 0.5 and 0.3 leave about 0.2 for the owner. The margin keeps a rounding error from
    // adding an entry of almost no weight; an empty list gives the owner the full 1.
    if (sum < 0.999f) {
        weighted_bone self;
        self.name = s.id_name(owner);
        self.id = owner;
        self.weight = 1.0f - sum;
        bones.push_back(static_cast<weighted_bone&&>(self));
    }
    // Sorted after the owner joined, so its entry takes the place its weight gives it.
    sort_by_weight(bones);
}

bool io(archive_stream& ar, const char* name, weighted_bone_list& list) {
    archive_io_section sec = io_section(ar, 0, name);
    if (!sec) return false;
    u_vector<str_shared> names;
    if (ar.is_writer()) {
        if (!names.reserve(list.bones.size())) return false;
        for (const weighted_bone& b : list.bones)
            names.push_back(b.name);
        sec->write_choose_array(0, "bone_names", names);
    } else {
        sec->read_choose_array(0, "bone_names", names);
    }
    uint32_t count = list.bones.size();
    if (!io(sec, "bone_strs_size", count)) return false;
    if (!ar.is_writer()) {
        // Each entry takes at least a byte: a count past the bytes left is damage, not a size.
        if (count > sec->bytes_left(0) || !list.bones.resize(count)) {
            sec->fail("weighted bone count");
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "bone%u", i);
        io(sec, key, list.bones[i].name);
        // Ids are not stored, since they depend on the skeleton; the entry stays unbound until
        // bind.
        if (!ar.is_writer()) list.bones[i].id = 0xFFFF;
        std::snprintf(key, sizeof key, "weight%u", i);
        io(sec, key, list.bones[i].weight);
    }
    if (sec->failed() || ar.is_writer()) return !sec->failed();
    // The name list decides: an entry per name, weighing what the first stored entry of that name
    // did (0 when none did).
    if (!same_names(names, list.bones)) {
        u_vector<weighted_bone> rebuilt;
        if (!rebuilt.resize(names.size())) return false;
        for (uint32_t i = 0; i < names.size(); ++i) {
            rebuilt[i].name = names[i];
            for (const weighted_bone& b : list.bones)
                if (b.name == names[i]) {
                    rebuilt[i].weight = b.weight;
                    break;
                }
        }
        list.bones = static_cast<u_vector<weighted_bone>&&>(rebuilt);
    }
    float sum = 0.0f;
    for (const weighted_bone& b : list.bones)
        sum += b.weight;
    // Weights 1.5 and 0.5 become 0.75 and 0.25. A sum below one is left as it is, because bind
    // gives the rest to the owner.
    if (sum > 1.001f)
        for (weighted_bone& b : list.bones)
            b.weight /= sum;
    return true;
}
