/*
 * Loads a skeleton's graph from its configuration record and steps one animator's records through
 * the shared root. A load hands back a whole root, or logs a reason and deletes what was read. A
 * step starts the root's record when needed, runs the advance pass, which may lower the step's end
 * and moves records into a fresh arena, sends the timed events now due, and runs the update pass
 * to that end. Root motion, fired names and callbacks follow only when the update pass ran.
 * Everything that differs between animators lives in the state passed in.
 */
#include "animation/graph/anim_graph.h"

#include <cstdio>

#include "animation/graph/node_container.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/config_records.h"

state_node* load_anim_graph(archive_stream& section, const char* path, const anim_context& load_ctx) {
    anim_load_report report;
    // Working on a copy leaves the caller's context as it was. The report is a local, so nothing
    // read here may keep the context's report pointer past this call.
    anim_context ctx = load_ctx;
    ctx.model = nullptr;
    ctx.report = &report;
    // The refusal below names the graph; the archive's own line would not.
    section.mute_failures();
    state_node* root = new (std::nothrow) state_node();
    if (!root) {
        log_printf("!A animation graph %s: %s", path, "no memory for its root");
        return nullptr;
    }
    const bool ok = root->load_config(nullptr, section, ctx) && !section.failed();
    if (!ok) {
        // A reason that a node has already reported is kept. The general one covers a read that
        // failed without giving any.
        if (!report.failed) anim_load_fail(ctx, "the graph record is damaged");
        log_printf("!A animation graph %s: %s", path, report.reason);
        destroy_anim_graph(root);
        return nullptr;
    }
    return root;
}

state_node* load_anim_graph(config_records& records, const char* skeleton_name,
                            const anim_context& load_ctx) {
    char path[1024];
    // The name "wolf" gives "content\scripts\wolf.bin". A null name counts as empty, and a path
    // over 1023 characters is cut.
    std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\", skeleton_name ? skeleton_name : "",
                  ".bin");
    ref_ptr<archive_stream> ar = records.open_archive(path);
    if (!ar) return nullptr;
    ref_ptr<archive_stream> section = ar->open_section(0, "skeleton");
    if (!section) return nullptr;
    return load_anim_graph(*section, path, load_ctx);
}

void destroy_anim_graph(state_node* root) {
    if (!root) return;
    // The links are released while the root and the nodes under it still exist, so this has to
    // come before the delete.
    root->release_links();
    delete root;
}

namespace {

// The arena bytes a step asks the cache for ahead of its passes: a large graph's records past this
// would only push out what the passes need first.
constexpr uint32_t prefetch_limit = 8192;

void free_arena(anim_graph_state& st) {
    if (st.storage.arena) global_heap::instance()->realloc(st.storage.arena, 0);
    st.storage.arena = nullptr;
    st.storage.arena_size = 0;
    st.storage.arena_valid = 0;
}

} // namespace

void anim_graph_stop(state_node* root, anim_graph_state& st, uint32_t now, anim_context ctx) {
    ctx.storage = &st.storage;
    ctx.new_arena = nullptr;
    // Stopping reads records that may lie in the arena, and free_instance compares their addresses
    // with it to decide what to give back to the heap. The arena therefore has to outlive this
    // call.
    if (root && st.storage.root) root->stop_instance(&st.storage.root, now, ctx, true);
    free_arena(st);
}

bool anim_graph_step(state_node* root, anim_graph_state& st, uint32_t from, uint32_t& to, anim_context ctx,
                     anim_step_listener* listener) {
    ctx.storage = &st.storage;
    ctx.new_arena = nullptr;
    ctx.new_arena_cursor = nullptr;
    ctx.new_arena_end = nullptr;
    if (!root) return false;
    // The slot can still be null afterwards, when no record could be made or its init refused.
    // That case ends the step below.
    if (st.enabled && !st.storage.root) root->start_instance(&st.storage.root, from, ctx, str_shared());
    if (!st.enabled) {
        if (st.storage.root) anim_graph_stop(root, st, ctx.now_ms, ctx);
        st.movement_valid = false;
        return false;
    }
    if (!st.storage.root) {
        st.movement_valid = false;
        return false;
    }
    ctx.step_ms = to - from;
    u_vector<anim_callback_call> callbacks;
    u_vector<str_shared> names;
    ctx.callbacks = &callbacks;
    ctx.timed_events = &st.timed;
    // A new arena of the counted size once records were made or freed since the last one.
    uint8_t* cursor = nullptr;
    uint8_t* fresh = nullptr;
    if (!st.storage.arena_valid) {
        const uint32_t size = st.storage.instance_bytes > 0 ? uint32_t(st.storage.instance_bytes) : 0u;
        fresh = size
                    ? static_cast<uint8_t*>(global_heap::instance()->realloc(nullptr, size, 16, "anim arena"))
                    : nullptr;
        // Set before the passes run: a record made or freed during them clears it again, and the
        // next step packs anew. It is set even when no arena was allocated, so the attempt isn't
        // repeated until the records change.
        st.storage.arena_valid = 1;
        if (fresh) {
            cursor = fresh;
            ctx.new_arena = fresh;
            ctx.new_arena_cursor = &cursor;
            ctx.new_arena_end = fresh + size;
        }
    }
    if (!fresh && st.storage.arena) {
        // The records lie together in the arena: asking for all its lines at once overlaps the
        // misses the passes would otherwise take one record after another down the active path.
        const uint32_t bytes =
            st.storage.arena_size < prefetch_limit ? st.storage.arena_size : prefetch_limit;
        for (uint32_t at = 0; at < bytes; at += 64)
            __builtin_prefetch(st.storage.arena + at);
    }
    uint32_t finished = 0;
    const bool advanced = root->advance(&st.storage.root, from, to, 0, &finished, ctx);
    if (fresh) {
        // The old arena can go only now, because the advance pass copied records out of it.
        if (st.storage.arena) global_heap::instance()->realloc(st.storage.arena, 0);
        st.storage.arena = fresh;
        // Only the part in use is kept as the size. It bounds both the prefetch and the test
        // whether a record lies in the arena.
        st.storage.arena_size = uint32_t(cursor - fresh);
    }
    ctx.new_arena = nullptr;
    ctx.new_arena_cursor = nullptr;
    ctx.new_arena_end = nullptr;
    bool updated = false;
    if (advanced) {
        // Events due by the (possibly lowered) end go now; later ones wait for their step.
        for (uint32_t i = 0; i < st.timed.size();) {
            // The signed difference keeps the order right when the millisecond clock wraps: time
            // 0xFFFFFFF0 against an end of 0x10 gives -32, so the event is due. After an erase the
            // index stays, since another event now stands there.
            if (int32_t(st.timed[i].time - to) <= 0) {
                if (listener) listener->on_timed_event(st.timed[i]);
                st.timed.erase(i);
            } else {
                ++i;
            }
        }
        ctx.fired_names = &names;
        uint32_t done = 0;
        updated = root->update(&st.storage.root, from, to, ctx, &done);
    }
    st.movement = pose_triple{};
    if (!updated) {
        st.movement_valid = false;
        return false;
    }
    bool valid = false, absolute = false;
    pose_triple out, accumulated;
    float cycle = 0.0f;
    // Cleared first, so a failed extraction or one without a valid result leaves no movement from
    // an earlier step marked as good.
    st.movement_valid = false;
    if (st.storage.root &&
        root->extract_root_motion(st.storage.root, ctx, valid, out, &st.move, absolute, accumulated, cycle) &&
        valid) {
        st.movement_valid = true;
        st.move_absolute = absolute;
        st.movement = out;
        st.cycle_length = cycle;
    }
    for (const str_shared& n : names)
        if (listener) listener->on_fired_name(n);
    // Callbacks run last, with the state already stored. Their list is local to this step, so it
    // survives a callback that stops the graph.
    for (const anim_callback_call& c : callbacks)
        if (!c.cb.empty()) c.cb.call<void, const str_shared*>(&c.name);
    return true;
}
