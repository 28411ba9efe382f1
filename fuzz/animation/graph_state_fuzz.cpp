// A model's animation state comes from a saved game: whatever its bytes, a graph animator over the
// demo character's graph reads them through the checked reader; a state it refuses leaves no graph
// instance behind, and one it accepts can be stepped, posed, saved again and destroyed down to zero
// instance bytes.
#include <cstdint>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/playback/graph_animator.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/graph_state_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static anim_node_registry reg;
    static state_node* root = graph_state_shape(reg);
    static ref_ptr<skeleton> skel = graph_state_skeleton();
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    skeleton_instance inst(skel.get());
    graph_animator* g = inst.create_graph_animator(root);
    if (!g) return 0;
    r->mute_failures();
    const bool ok = g->load_state(*r, 0);
    if (!ok) {
        if (g->has_instance() || g->instance_bytes() != 0) __builtin_trap();
        return 0;
    }
    g->update_tracks(g->last_track_time() + 50);
    g->update_pose();
    storage_ref storage(memory_writer::create());
    if (ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10)) g->save_state(*w);
    g->reset();
    if (g->has_instance() || g->instance_bytes() != 0) __builtin_trap();
    return 0;
}
