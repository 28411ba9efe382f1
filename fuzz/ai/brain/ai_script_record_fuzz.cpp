// A saved AI script record followed by a task's script pointer, a script task's state and a task
// list's. Whatever the bytes (the first one chooses a keyed or a plain archive): a record that
// loads keeps part ids below 190, saves and reads back alike; a pointer that loads names a
// built-in script, one of the NPC's own or nothing; a task's loaded part lies inside its script or
// just past its end; a list's current task is one of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/scripts/ai_script_registry.h"
#include "ai/tasks/scripted_task.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "ai_script_record: broken: %s\n", #rule);                                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

struct own_three final : own_script_list {
    ai_script own[3];
    uint32_t own_script_count() const override { return 3; }
    ai_script* own_script(uint32_t i) const override { return const_cast<ai_script*>(&own[i]); }
};

std::vector<uint8_t> saved(const ai_script& s, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        s.save(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ref_ptr<archive_stream> ar = archive_reader_create({}, data + 1, uint32_t(size - 1));
    if (!ar) return 0;
    ar->mute_failures();
    ai_script s;
    if (!s.load(*ar)) {
        check(s.parts.size() == 0);
        return 0;
    }
    for (const ai_part& p : s.parts)
        check(p.part < ai_part::id_count);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    const std::vector<uint8_t> once = saved(s, flags);
    ref_ptr<archive_stream> in = archive_reader_create({}, once.data(), uint32_t(once.size()));
    ai_script back;
    check(in && back.load(*in));
    check(saved(back, flags) == once);

    own_three npc;
    ai_script_ref r;
    if (!r.load(*ar, &npc)) return 0;
    if (r.script) {
        const bool own = r.script == &npc.own[0] || r.script == &npc.own[1] || r.script == &npc.own[2];
        check(own || ai_script_registry::instance().id_of(r.script) != 0xFFFFFFFFu);
    }
    scripted_task task;
    if (!task.load_state(*ar, &npc)) return 0;
    if (task.script()) check(task.part_index() <= task.script()->parts.size());
    scripted_task other;
    brain_task_list list;
    list.add(&task);
    list.add(&other);
    if (list.load_state(*ar)) check(!list.current() || list.current() == &task || list.current() == &other);
    return 0;
}
