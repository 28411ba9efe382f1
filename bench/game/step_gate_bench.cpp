// Footsteps of characters the listener is too far to hear.
//
// step_gate: 256 characters walking 40 m and more from the listener, each stepping every frame
// (a 33 ms frame). Ours runs each step through the character's step path, where the class's step
// interval and the 25 m reach stop the step before any sound is started; the baseline looks up
// the ground's step row and starts the sound for every step, as a step path without the gates
// would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "animation/model/model_resource.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/containers/sorted_pairs.h"
#include "core/math/matrix.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/npc/npc_classes.h"
#include "physics/u_character/physics_character.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "tools/contentc/typed_data.h"
#include "urender/models/render_model.h"

namespace {

// The characters stand on a 16 by 16 grid in run(), so a change of this count moves the far edge
// of the crowd and with it the distances being measured.
constexpr int characters = 256;
constexpr uint32_t frame_ms = 33;

// Both clocks return the one counter, which moves only when run() adds to it, so the sound manager
// sees the same times on every run, however long a frame really takes.
class bench_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

// One ground material, "gravel", whose walking step sounds "walk_gravel".
game_mtl_library& gravel_library() {
    static game_mtl_library lib;
    static bool loaded = false;
    // The flag is set only by a successful load, so a failed compile is tried again at the next
    // call and the caller gets an empty library until then.
    if (loaded) return lib;
    std::string s =
        "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
        "marks_texture : texture, str_shared = \"fx\\\\marks\"\nmarks_frame_width : u16 = 32\n"
        "marks_frame_height : u16 = 16\n}\nmaterials : array \"rec_%04d\" {\n{\nname : name = "
        "\"gravel\"\nph_friction : fp32 = 1\nph_damping : fp32 = 1\nph_spring : fp32 = 1\n"
        "cl_dmg_factor : fp32 = 1\nvs_transp_factor : fp32 = 0\n}\n}\npairs : array \"rec_%04d\" "
        "{\n}\nbullets : array \"rec_%04d\" {\n}\nmelees : array \"rec_%04d\" {\n}\nsteps : array "
        "\"rec_%04d\" {\n{\nname : name = \"boot\"\ndescs : array \"rec_%04d\" {\n{\nid : stringz "
        "= \"gravel\"\nsnd_pitch_min : fp32 = 0.9\nsnd_pitch_max : fp32 = 1.1\n";
    // Each movement kind gets a section whose sound is the kind plus "_gravel", such as
    // "run_gravel". run() registers sounds under the same six names, so the two lists must change
    // together.
    for (const char* k : {"walk", "run", "sprint", "crouch", "jump", "landing"})
        s += std::string(k) + " : section {\nparticles : str_array16 = []\nsounds : sound = \"" + k +
             "_gravel\"\n}\n";
    s += "}\n}\n}\n}\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    if (content::compile_typed_data(s, "bench", true, files, err) && !files.empty()) {
        ref_ptr<archive_stream> a =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        // The reader works on the bytes in files, which is declared outside this block and
        // therefore outlives it.
        loaded = a && lib.load(*a);
    }
    return lib;
}

struct grounded_body final : iphysics_character {
    bool get_ground(int16_t& material, vec3f& point, vec3f& normal) override {
        // Material 0 is the first and only row of the library above, and ungated_step uses it
        // directly as an index into the step table's rows.
        material = 0;
        point = ground;
        normal = {0, 1, 0};
        return true;
    }
    vec3f ground{0, 0, 0};
};

// Bones are numbered in the order they are added: root 0, left foot 1, right foot 2. The step
// pairs below and the bone choice in ungated_step rely on these numbers.
struct feet_model final : render_model {
    feet_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        sk->add_bone("bone_foot_left", 0, matrix::identity());
        sk->add_bone("bone_foot_right", 0, matrix::identity());
        res = ref_ptr<model_resource>(new model_resource);
        // Each pair leads from a foot bone to a step table; both feet share table 0, the "boot"
        // entry.
        res->steps.base.push_back({1, 0});
        res->steps.base.push_back({2, 0});
        s = new skeleton_instance(sk.get());
        s->bind_model(res.get(), nullptr, str_shared());
    }
    // The body of a destructor runs before the members are destroyed, so the instance goes while
    // the skeleton and model resource it was built on still exist.
    ~feet_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
    ref_ptr<model_resource> res;
};

struct walker final : base_npc {
    explicit walker(sound_manager& s) : sm(s) {
        health = 100.0f;
        // One frame adds 33 to the game timer, so 300 spans a little over nine frames (9 x 33 =
        // 297).
        block.npc.tuning.footsteps_min_interval = 300;
        block.npc.tuning.limb_bones[0] = str_shared("bone_foot_left");
        block.npc.tuning.limb_bones[1] = str_shared("bone_foot_right");
        block.npc.tuning.foot_step_volume = 1.0f;
        set_class_params(&block);
        model = ref_ptr<render_model>(new feet_model);
        ph_body = &body;
    }
    // The base destructor runs after body is gone, so the pointer to it is cleared first.
    ~walker() override { ph_body = nullptr; }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool is_walking() const override { return true; }
    const game_mtl_library& step_materials() const override { return gravel_library(); }
    vec3f step_listener() const override { return {0, 0, 0}; }
    // Both sides start sounds through here. The handle must already carry its name, because the
    // lookup uses it, and the lookup must come before the play.
    void start_step_sound(sound_ref& handle, const sound_params& p) override {
        sm.find_sound(&handle, &handle.name);
        sm.play(handle, p);
    }
    sound_manager& sm;
    npc_static_params block;
    grounded_body body;
};

// What a step costs without the gates: the foot's place, the row of the ground's material for
// the foot's step table, and the sound started there.
void ungated_step(walker& w, uint32_t event) {
    skeleton_instance* k = w.get_kinematics();
    // Event 16 means bone 1 and sound slot 0; any other event, here 32, means bone 2 and slot 1,
    // since 32 & 0x10 is 0.
    const uint16_t bone = event == 16 ? 1 : 2;
    // The bone matrix comes first and the character's second, which takes the foot from model
    // space to the world; the place is then read from row 3.
    const matrix at = matrix_mul(k->bone_matrix(bone), w.world);
    int16_t material = 0;
    vec3f ground, normal;
    w.body.get_ground(material, ground, normal);
    const model_resource* res = k->model();
    const uint16_t group = pair_table_find(res->steps.base.data(), res->steps.base.size(), bone);
    const step_mtl_desc& row = w.step_materials().steps()[group].descs[uint16_t(material)];
    sound_ref& handle = w.steps.sounds[(event & 0x10u) ? 0 : 1];
    // Feet alternate, so this slot was last used two frames ago and is let go before it takes the
    // new sound.
    handle.release();
    handle.assign_from(row.effects[0].sound);
    sound_params p;
    p.flags = 2084u;
    p.position = {at.m[3][0], at.m[3][1], at.m[3][2]};
    p.volume = w.block.npc.tuning.foot_step_volume;
    w.start_step_sound(handle, p);
}

void run(benchmark::State& state, bool gated) {
    bench_clock clock;
    sound_manager sm(&clock);
    sm.create_channels(8);
    for (const char* k : {"walk", "run", "sprint", "crouch", "jump", "landing"}) {
        sound_entry_plain* p = sm.item_pool().create();
        p->set_name(str_shared((std::string(k) + "_gravel").c_str()));
        p->facts.bits = (1u << 29) | 4410000;
        sm.add_item(p);
        p->release();
    }
    std::vector<std::unique_ptr<walker>> walkers;
    for (int i = 0; i < characters; ++i) {
        // Each walker is allocated on its own because ph_body points into the object itself;
        // growing the vector must not move it.
        walkers.push_back(std::make_unique<walker>(sm));
        walker& w = *walkers.back();
        // Character 0 stands at (40, 0) and character 255 at (55, 15), about 57 m out, so the
        // whole crowd is beyond the 25 m reach.
        w.world.m[3][0] = 40.0f + float(i % 16);
        w.world.m[3][2] = float(i / 16);
        w.body.ground = {w.world.m[3][0], 0.0f, w.world.m[3][2]};
    }
    // The timer belongs to the global engine, so its value is put back after the loop for whatever
    // runs next in the process.
    const uint32_t saved_ms = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 10000;
    uint32_t frame = 0;
    for (auto _ : state) {
        g_engine.timer.game_ms += frame_ms;
        // The sound clock counts microseconds: 33 ms becomes 33,000, which keeps it in step with
        // the game timer.
        clock.us += frame_ms * 1000u;
        // The count is raised first, so frame 1 is odd and sends 16, frame 2 sends 32, and so on.
        const uint32_t event = (++frame & 1u) ? 16u : 32u;
        for (auto& w : walkers) {
            if (gated)
                w->on_step(event);
            else
                ungated_step(*w, event);
        }
        sm.service_requests();
    }
    g_engine.timer.game_ms = saved_ms;
    // Sounds are stopped while their handles and the manager both exist; then the walkers go,
    // which refer to the manager, and the manager shuts down last.
    for (auto& w : walkers)
        for (sound_ref& r : w->steps.sounds)
            r.stop();
    walkers.clear();
    sm.shutdown();
    // One item is one step of one character.
    state.SetItemsProcessed(int64_t(state.iterations()) * characters);
}

void step_gate_ours(benchmark::State& state) {
    run(state, true);
}
void step_gate_baseline(benchmark::State& state) {
    run(state, false);
}

BENCHMARK(step_gate_ours);
BENCHMARK(step_gate_baseline);

} // namespace
