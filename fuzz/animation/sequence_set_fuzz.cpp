// Sequence sets are typed data of the content and of mods, their state part of saved games: any
// bytes must be refused, or give sequences at their own index, a name map over all of them, grids of
// the size their axes give and links between sequences of the set.
#include <cstdint>
#include <vector>

#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "testing/debug_msg_hook.h"

namespace {

void quiet(const char*) {}

void check(const sequence_set& s) {
    if (s.name_map.size() != s.sequences.size()) __builtin_trap();
    if (s.name_texts.size() != s.sequences.size() + 1 || s.name_texts[s.sequences.size()].text)
        __builtin_trap();
    for (uint32_t i = 0; i < s.sequences.size(); ++i) {
        const sequence_record& q = s.sequences[i];
        if (q.index != i) __builtin_trap();
        uint64_t cells = 1;
        for (const sequence_param& p : q.params)
            cells *= p.keys.size();
        if (q.motions.size() != cells || cells > sequence_set::grid_limit) __builtin_trap();
        if (q.params.size() > s.max_param_count) __builtin_trap();
    }
    for (uint32_t i = 1; i < s.name_map.size(); ++i)
        if (s.name_map[i - 1].name.sort_key() > s.name_map[i].name.sort_key()) __builtin_trap();
    for (const sequence_link& l : s.links)
        if (l.src >= s.sequences.size() || l.dst >= s.sequences.size()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_msg_set_hook(&quiet);
    static model_resource* model = [] {
        model_resource* m = new model_resource;
        ref_ptr<skeleton> s(new skeleton);
        const char* names[] = {"root", "spine", "head"};
        for (uint16_t i = 0; i < 3; ++i)
            s->add_bone(str_shared(names[i]), i ? uint16_t(i - 1) : bone_none, matrix::identity());
        m->skeleton_ref = s;
        return m;
    }();
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.empty()) return 0;
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!ar) return 0;
    ar->mute_failures();
    ref_ptr<sequence_set> set(new sequence_set);
    set->load(ar.get(), model);
    check(*set);
    // The same bytes as a saved state: links only between sequences the set has.
    ref_ptr<archive_stream> state = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!state) return 0;
    state->mute_failures();
    set->io_state(*state);
    for (const sequence_link& l : set->links)
        if (l.src >= set->sequences.size() || l.dst >= set->sequences.size()) __builtin_trap();
    return 0;
}
