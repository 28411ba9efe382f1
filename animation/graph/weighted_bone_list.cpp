#include "animation/graph/weighted_bone_list.h"

#include <cstdio>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"

void weighted_bone_list::bind(const skeleton& s, uint16_t owner) {
    float sum = 0.0f;
    for (weighted_bone& b : bones) {
        b.id = s.find_bone(b.name);
        sum += b.weight;
    }
    if (sum < 0.999f) {
        weighted_bone self;
        self.name = s.id_name(owner);
        self.id = owner;
        self.weight = 1.0f - sum;
        bones.push_back(static_cast<weighted_bone&&>(self));
    }
}

bool io(archive_stream& ar, const char* name, weighted_bone_list& list) {
    archive_io_section sec = io_section(ar, 0, name);
    if (!sec) return false;
    archive_io_section names = io_section(*sec, 0, "bone_names");
    if (!names) return false;
    uint32_t count = list.bones.size();
    if (!io(names, "bone_strs_size", count)) return false;
    if (!ar.is_writer()) {
        // Each entry takes at least a byte: a count past the bytes left is damage, not a size.
        if (count > names->bytes_left(0) || !list.bones.resize(count)) {
            names->fail("weighted bone count");
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "bone%u", i);
        io(names, key, list.bones[i].name);
        if (!ar.is_writer()) list.bones[i].id = 0xFFFF;
        std::snprintf(key, sizeof key, "weight%u", i);
        io(names, key, list.bones[i].weight);
    }
    return !names->failed();
}
