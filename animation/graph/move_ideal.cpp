#include "animation/graph/move_ideal.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "animation/graph/anim_node.h"
#include "core/archive/archive_stream.h"
#include "core/math/quaternion.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

namespace {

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

bool move_ideal_pool::refill() {
    void* page =
        global_heap::instance()->realloc(nullptr, sizeof(move_ideal) * page_records, 16, "move records");
    if (!page) return false;
    if (!pages_.push_back(page)) {
        global_heap::instance()->realloc(page, 0);
        return false;
    }
    move_ideal* recs = static_cast<move_ideal*>(page);
    // Linked in address order: the first record of the page is handed out first.
    for (uint32_t i = page_records; i-- > 0;) {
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
    move_ideal* m = reinterpret_cast<move_ideal*>(l);
    m->flags = 0;
    return m;
}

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
    if (!n.marker_range(instance, ctx, from, to)) return;
    m.jump_from = from;
    m.jump_to = to;
    float e = 0.0f;
    if (n.phase(instance, ctx, e)) {
        m.jump_from = std::fmin(std::fmax(m.jump_from, e), 0.999f);
        m.jump_to = std::fmin(std::fmax(std::fmax(m.jump_to, e), m.jump_from + 0.001f), 1.0f);
    }
    pose_triple entry;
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
    move_ideal* m = move_ideal_pool::instance().acquire();
    *slot = m;
    if (!m) return;
    float from = 0.0f, to = 0.0f;
    const bool marked = const_cast<anim_node&>(node).marker_range(instance, ctx, from, to);
    begin(*m, node, instance, time, ctx);
    if (marked) {
        m->pos_target = pos_target;
        m->rot_target = rot_target;
    }
    m->flags = move_flag_initialised | (third ? 0u : uint32_t(move_flag_fit)) |
               (first ? uint32_t(move_flag_first) : 0u) | (second ? uint32_t(move_flag_second) : 0u);
}

int move_ideal::update_progress(const anim_node& node, void* instance, move_ideal** slot,
                                const anim_context& ctx) {
    if (!slot || !*slot) return 0;
    move_ideal* m = *slot;
    anim_node& n = const_cast<anim_node&>(node);
    m->flags |= 0xBA0u;
    float p = 0.0f;
    if (n.phase(instance, ctx, p)) {
        m->progress = p;
        m->flags |= move_flag_progress;
        pose_at(m->at_progress, node, instance, ctx, m->entry, p);
    }
    if (std::fabs(m->progress - 1.0f) < 0.001f) move_ideal_pool::instance().release(*slot);
    return 0;
}

bool read_optional_vec4f(archive_stream& ar, const char* key, vec4f& v) {
    char valid[64];
    std::snprintf(valid, sizeof valid, "%s_valid", key);
    bool has = false;
    ar.read_bool(0, valid, has);
    if (has) ar.read_vec4f(0, key, v);
    return !ar.failed();
}

void write_optional_vec4f(archive_stream& ar, const char* key, const vec4f& v) {
    char valid[64];
    std::snprintf(valid, sizeof valid, "%s_valid", key);
    ar.write_bool(0, valid, true);
    ar.write_vec4f(0, key, v);
}

bool read_optional_vec3f(archive_stream& ar, const char* key, vec4f& v) {
    char valid[64];
    std::snprintf(valid, sizeof valid, "%s_valid", key);
    bool has = false;
    ar.read_bool(0, valid, has);
    if (has) {
        vec3f t{};
        if (ar.read_vec3f(0, key, t)) v = vec4f{t.x, t.y, t.z, v.w};
    }
    return !ar.failed();
}

void write_optional_vec3f(archive_stream& ar, const char* key, const vec4f& v) {
    char valid[64];
    std::snprintf(valid, sizeof valid, "%s_valid", key);
    ar.write_bool(0, valid, true);
    ar.write_vec3f(0, key, vec3f{v.x, v.y, v.z});
}

namespace {

pose_triple move_ideal::*const triples[6] = {&move_ideal::start_pose, &move_ideal::entry,
                                             &move_ideal::at_from,    &move_ideal::at_progress,
                                             &move_ideal::at_to,      &move_ideal::at_end};

} // namespace

bool move_ideal::read(archive_stream& ar, move_ideal& m, uint32_t now) {
    for (pose_triple move_ideal::*t : triples) {
        vec4f q{(m.*t).rotation.x, (m.*t).rotation.y, (m.*t).rotation.z, (m.*t).rotation.w};
        read_optional_vec4f(ar, "Q", q);
        (m.*t).rotation = quatf{q.x, q.y, q.z, q.w};
        read_optional_vec3f(ar, "T", (m.*t).translation);
    }
    vec3f pos{};
    ar.read_vec3f(0, "pos_target", pos);
    m.pos_target = vec4f{pos.x, pos.y, pos.z, 0.0f};
    vec4f rot{};
    ar.read_vec4f(0, "rot_target", rot);
    m.rot_target = quatf{rot.x, rot.y, rot.z, rot.w};
    ar.read_time_age(0, "start_time", m.start_time, now);
    ar.read_fp32(0, "progress", m.progress);
    ar.read_fp32(0, "jump_from", m.jump_from);
    ar.read_fp32(0, "jump_to", m.jump_to);
    ar.read_flags32(0, "flags", m.flags);
    return !ar.failed();
}

void move_ideal::write(archive_stream& ar, const move_ideal& m, uint32_t now) {
    for (pose_triple move_ideal::*t : triples) {
        const quatf& q = (m.*t).rotation;
        write_optional_vec4f(ar, "Q", vec4f{q.x, q.y, q.z, q.w});
        write_optional_vec3f(ar, "T", (m.*t).translation);
    }
    ar.write_vec3f(0, "pos_target", vec3f{m.pos_target.x, m.pos_target.y, m.pos_target.z});
    ar.write_vec4f(0, "rot_target", vec4f{m.rot_target.x, m.rot_target.y, m.rot_target.z, m.rot_target.w});
    ar.write_time_age(0, "start_time", m.start_time, now);
    ar.write_fp32(0, "progress", m.progress);
    ar.write_fp32(0, "jump_from", m.jump_from);
    ar.write_fp32(0, "jump_to", m.jump_to);
    ar.write_flags32(0, "flags", m.flags);
}
