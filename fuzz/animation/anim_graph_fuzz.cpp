// A skeleton's animation graph comes from a file: whatever its bytes, the loader reads inside them
// and either refuses the graph whole or builds one whose every node can be started, stepped,
// asked for a request and stopped again, leaving no instance bytes behind.
#include <cstdint>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static anim_node_registry reg;
    if (!reg.size()) register_anim_node_classes(reg);
    // An exact-size copy, so a read past the archive's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    ref_ptr<archive_stream> section = r->open_section(0, "skeleton");
    if (!section) return 0;
    anim_context ctx;
    ctx.registry = &reg;
    state_node* root = load_anim_graph(*section, "fuzz", ctx);
    if (!root) return 0;
    anim_graph_state st;
    uint32_t to = 100;
    anim_graph_step(root, st, 0, to, ctx, nullptr);
    anim_context run = ctx;
    run.storage = &st.storage;
    if (st.storage.root)
        root->handle_request(st.storage.root, run, str_shared("walk"), 1.0f, {}, {}, {}, 0, 0);
    to = 200;
    anim_graph_step(root, st, 100, to, ctx, nullptr);
    anim_graph_stop(root, st, 200, ctx);
    if (st.storage.instance_bytes != 0) __builtin_trap();
    destroy_anim_graph(root);
    return 0;
}
