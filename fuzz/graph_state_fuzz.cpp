// A graph's per-object state comes from a saved game: whatever its bytes, the root of the demo
// character's graph reads inside them; a state it refuses leaves no instance behind, and one it
// accepts can be stepped, saved again and stopped down to zero instance bytes.
#include <cstdint>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "graph_state_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static anim_node_registry reg;
    static state_node* root = graph_state_shape(reg);
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    anim_graph_state st;
    anim_context ctx;
    ctx.storage = &st.storage;
    const bool ok = root->load_instance_state(&st.storage.root, nullptr, *r, 0, ctx);
    if (!ok) {
        if (st.storage.root || st.storage.instance_bytes != 0) __builtin_trap();
        return 0;
    }
    uint32_t to = 50;
    anim_graph_step(root, st, 0, to, ctx, nullptr);
    storage_ref storage(memory_writer::create());
    if (ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0x10)) {
        anim_context save = ctx;
        save.storage = &st.storage;
        if (st.storage.root) root->save_instance_state(st.storage.root, nullptr, *w, save);
    }
    anim_graph_stop(root, st, 50, ctx);
    if (st.storage.instance_bytes != 0) __builtin_trap();
    return 0;
}
