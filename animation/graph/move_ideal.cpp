/*
 * Records where an animation will carry the character and how far it has come, using records from
 * a shared pool. A move begins with start, which takes a record, lets begin sample the node's
 * window and root poses, and then stores targets and flags. update_progress samples the node again
 * on each call and returns the record to the pool at the end of the motion. The pool keeps its
 * free records in a linked list under a spin lock. Reading and writing a record share one routine,
 * so both follow the same field order.
 */
#include "animation/graph/move_ideal.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "animation/graph/anim_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/quaternion.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

namespace {

// Expresses p in the frame of ref. The move code passes the entry pose as ref, which makes the
// stored poses offsets from where the move began.
void relative(pose_triple& out, const pose_triple& ref, const pose_triple& p) {
    qt_relative(out.rotation, out.translation, out.third, ref.rotation, ref.translation, ref.third,
                p.rotation, p.translation, p.third);
}

// The node's root pose at a phase relative to the entry pose; the entry itself when the node has
// no pose there.
void pose_at(pose_triple& out, const anim_node& node, void* instance, const anim_context& ctx,
             const pose_triple& entry, float phase) {
    pose_triple p;
    if (const_cast<anim_node&>(node).root_transform(instance, ctx, p, phase))
        relative(out, entry, p);
    else
        out = entry;
}

} // namespace

namespace {
// Built at compile time, so it goes at exit after every static object made while the program ran:
// a function's static would be made by the first move record and freed its pages before an older
// static object holding a record gave it back.
constinit move_ideal_pool g_move_ideal_pool;
} // namespace

move_ideal_pool& move_ideal_pool::instance() {
    return g_move_ideal_pool;
}

// Runs with the pool's lock held and the free list empty; acquire is its caller.
bool move_ideal_pool::refill() {
    void* page =
        global_heap::instance()->realloc(nullptr, sizeof(move_ideal) * page_records, 16, "move records");
    if (!page) return false;
    // The page is noted before its records are linked, because the destructor finds pages through
    // pages_ alone. If it cannot be noted it goes straight back to the heap.
    if (!pages_.push_back(page)) {
        global_heap::instance()->realloc(page, 0);
        return false;
    }
    move_ideal* recs = static_cast<move_ideal*>(page);
    // Linked in address order: the first record of the page is handed out first.
    for (uint32_t i = page_records; i-- > 0;) {
        // A free record's own first bytes hold the link, so the list needs no extra memory.
        // Linking runs from record 7 down to 0, which leaves free_ at record 0.
        free_link* l = reinterpret_cast<free_link*>(&recs[i]);
        l->next = free_;
        free_ = l;
    }
    return true;
}

move_ideal* move_ideal_pool::acquire() {
    spin_lock_take(lock_);
    if (!free_ && !refill()) {
        spin_lock_release(lock_);
        return nullptr;
    }
    free_link* l = free_;
    free_ = l->next;
    spin_lock_release(lock_);
    // No constructor runs here, so the default values in the struct do not apply, and the first
    // bytes still hold the old list link. The record has left the list by now, so flags can be
    // written without the lock.
    move_ideal* m = reinterpret_cast<move_ideal*>(l);
    m->flags = 0;
    return m;
}

// A record may be given back once per acquire; a second time would link it into the list twice.
// Clearing the caller's pointer turns a repeated call through that pointer into a no-op, but other
// copies of it are not cleared.
void move_ideal_pool::release(move_ideal*& p) {
    if (!p) return;
    free_link* l = reinterpret_cast<free_link*>(p);
    spin_lock_take(lock_);
    l->next = free_;
    free_ = l;
    spin_lock_release(lock_);
    p = nullptr;
}

uint32_t move_ideal_pool::page_count() {
    spin_lock_take(lock_);
    const uint32_t n = pages_.size();
    spin_lock_release(lock_);
    return n;
}

// Frees whole pages, including records that are still held, so holders must have given theirs back
// by then.
move_ideal_pool::~move_ideal_pool() {
    spin_lock_take(lock_);
    for (void* page : pages_)
        global_heap::instance()->realloc(page, 0);
    pages_.free();
    free_ = nullptr;
    spin_lock_release(lock_);
}

void move_ideal::begin(move_ideal& m, const anim_node& node, void* instance, uint32_t time,
                       const anim_context& ctx) {
    anim_node& n = const_cast<anim_node&>(node);
    m.start_pose = pose_triple{};
    if (ctx.owner_world) {
        quat_from_scaled_matrix(m.start_pose.rotation, ctx.owner_world, 0.1f);
        m.start_pose.translation =
            vec4f{ctx.owner_world[3][0], ctx.owner_world[3][1], ctx.owner_world[3][2], 0.0f};
    }
    float from = 0.0f, to = 0.0f;
    // Without a jump window the record keeps its old poses, window and start time; just the start
    // pose has been renewed.
    if (!n.marker_range(instance, ctx, from, to)) return;
    m.jump_from = from;
    m.jump_to = to;
    float e = 0.0f;
    if (n.phase(instance, ctx, e)) {
        // Keeps the window ahead of the current phase and at least about 0.001 wide. With marks
        // 0.2 to 0.6, phase 0.3 gives 0.3 to 0.6, phase 0.7 gives 0.7 to 0.701, and phase 1 gives
        // 0.999 to 1.
        m.jump_from = std::fmin(std::fmax(m.jump_from, e), 0.999f);
        m.jump_to = std::fmin(std::fmax(std::fmax(m.jump_to, e), m.jump_from + 0.001f), 1.0f);
    }
    pose_triple entry;
    // When the phase query gave no answer, e is still 0 and the entry pose is taken at the
    // beginning of the motion.
    if (!n.root_transform(instance, ctx, entry, e)) entry = pose_triple{};
    m.entry = entry;
    pose_at(m.at_end, node, instance, ctx, entry, 1.0f);
    pose_at(m.at_from, node, instance, ctx, entry, m.jump_from);
    pose_at(m.at_to, node, instance, ctx, entry, m.jump_to);
    m.at_progress = pose_triple{};
    m.start_time = time;
}

void move_ideal::start(const anim_node& node, void* instance, move_ideal** slot, const quatf& rot_target,
                       const vec4f& pos_target, bool first, bool second, bool third, uint32_t time,
                       const anim_context& ctx) {
    if (!slot) return;
    // The old content of *slot is overwritten, not released, so the caller must give back an
    // earlier record first. Without memory *slot becomes null and no move starts.
    move_ideal* m = move_ideal_pool::instance().acquire();
    *slot = m;
    if (!m) return;
    float from = 0.0f, to = 0.0f;
    // begin does not report whether the node has a window, so it is asked for here as well; the
    // targets are stored only when it has one.
    const bool marked = const_cast<anim_node&>(node).marker_range(instance, ctx, from, to);
    begin(*m, node, instance, time, ctx);
    if (marked) {
        m->pos_target = pos_target;
        m->rot_target = rot_target;
    }
    // Assigns the whole word, dropping earlier bits. The third argument works in reverse, clearing
    // the fit bit: all three false gives 0x03, first and third true gives 0x05.
    m->flags = move_flag_initialised | (third ? 0u : uint32_t(move_flag_fit)) |
               (first ? uint32_t(move_flag_first) : 0u) | (second ? uint32_t(move_flag_second) : 0u);
}

int move_ideal::update_progress(const anim_node& node, void* instance, move_ideal** slot,
                                const anim_context& ctx) {
    if (!slot || !*slot) return 0;
    move_ideal* m = *slot;
    anim_node& n = const_cast<anim_node&>(node);
    // The same bits as move_flags_refresh: 0x20, 0x80, 0x100, 0x200 and 0x800 add up to 0xBA0.
    m->flags |= 0xBA0u;
    float p = 0.0f;
    if (n.phase(instance, ctx, p)) {
        m->progress = p;
        m->flags |= move_flag_progress;
        pose_at(m->at_progress, node, instance, ctx, m->entry, p);
    }
    // A progress of 0.9995 ends the move, 0.998 does not. Release clears *slot and leaves m
    // pointing at a pooled record, so m must not be used after this line.
    if (std::fabs(m->progress - 1.0f) < 0.001f) move_ideal_pool::instance().release(*slot);
    return 0;
}

namespace {

// The flag key of an optional value.
struct valid_key {
    // "Q" becomes "Q_valid". Keys of up to 57 characters fit with the suffix. The temporary lives
    // until the end of the io call that reads its text.
    explicit valid_key(const char* key) { std::snprintf(text, sizeof text, "%s_valid", key); }
    char text[64];
};

} // namespace

bool io_optional_vec4f(archive_stream& ar, const char* key, vec4f& v) {
    bool has = ar.is_writer();
    io(ar, valid_key(key).text, has);
    if (has) io(ar, key, v);
    return !ar.failed();
}

bool io_optional_vec3f(archive_stream& ar, const char* key, vec4f& v) {
    bool has = ar.is_writer();
    io(ar, valid_key(key).text, has);
    if (has) {
        vec3f t{v.x, v.y, v.z};
        if (io(ar, key, t) && !ar.is_writer()) v = vec4f{t.x, t.y, t.z, v.w};
    }
    return !ar.failed();
}

namespace {

// All six poses are stored under the same two keys, so their order here is what tells them apart;
// changing it would swap poses in existing data.
pose_triple move_ideal::*const triples[6] = {&move_ideal::start_pose, &move_ideal::entry,
                                             &move_ideal::at_from,    &move_ideal::at_progress,
                                             &move_ideal::at_to,      &move_ideal::at_end};

} // namespace

namespace {

bool io_move(archive_stream& ar, move_ideal& m, uint32_t now) {
    const bool w = ar.is_writer();
    for (pose_triple move_ideal::*t : triples) {
        // Starts from the present rotation, so a reader that finds the value marked absent puts
        // the same rotation back. The pose's third part is not stored and keeps its value on
        // reading.
        vec4f q{(m.*t).rotation.x, (m.*t).rotation.y, (m.*t).rotation.z, (m.*t).rotation.w};
        io_optional_vec4f(ar, "Q", q);
        if (!w) (m.*t).rotation = quatf{q.x, q.y, q.z, q.w};
        io_optional_vec3f(ar, "T", (m.*t).translation);
    }
    vec3f pos = w ? vec3f{m.pos_target.x, m.pos_target.y, m.pos_target.z} : vec3f{};
    io(ar, "pos_target", pos);
    vec4f rot = w ? vec4f{m.rot_target.x, m.rot_target.y, m.rot_target.z, m.rot_target.w} : vec4f{};
    io(ar, "rot_target", rot);
    if (!w) {
        m.pos_target = vec4f{pos.x, pos.y, pos.z, 0.0f};
        m.rot_target = quatf{rot.x, rot.y, rot.z, rot.w};
    }
    io(ar, "start_time", io_time_age(m.start_time, now));
    io(ar, "progress", m.progress);
    io(ar, "jump_from", m.jump_from);
    io(ar, "jump_to", m.jump_to);
    io(ar, "flags", io_flags(m.flags));
    return !ar.failed();
}

} // namespace

bool move_ideal::read(archive_stream& ar, move_ideal& m, uint32_t now) {
    return io_move(ar, m, now);
}

void move_ideal::write(archive_stream& ar, const move_ideal& m, uint32_t now) {
    // The shared routine needs a mutable record for reading; its own assignments to the record are
    // skipped when writing.
    io_move(ar, const_cast<move_ideal&>(m), now);
}
