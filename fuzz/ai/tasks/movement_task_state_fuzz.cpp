// A saved game's movement task: a patrol walk, a lead, a follow or a script's motion, after its
// script state. Whatever the bytes (the first one chooses the task and a keyed or a plain archive):
// a task that reads back saves and reads back alike, and a lead or follow that reads back serves
// no block (the block is the level script's).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/movement_task_state_ops.h"

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "movement_task_state: broken: %s\n", #rule);                                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<scripted_task> t = movement_task_fuzz::make(data[0]);
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar || !t->load_state(*ar, nullptr)) return 0;
    const uint8_t kind = (data[0] >> 1) & 3u;
    if (kind == 1) check(static_cast<lead_task*>(t.get())->block == nullptr);
    if (kind == 2) check(static_cast<follow_task*>(t.get())->block == nullptr);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = movement_task_fuzz::saved(*t, flags);
    std::unique_ptr<scripted_task> back = movement_task_fuzz::make(data[0]);
    ref_ptr<archive_stream> r = archive_reader_create({}, once.data(), uint32_t(once.size()));
    check(r && back->load_state(*r, nullptr));
    check(movement_task_fuzz::saved(*back, flags) == once);
    return 0;
}
