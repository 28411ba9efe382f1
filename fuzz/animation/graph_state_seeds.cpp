// Writes the seed inputs of the saved animation-state fuzz target with the graph animator's own
// saver, as an NPC's save holds it: active over the demo shape's instance as started (standing in
// mid-fade), with a request being served and with root motion, faded into moving, choosing its
// idles past a re-pick, and inactive;
// plain and keyed, each cut short.
#include <string>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/playback/graph_animator.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/graph_state_shape.h"
#include "fuzz/seed_file.h"

namespace {

enum class shape { started, serving, moving, choosing, inactive };

std::vector<uint8_t> saved_state(state_node& root, const ref_ptr<skeleton>& skel, uint8_t flags, shape how) {
    skeleton_instance inst(skel.get());
    graph_animator* g = inst.create_graph_animator(&root);
    if (!g) return {};
    g->activate();
    g->update_tracks(1000);
    g->update_tracks(1033);
    if (how == shape::serving || how == shape::moving)
        g->request(str_shared("walk"), 1.0f, delegate(), delegate(), delegate(), 0, 0);
    // Faded into moving: the blend under the IK node's lock.
    if (how == shape::moving)
        for (uint32_t t = 1066; t <= 1500; t += 33)
            g->update_tracks(t);
    // Past the first pick's end: the chooser holds its second pick with the round's mask.
    if (how == shape::choosing) {
        g->request(str_shared("idle"), 1.0f, delegate(), delegate(), delegate(), 0, 0);
        for (uint32_t t = 1066; t <= 2600; t += 33)
            g->update_tracks(t);
    }
    if (how == shape::inactive) g->deactivate();
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (w) g->save_state(*w);
    }
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    anim_node_registry reg;
    state_node* root = graph_state_shape(reg);
    ref_ptr<skeleton> skel = graph_state_skeleton();
    bool ok = true;
    const std::pair<shape, const char*> shapes[] = {{shape::started, "started"},
                                                    {shape::serving, "serving"},
                                                    {shape::moving, "moving"},
                                                    {shape::choosing, "choosing"},
                                                    {shape::inactive, "inactive"}};
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)})
        for (const auto& [how, label] : shapes) {
            const std::vector<uint8_t> b = saved_state(*root, skel, flags, how);
            if (b.empty()) ok = false;
            const std::string name = std::string(label) + (flags & 1 ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    destroy_anim_graph(root);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"graph_state", {"corpus folder"}, &write_seeds});
