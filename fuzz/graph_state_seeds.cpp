// Writes the seed inputs of the saved graph-state fuzz target with the graph's own saver: the demo
// shape's instance as started, and with a request being served, plain and keyed, each cut short.
#include <string>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "graph_state_shape.h"
#include "seed_file.h"

namespace {

std::vector<uint8_t> saved_state(state_node& root, uint8_t flags, bool serving) {
    anim_instance_storage st;
    anim_context ctx;
    ctx.storage = &st;
    root.start_instance(&st.root, 0, ctx, str_shared());
    if (serving && st.root) {
        state_instance* si = static_cast<state_instance*>(st.root);
        si->req.request = str_shared("walk");
        si->req.level = 2;
        si->param = str_shared("stand");
    }
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (w && st.root) root.save_instance_state(st.root, nullptr, *w, ctx);
    }
    root.stop_instance(&st.root, 0, ctx, true);
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    anim_node_registry reg;
    state_node* root = graph_state_shape(reg);
    bool ok = true;
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)})
        for (bool serving : {false, true}) {
            const std::vector<uint8_t> b = saved_state(*root, flags, serving);
            if (b.empty()) ok = false;
            const std::string name =
                std::string(serving ? "serving" : "started") + (flags & 1 ? "_keyed" : "_plain");
            ok = seed_file::write(dir, name, b) && ok;
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    destroy_anim_graph(root);
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"graph_state", {"corpus folder"}, &write_seeds});
