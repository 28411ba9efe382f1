/*
 * Gives graph nodes their default behaviour and manages the per-animator records they work on. A
 * node is shared, so what changes while it runs sits in a record reached through a slot, which is
 * passed by address because the record may move. Starting allocates and initializes a record, the
 * advance pass may move it into a new arena, and stopping ends it and frees it. The storage in the
 * context counts the record bytes and is marked stale whenever a record is made or freed, which
 * makes the next graph step pack again. The remaining methods read and write descriptions and
 * saved state, or answer queries with a plain default.
 */
#include "animation/graph/anim_node.h"

#include <cstring>
#include <new>

#include "animation/graph/move_ideal.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/memory/global_heap.h"

namespace {

// The name is static because class_name returns a reference, which must stay valid after the call.
const str_shared& empty_name() {
    static const str_shared none;
    return none;
}

// The end is exclusive: with a start of 0x1000 and a size of 0x40, 0x103F is inside and 0x1040 is
// not. A null start holds nothing, so without an arena each record counts as outside.
bool inside(const void* p, const uint8_t* start, uint32_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return start && b >= start && b < start + size;
}

} // namespace

anim_node::anim_node() : result_(this) {}

anim_node::~anim_node() = default;

void anim_node::enum_output_pins(anim_pin_visitor& v) {
    v.pin(&result_, "result");
}

void anim_node::enum_input_pins(anim_pin_visitor&) {}

namespace {

// The editor's place of a node and its caption: read past, written as the origin and no caption.
bool io_editor_keys(archive_stream& ar, bool caption) {
    uint16_t x = 0, y = 0;
    io(ar, "posx", x);
    io(ar, "posy", y);
    if (caption) {
        str_shared text("");
        io(ar, "caption", text);
    }
    return !ar.failed();
}

} // namespace

// The archive's direction decides what the shared helper does, so this body equals that of
// save_default_pos. Neither touches the caption key, unlike io_common.
void anim_node::skip_editor_pos(archive_stream& ar) {
    io_editor_keys(ar, false);
}

void anim_node::save_default_pos(archive_stream& ar) const {
    io_editor_keys(ar, false);
}

uint32_t anim_node::class_id() const {
    return 0xFFFFFFFFu;
}

const str_shared& anim_node::class_name() const {
    return empty_name();
}

// ---- instance lifecycle -------------------------------------------------------------------------

void anim_node::start_instance(void** slot, uint32_t time, const anim_context& ctx,
                               const str_shared& start_request) {
    // A slot that already holds a record is left alone, so a second start neither restarts nor
    // leaks it.
    if (!slot || *slot) return;
    void* rec = nullptr;
    create_instance(&rec, ctx);
    // The slot is written only after init has accepted the record. On a refusal, destroying
    // through the local pointer also nulls it, and the slot stays empty.
    if (rec && !init_instance(rec, time, ctx, start_request)) destroy_instance(&rec, ctx);
    *slot = rec;
}

void anim_node::stop_instance(void** slot, uint32_t time, const anim_context& ctx, bool silent) {
    if (!slot || !*slot) return;
    // The order matters: deinit needs the whole record, the pose record is reached through a
    // pointer inside it, and only then may the memory go. Destroying also nulls the slot, so a
    // second stop does nothing.
    deinit_instance(*slot, time, ctx, silent);
    release_pose_record(*slot);
    destroy_instance(slot, ctx);
}

void anim_node::take_pose_record(void* instance, move_ideal** slot, const pose_triple& target, bool a, bool b,
                                 bool c, uint32_t time, const anim_context& ctx) {
    if (!slot) return;
    // Only the target's rotation and translation are handed on; its remaining part is not used.
    move_ideal::start(*this, instance, slot, target.rotation, target.translation, a, b, c, time, ctx);
}

void anim_node::release_pose_record(void* instance) {
    if (!instance) return;
    anim_instance* rec = static_cast<anim_instance*>(instance);
    move_ideal_pool::instance().release(rec->pose_record);
}

// ---- saved state --------------------------------------------------------------------------------

bool anim_node::io_instance_common(void** slot, archive_stream& ar, const anim_context& ctx) {
    if (!slot) return false;
    const bool writing = ar.is_writer();
    // A load may meet an empty slot and then makes a record without init_instance, as the state
    // comes from the archive. A writer never creates one.
    if (!writing && !*slot) create_instance(slot, ctx);
    anim_instance* rec = static_cast<anim_instance*>(*slot);
    bool exists = rec && rec->pose_record;
    // The flag comes before the pose record in the archive, so a reader knows whether its data
    // follows. On a write it is also false when there is no instance at all.
    io(ar, "p2p_move_ideal_exists", exists);
    if (writing) {
        if (exists) move_ideal::write(ar, *rec->pose_record, ctx.now_ms);
        return !ar.failed();
    }
    // Reached when the allocation failed, or when the node's instance size is zero and there is no
    // record to fill.
    if (!rec) return false;
    if (exists && !ar.failed()) {
        // A pose record the instance already holds is read over instead of taking a second one
        // from the pool.
        if (!rec->pose_record) rec->pose_record = move_ideal_pool::instance().acquire();
        if (!rec->pose_record) return false;
        move_ideal::read(ar, *rec->pose_record, ctx.now_ms);
    }
    return !ar.failed();
}

bool anim_node::io_child_state(anim_node* node, void** child, state_node* owner, archive_stream& ar,
                               uint16_t tag, const anim_context& ctx) {
    if (!node || !child) return false;
    // Loading passes the child's slot, since the child may have to create its record. Saving
    // passes the record itself, and the tag plays no part in it.
    if (!ar.is_writer()) return node->load_instance_state(child, owner, ar, tag, ctx);
    node->save_instance_state(*child, owner, ar, ctx);
    return !ar.failed();
}

bool anim_node::load_instance_common(void** slot, archive_stream& ar, const anim_context& ctx) {
    return io_instance_common(slot, ar, ctx);
}

void anim_node::save_instance_common(const void* instance, archive_stream& ar,
                                     const anim_context& ctx) const {
    // The writer creates nothing: the node is only read.
    void* record = const_cast<void*>(instance);
    // The casts are needed because one routine serves both directions. They rely on the archive
    // being a writer: with a reader the same call would change the record.
    const_cast<anim_node*>(this)->io_instance_common(&record, ar, ctx);
}

bool anim_node::load_instance_state(void** slot, state_node*, archive_stream& ar, uint16_t,
                                    const anim_context& ctx) {
    return load_instance_common(slot, ar, ctx);
}

void anim_node::save_instance_state(void* instance, state_node*, archive_stream& ar,
                                    const anim_context& ctx) {
    save_instance_common(instance, ar, ctx);
}

// ---- the answers of a node that knows nothing ------------------------------------------------------

bool anim_node::handle_request(void*, const anim_context&, const str_shared&, float, const delegate&,
                               const delegate&, const delegate&, uint8_t, uint8_t) {
    return false;
}
bool anim_node::query_request(void*, const anim_context&, const str_shared&) {
    return false;
}
bool anim_node::can_handle_request(void*, const str_shared&, bool) {
    return false;
}
bool anim_node::advance(void** slot, uint32_t, uint32_t&, uint32_t, uint32_t*, const anim_context& ctx) {
    // Even a node with nothing to advance has to move its record here. The graph step frees the
    // old arena after this pass, and a record left in it would be lost. An override has to see to
    // this itself.
    relocate(slot, ctx);
    return false;
}
bool anim_node::update(void**, uint32_t, uint32_t, const anim_context&, uint32_t*) {
    return false;
}
bool anim_node::evaluate_pose(void*, const anim_bone_mask&, const anim_context&, pose_program&) {
    return false;
}
bool anim_node::extract_root_motion(void*, const anim_context&, bool&, pose_triple&, move_ideal*, bool&,
                                    pose_triple&, float&) {
    // False means there is no answer, and the output arguments stay as the caller set them. The
    // same holds for the other queries here that return false, so a caller must test the result
    // before using a value.
    return false;
}
bool anim_node::collect_pose_entries(void*, const anim_context&, const anim_bone_mask&, void*, void*) {
    return false;
}
bool anim_node::get_cycle_duration(void*, const anim_context&, float&) {
    return false;
}
bool anim_node::set_cycle_duration(void*, const anim_context&, float) {
    return false;
}
bool anim_node::seek_between_events(void*, const anim_context&, const str_shared&, const str_shared&) {
    return false;
}
bool anim_node::events_around(void*, const anim_context&, const u_vector<str_shared>&, float&, str_shared&,
                              float&, str_shared&) {
    return false;
}
bool anim_node::seek_to_event(void*, const anim_context&, float, const str_shared&) {
    return false;
}
bool anim_node::find_synch_event(void*, const anim_context&, const u_vector<str_shared>&, float&,
                                 str_shared&) {
    return false;
}
bool anim_node::find_synch_event_static(const anim_context&, const u_vector<str_shared>&, float&,
                                        str_shared&) {
    return false;
}
bool anim_node::get_duration(void*, const anim_context&, float&) {
    return false;
}
bool anim_node::get_duration_static(const anim_context&, float&) {
    return false;
}
bool anim_node::root_transform(void*, const anim_context&, pose_triple&, float) {
    return false;
}
bool anim_node::root_transform_static(const anim_context&, pose_triple&, float) {
    return false;
}
bool anim_node::root_path_points(void*, const anim_context&, vec4f*) {
    return false;
}
bool anim_node::root_path_points_static(const anim_context&, vec4f*) {
    return false;
}
bool anim_node::marker_range(void*, const anim_context&, float&, float&) {
    return false;
}
bool anim_node::marker_range_static(const anim_context&, float&, float&) {
    return false;
}
bool anim_node::phase(void*, const anim_context&, float&) {
    return false;
}
bool anim_node::time_to_phase(void*, float, uint32_t, uint32_t&) {
    return false;
}
bool anim_node::current_time(void*, const anim_context&, float&) {
    return false;
}
bool anim_node::seek(void*, const anim_context&, float) {
    return false;
}
bool anim_node::time_to_position(void*, float, uint32_t, uint32_t&) {
    return false;
}
bool anim_node::is_looped(void*, const anim_context&, bool&) {
    return false;
}
bool anim_node::is_delta(void*, const anim_context&, bool&) {
    return false;
}
bool anim_node::is_delta_static(const anim_context&, bool&) {
    return false;
}
bool anim_node::can_restart(void*) {
    return true;
}
bool anim_node::weight(void*, const anim_context&, float& fraction) {
    // Unlike its neighbours this query has an answer: a node that doesn't blend counts in full.
    fraction = 1.0f;
    return true;
}
bool anim_node::collect_locomotion(const str_shared&, const anim_context&, void*, void*, int32_t&) {
    return false;
}
bool anim_node::owns_instance(void* instance, const anim_node* other, const void* other_instance) {
    // Both must match. Animators share the nodes of a graph, so the node alone would not tell
    // whose record is meant.
    return this == other && instance == other_instance;
}
bool anim_node::has_input(const anim_node*) const {
    return false;
}
void anim_node::collect_inputs(u_vector<anim_node*>&) const {}

// ---- description --------------------------------------------------------------------------------

bool anim_node::io_common(archive_stream& ar) {
    return io_editor_keys(ar, true);
}

bool anim_node::load_common(archive_stream& ar) {
    return io_common(ar);
}

void anim_node::save_common(archive_stream& ar) {
    io_common(ar);
}

bool anim_node::load_config(state_node*, archive_stream& ar, const anim_context&) {
    return load_common(ar);
}

void anim_node::save_config(state_node*, archive_stream& ar) const {
    save_common(ar);
}

uint16_t anim_node::read_name_index(archive_stream& ar, const skeleton* s, const char* key,
                                    str_shared* name) {
    return read_name_index_of(ar, s, key, name);
}

uint16_t anim_node::read_name_index_of(archive_stream& ar, const skeleton* s, const char* key,
                                       str_shared* name) {
    str_shared n;
    ar.read_stringz(0, key, n);
    // The name is handed out before the lookup, so the caller has it even when the skeleton is
    // null or lacks the parameter.
    if (name) *name = n;
    if (!s || n.empty()) return 0xFFFF;
    const u_vector<skeleton::param>& list = s->params();
    // The first match wins. With parameters "speed" and "turn", the name "turn" gives 1 and an
    // unlisted name gives 0xFFFF.
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i].name == n) return uint16_t(i);
    return 0xFFFF;
}

void anim_node::io_param_name(archive_stream& ar, const skeleton* s, const char* key, uint16_t& index,
                              str_shared& name) {
    // Writing stores the name and ignores the index, so a name that found no parameter on loading
    // is still saved unchanged.
    if (ar.is_writer()) {
        io(ar, key, name);
        return;
    }
    index = read_name_index_of(ar, s, key, &name);
}

void anim_node::write_name_index(archive_stream& ar, const skeleton* s, const char* key,
                                 uint16_t index) const {
    const char* text = "";
    // An index that is unset or beyond the parameter list is written as empty text, which
    // read_name_index_of turns back into 0xFFFF.
    if (s && index != 0xFFFF && index < s->params().size() && s->params()[index].name.c_str())
        text = s->params()[index].name.c_str();
    ar.write_stringz(0, key, text);
}

// ---- instance storage ---------------------------------------------------------------------------

void* alloc_instance(uint32_t size, const anim_context& ctx) {
    // A node whose instance size is zero gets no record, and start_instance then leaves its slot
    // null.
    if (!size) return nullptr;
    void* p = global_heap::instance()->realloc(nullptr, size, 16, "anim instance");
    if (!p) return nullptr;
    // Records start as zero bytes with no constructor run, so a type used as a record must be
    // valid in that form. The null pose record that io_instance_common tests for comes from here.
    std::memset(p, 0, size);
    if (ctx.storage) {
        // The running sum sizes the next arena, and clearing the flag makes the next step build
        // it.
        ctx.storage->instance_bytes += int32_t(size);
        ctx.storage->arena_valid = 0;
    }
    return p;
}

void free_instance(void** slot, uint32_t size, const anim_context& ctx) {
    if (!slot || !*slot) return;
    void* p = *slot;
    *slot = nullptr;
    if (ctx.storage) {
        // The size must equal the one given to alloc_instance, or the sum drifts: records of 64
        // and 32 bytes count 96, and freeing the second must bring it back to 64.
        ctx.storage->instance_bytes -= int32_t(size);
        ctx.storage->arena_valid = 0;
        // A record within the arena is no heap block of its own. Its bytes are given back with the
        // whole arena.
        if (inside(p, ctx.storage->arena, ctx.storage->arena_size)) return;
    }
    global_heap::instance()->realloc(p, 0);
}

void relocate_instance(void** slot, uint32_t size, const anim_context& ctx) {
    if (!slot || !*slot || !size || !ctx.new_arena || !ctx.new_arena_cursor) return;
    // A record already moved in this pass stays where it is, so a second visit does no harm.
    if (inside(*slot, ctx.new_arena, uint32_t(ctx.new_arena_end - ctx.new_arena))) return;
    uint8_t* at = *ctx.new_arena_cursor;
    // Rounding up to 16 keeps the next record aligned: a size of 40 moves the cursor by 48. The
    // cursor stops at the arena's end when the rounding would pass it.
    const uint32_t step = (size + 15u) & ~15u;
    // A record that does not fit before the arena's end stays on the heap until the next arena.
    if (!at || at + size > ctx.new_arena_end) return;
    // This is a plain byte copy, so a record must not hold pointers into itself. A pointer taken
    // into it before the move is stale afterwards and has to be fetched again through the slot.
    std::memcpy(at, *slot, size);
    const bool in_old = ctx.storage && inside(*slot, ctx.storage->arena, ctx.storage->arena_size);
    // Only a record with its own heap block is freed here. One from the old arena goes when the
    // graph step frees that arena.
    if (!in_old) global_heap::instance()->realloc(*slot, 0);
    *slot = at;
    *ctx.new_arena_cursor = at + step > ctx.new_arena_end ? ctx.new_arena_end : at + step;
}

void anim_node::relocate(void** slot, const anim_context& ctx) const {
    // Most steps build no arena: they skip the size query.
    if (!ctx.new_arena) return;
    relocate_instance(slot, instance_size(), ctx);
}

void anim_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    *out = alloc_instance(instance_size(), ctx);
}

void anim_node::destroy_instance(void** slot, const anim_context& ctx) {
    // Creating, moving and destroying each ask instance_size again, so its answer must not change
    // while a record lives.
    free_instance(slot, instance_size(), ctx);
}

bool anim_node::init_instance(void*, uint32_t, const anim_context&, const str_shared&) {
    // Accepts the zeroed record as it is. An override that returns false makes start_instance
    // destroy the record and leave the slot empty.
    return true;
}

void anim_node::deinit_instance(void*, uint32_t, const anim_context&, bool) {}

void anim_node::refresh_pose_record(void* instance, const anim_context& ctx) const {
    anim_instance* rec = static_cast<anim_instance*>(instance);
    if (!rec || !rec->pose_record) return;
    // The slot inside the record is passed, not just the pose record, so the call can change what
    // the instance holds.
    move_ideal::update_progress(*this, instance, &rec->pose_record, ctx);
}
