// Skeleton files come from the content tree and from mods: any bytes must be refused, or give a
// skeleton whose every id, child byte and influence array stays inside its counts.
#include <cstdint>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "testing/debug_msg_hook.h"

namespace {

// Loads the input as a skeleton and traps on the first broken rule, which the fuzzer reports as a
// crash. A refused load must leave the skeleton empty; an accepted one is walked record by record,
// with its ids held against the counts read once after loading.
void quiet(const char*) {}

// 0xFFFF stands for no link and passes with any limit; other ids must be below it.
bool inside(uint16_t id, uint32_t limit) {
    return id == 0xFFFF || id < limit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_msg_set_hook(&quiet);
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.empty()) return 0;
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    ref_ptr<skeleton> s(new skeleton);
    if (!s->load(*r, "fuzz", {})) {
        if (s->bone_count() || s->locator_count() || s->aux_bone_count()) __builtin_trap();
        return 0;
    }
    // Bones, locators and aux bones share one run of ids in that order. With B = 4, L = 2 and A =
    // 1, locators are 4 and 5 and the aux bone is 6.
    const uint32_t B = s->bone_count(), L = s->locator_count(), A = s->aux_bone_count();
    const uint32_t all = B + L + A;
    if (B == 0 || B > 128 || L > 128) __builtin_trap();
    for (uint16_t i = 0; i < B; ++i) {
        const skeleton::bone* b = s->bone_at(i);
        if (b->id != i || !inside(b->parent_id, B)) __builtin_trap();
        // The range test comes first, as bone_at(c) is dereferenced right after it. The link must
        // hold both ways.
        for (uint8_t c : b->children)
            if (c >= B || s->bone_at(c)->parent_id != i) __builtin_trap();
    }
    if (s->root_bone() >= B || s->bone_at(s->root_bone())->parent_id != 0xFFFF) __builtin_trap();
    // A locator may hang on a bone or another locator, but not on an aux bone.
    for (uint32_t i = 0; i < L; ++i)
        if (!inside(s->locator_at(uint16_t(B + i))->parent_id, B + L)) __builtin_trap();
    for (uint32_t i = 0; i < A; ++i)
        if (!inside(s->aux_bone_at(uint16_t(B + L + i))->parent_id, all)) __builtin_trap();
    for (uint16_t i = 0; i < s->bone_part_count(); ++i)
        if (s->bone_part_at(i)->influence.size() != B) __builtin_trap();
    for (const skeleton::ik_chain& c : s->ik_chains())
        if (c.b0 >= B || c.b1 >= B || c.b2 >= B) __builtin_trap();
    for (uint16_t f : s->fixed_bones())
        if (f >= B) __builtin_trap();
    for (const driven_bone& d : s->driven_bones())
        if (!inside(d.bone_id, B) || !inside(d.driver_id, all) || !inside(d.driver_parent_id, all))
            __builtin_trap();
    for (const dynamic_bone& d : s->dynamic_bones())
        if (!inside(d.bone_id, B)) __builtin_trap();
    return 0;
}
