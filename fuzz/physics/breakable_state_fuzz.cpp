// A breakable shell's saved state comes from a saved game: whatever its bytes, reading it as a
// breakable shell's and applying it to a three-bone chain body leaves every body bound to a bone
// of the skeleton, with a finite pose, and never more bodies than the chain has bones.
#include <cmath>
#include <cstdint>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "physics/shells/shape_user_data.h"
#include "physics/shells/shell_breakable.h"
#include "physics/shells/shell_state.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/px_callbacks.h"

namespace {

// The SDK objects and the skeleton that the inputs share. The foundation comes before the SDK, and
// the SDK before the material and the scene, as each is made from the one before.
struct chain_world {
    chain_world() {
        found = px::create_foundation(px::sdk_version, alloc, errors);
        sdk = px::create_physics(px::sdk_version, *found, px::tolerances_scale{}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        scene = sdk->create_scene(d);
        sk = ref_ptr<skeleton>(new skeleton);
        const char* names[4] = {"root", "a", "b", "c"};
        // Bone i hangs from bone i - 1 and has height i: "c" is bone 3, with parent 2 and height
        // 3. The root has no parent.
        for (uint16_t i = 0; i < 4; ++i) {
            matrix m = matrix::identity();
            m.m[3][1] = float(i);
            sk->add_bone(names[i], i ? uint16_t(i - 1) : bone_none, m);
        }
    }
    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errors;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
    ref_ptr<skeleton> sk;
};

struct chain_owner final : shell_owner {
    const matrix& owner_xform() const override { return xform; }
    bool has_visual() const override { return true; }
    skeleton_instance* owner_skeleton() const override { return inst; }
    const char* owner_name() const override { return "chain"; }
    bool attached_to_parent() const override { return false; }
    uint32_t refresh_physics() override { return 0; }
    void on_physics_activity() override {}
    matrix xform = matrix::identity();
    // Must be set before the shell is bound to this owner, and must point to a skeleton instance
    // that outlives it.
    skeleton_instance* inst = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static chain_world w;
    // The first two bytes, low byte first, are folded into versions 0 to 39: 1E 00 stays 30, while
    // 2A 00 (42) becomes 2.
    const uint16_t version = uint16_t(data[0] | (data[1] << 8)) % 40;
    std::vector<uint8_t> bytes(data + 2, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    skeleton_instance inst(w.sk.get());
    chain_owner owner;
    owner.inst = &inst;
    shape_user_data_pool pool;
    cnxph_shell_breakable shell(nullptr, pool);
    shell.bind_owner(&owner);
    px::rigid_dynamic* a = w.sdk->create_rigid_dynamic({{}, {0, 1, 0}});
    // Each box sits at its bone's height: the actor is at 1, so local heights 0, 1 and 2 give 1, 2
    // and 3. The tag tells the shell which bone a shape belongs to.
    for (uint16_t bone = 1; bone <= 3; ++bone) {
        px::shape* s = w.sdk->create_shape(px::geometry::make_box({0.2f, 0.2f, 0.2f}), &w.mat, 1, true, 3);
        s->set_local_pose({{}, {0, float(bone - 1), 0}});
        shell.tag_shape(*s, bone);
        a->attach_shape(*s);
    }
    w.scene->add_actor(*a);
    auto* e = new shell_element;
    shell.add_element(e);
    e->bind(a, 1, inst.bone_matrix(1));
    shell_active_state* state = nullptr;
    shell.load_active_state(*r, version, state);
    shell.apply_active_state(state);
    // Applying must consume the state and null the caller's pointer, also when loading gave no
    // state.
    if (state) __builtin_trap();
    // Three shapes can part into three bodies at most.
    if (shell.element_count() > 3) __builtin_trap();
    for (uint32_t i = 0; i < shell.element_count(); ++i) {
        shell_element* x = shell.element(i);
        // Bone 0, the root, carries no shape, so no body may be bound to it.
        if (x->bone_id() < 1 || x->bone_id() > 3) __builtin_trap();
        const px::vec3 p = x->actor()->global_pose().p;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) __builtin_trap();
    }
    // The scene is static and outlives this input, so the shell is emptied before the next one
    // adds its body.
    shell.clear();
    return 0;
}
