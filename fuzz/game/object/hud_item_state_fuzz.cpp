// A weapon's saved state comes from a saved game: whatever its bytes (a version, then the item's
// state, the first-person part's and the state machine's), reading it leaves the weapon whole (its
// states within the machine's seven bits, the input settled by the released fire and aim) and it
// saves again. The same bytes go to a sequence player over a small model of four motions, whose plan
// step and blend must name what it holds, and to a state machine alone.
#include <cstdint>
#include <functional>
#include <vector>

#include "animation/playback/param_values.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/hud_sequence_player.h"
#include "game/game_libinit.h"
#include "game/items/item_parts.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/weapons/weapon_classes.h"

namespace {

ref_ptr<skeleton> g_model;

bool setup() {
    register_class_families();
    g_model = ref_ptr<skeleton>(new skeleton);
    g_model->add_bone("root", bone_none, matrix::identity());
    for (const char* n : {"a", "b", "c", "d"}) {
        skeleton::motion_keys k;
        k.name = n;
        k.frames = 30;
        k.flags = (n[0] == 'a' || n[0] == 'c') ? uint32_t(motion_flag_looped) : 0u;
        g_model->add_motion(k);
    }
    return true;
}

void save_again(const std::function<void(archive_stream&)>& write) {
    storage_ref back(memory_writer::create());
    ref_ptr<archive_stream> out = archive_writer_create(back.get(), 0);
    if (!out) return;
    write(*out);
    out->finish();
}

void read_sequence_player(const std::vector<uint8_t>& bytes) {
    skeleton_instance inst{g_model.get()};
    simple_skeleton* s = inst.create_simple_skeleton();
    skeleton_sequence* q = s ? s->sequence() : nullptr;
    if (!q) return;
    skeleton_instance* bound = &inst;
    hud_sequence_player player{&bound, nullptr};
    player.set_visual();
    param_values values;
    player.play(0);
    player.update(values);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return;
    if (player.io_state(*r)) {
        if (player.plan_index < -1 || player.plan_index >= int32_t(player.plan.size())) __builtin_trap();
        if (player.current_blend && q->index_of(player.current_blend) == skeleton_sequence::none)
            __builtin_trap();
        if (player.plan.size() > 0xFFFFu || player.channels.size() > 0xFFFFu) __builtin_trap();
    }
    // What it read plays on and saves again.
    player.play(2, 1.0f, true);
    player.update(values);
    save_again([&](archive_stream& a) { player.io_state(a); });
    player.stop_channels_by_mark(0, 1.0f);
}

void read_state_machine(const std::vector<uint8_t>& bytes) {
    item_fsm m(nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return;
    if (m.io_state(*r) && m.input() != (m.target() & 0x7F)) __builtin_trap();
    save_again([&](archive_stream& a) { m.io_state(a); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 2) return 0;
    const uint16_t version = uint16_t(data[0] | (data[1] << 8));
    std::vector<uint8_t> bytes(data + 2, data + size);
    for (uint32_t cls : {class_id::weapon, class_id::weapon_ak_74}) {
        uobject* o = create_entity(cls);
        weapon* w = o ? uobject_cast<weapon>(o) : nullptr;
        if (!w) continue;
        if (ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
            if (w->load_state(*r, version) && (w->fsm.state > 0x7F || w->fsm.input() > 0x7F))
                __builtin_trap();
            save_again([&](archive_stream& a) { w->save_state(a); });
        }
        destroy_object(o);
    }
    object_factory_clear_caches();
    read_sequence_player(bytes);
    read_state_machine(bytes);
    return 0;
}
