// Writes the seed inputs of the AI script record fuzz target with the records' own writers: a
// built-in script with strings, flags and masks, an NPC's own script with a saved call's slot and
// an empty one, each followed by a script pointer of every source, a script task's state and a
// task list's, plain and keyed, each also cut short. The first byte chooses the archive form the target
// writes back.
#include <string>
#include <vector>

#include "ai/scripts/ai_script_registry.h"
#include "ai/tasks/scripted_task.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"

namespace {

struct own_one final : own_script_list {
    ai_script* own = nullptr;
    uint32_t own_script_count() const override { return 1; }
    ai_script* own_script(uint32_t) const override { return own; }
};

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    ai_script mine;
    mine.reset(ai_script::own_id, "own");
    mine.add_part_int_enter(97, 2);
    mine.add_part_str(75, str_shared("idle"));
    mine.add_part_exit(90);
    mine.interrupts.set(56);
    ai_script empty;
    own_one npc;
    npc.own = &mine;
    struct seed {
        const char* name;
        const ai_script* record;
        ai_script* pointer;
    } seeds[] = {
        {"builtin", ai_script_registry::instance().find(103), ai_script_registry::instance().find(21)},
        {"own", &mine, &mine},
        {"empty", &empty, nullptr},
    };
    for (const seed& s : seeds) {
        for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
            storage_ref out(memory_writer::create());
            {
                ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
                if (!w) return false;
                s.record->save(*w);
                ai_script_ref{s.pointer, 4}.save(*w, &npc);
                scripted_task task;
                brain_task_list list;
                list.add(&task);
                task.run_script_id(21);
                list.set_current_index(0);
                task.save_state(*w, &npc);
                list.save_state(*w);
                w->finish();
            }
            std::vector<uint8_t> file{uint8_t(flags ? 1 : 0)};
            file.insert(file.end(), out->bytes(), out->bytes() + out->content_length());
            const std::string form = std::string(s.name) + (flags ? "_keyed" : "_plain");
            ok = seed_file::write(dir, form, file) && ok;
            ok = seed_file::write(dir, form + "_cut", file.data(), file.size() * 2 / 3) && ok;
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"ai_script_record", {"corpus folder"}, &write_seeds});
