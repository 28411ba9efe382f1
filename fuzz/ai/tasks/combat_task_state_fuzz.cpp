// A saved game's cover-fighting task: the cover task, the cover combat task or the static combat
// task, after its script state, or the brain's combat cover evaluator. Whatever the bytes (the
// first one chooses the task and a keyed or a plain archive): a task that reads back holds a pose
// of the table or none, an evaluator (with no level's covers) no cover, and either saves and reads
// back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/combat_task_state_ops.h"

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "combat_task_state: broken: %s\n", #rule);                                  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (combat_task_fuzz::evaluator_input(data[0])) {
        combat_cover_evaluator e;
        ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
        if (!ar || !e.load(*ar)) return 0;
        check(e.self_cover() == combat_cover_evaluator::no_id &&
              e.enemy_cover() == combat_cover_evaluator::no_id);
        const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
        const std::vector<uint8_t> once = combat_task_fuzz::saved(e, flags);
        combat_cover_evaluator back;
        ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
        check(r && back.load(*r));
        check(combat_task_fuzz::saved(back, flags) == once);
        return 0;
    }
    std::unique_ptr<scripted_task> t = combat_task_fuzz::make(data[0]);
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar || !t->load_state(*ar, nullptr)) return 0;
    if (((data[0] >> 1) & 3u) == 0)
        check(static_cast<cover_task*>(t.get())->selected_pose <= cover_task::no_pose);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = combat_task_fuzz::saved(*t, flags);
    std::unique_ptr<scripted_task> back = combat_task_fuzz::make(data[0]);
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back->load_state(*r, nullptr));
    check(combat_task_fuzz::saved(*back, flags) == once);
    return 0;
}
