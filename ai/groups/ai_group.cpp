/*
 * Keeps what a group of AI members shares: visual memory, dangers, corpses, explosives and the
 * obstacle switches used in path finding. start() makes five components that reach one another
 * through their owner, and a member's place in the member list is its bit in the shared masks. A
 * fast update shares memory and then hands explosives and corpses to the member entries; a slow
 * one drops expired dangers. Removals and cover-group requests can wait in queues under one lock.
 * Obstacle switches work on the group's own obstacle set and contexts, made at the first switch
 * and tied to one ground graph.
 */
#include "ai/groups/ai_group.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ai/groups/ai_groups.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/refs/object_links.h"

namespace {

// Holds a spin lock for a scope, so early returns, such as the merge in group_danger_list::add,
// release it too.
struct word_guard {
    std::atomic<int32_t>& w;
    explicit word_guard(std::atomic<int32_t>& word) : w(word) { spin_lock_take(w); }
    ~word_guard() { spin_lock_release(w); }
};

float dist_sq(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The angle is measured from +z towards +x: (0, 0, 1) gives 0 and (1, 0, 0) gives a quarter turn.
// Height is ignored, and a vector with no horizontal part gives 0.
float yaw_of(const vec3f& v) {
    return v.x == 0.0f && v.z == 0.0f ? 0.0f : std::atan2(v.x, v.z);
}

// Brings an angle into the range from -pi to pi. For 4.0 the sum 7.1416 leaves 0.8584, which gives
// -2.2832. fmod keeps the sign of its input, so a negative remainder needs one more turn added:
// -4.0 leaves -0.8584, becomes 5.4248 and gives 2.2832.
float wrap_pi(float a) {
    const float two_pi = 6.2831853f;
    a = std::fmod(a + 3.1415927f, two_pi);
    if (a < 0.0f) a += two_pi;
    return a - 3.1415927f;
}

// 0xFFFF stands for "no entity" in the save: it is written when the object is gone or no services
// are installed, and by_id turns it back into an empty reference.
uint16_t id_of(const weak_ref& r) {
    entity_link_services* s = object_links_entity_services();
    const ref_counted* e = r.get<ref_counted>();
    return s && e ? s->entity_id(e) : uint16_t(0xFFFF);
}

weak_ref by_id(uint16_t id) {
    entity_link_services* s = object_links_entity_services();
    return s && id != 0xFFFF ? s->entity_by_id(id) : weak_ref();
}

// Bytes of one saved corpse and explosive entry in a plain archive: what bounds a saved count.
constexpr uint32_t corpse_entry_bytes = 2 + 4 + 4;
// The 2-byte id and the 4-byte time of one entry; the corpse entry adds a 4-byte mask. A field
// added to the lists' save and load has to be added here too, or the bound on the count no longer
// fits.
constexpr uint32_t explosive_entry_bytes = 2 + 4;
constexpr uint32_t list_limit = 65535;

// The saved count as far as the bytes left can hold it; one line when it cannot.
bool bounded_count(archive_stream& ar, uint32_t count, uint32_t entry_bytes, const char* what) {
    // With 105 bytes left and 10 bytes per corpse entry the room is 10, so a count of 11 fails the
    // archive before anything is allocated for it.
    const uint32_t room = ar.bytes_left(0) / entry_bytes;
    if (count <= room && count <= list_limit) return true;
    log_printf("! load: a group's saved %s count %u is past what the save holds", what, count);
    ar.fail(what);
    return false;
}

} // namespace

// ---- members ---------------------------------------------------------------------------------------

bool ai_group_member::member_located() const {
    // A member can have a map object and still stand on no cell; cell -1 marks that.
    ai_map_object* m = member_map();
    return m && m->current_map_position().cell != -1;
}

// Refuses a null member and a full list. It does not look for an earlier entry of the same npc.
// The new member's bit is the index it gets here.
bool group_member_list::add(ai_group_member* npc) {
    if (count_ >= capacity || !npc) return false;
    entries_[count_] = group_member_entry{};
    entries_[count_].npc = npc;
    ++count_;
    changed = 0;
    return true;
}

int32_t group_member_list::index_of(const ai_group_member* key) const {
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i].npc == key) return int32_t(i);
    return -1;
}

// Closing the gap moves every later member down one place and so changes its bit: with four
// members, removing place 1 turns places 2 and 3 into 1 and 2. The memory, the corpse list and the
// list's own mask are therefore all given the old index k.
bool group_member_list::remove(ai_group_member* key) {
    const int32_t k = index_of(key);
    if (k < 0) return false;
    member_mask &= ~(1u << k);
    changed = 0;
    if (owner_ && owner_->memory) owner_->memory->remove_member_bit(uint32_t(k));
    member_mask = mask_without_bit(member_mask, uint32_t(k));
    if (owner_ && owner_->corpses) owner_->corpses->remove_member_bit(uint32_t(k));
    for (uint32_t i = uint32_t(k); i + 1 < count_; ++i)
        entries_[i] = static_cast<group_member_entry&&>(entries_[i + 1]);
    --count_;
    // After the shift the last slot still holds a moved-from entry; resetting it leaves no stale
    // npc pointer or object reference past the end.
    entries_[count_] = group_member_entry{};
    return true;
}

void group_member_list::notify_all() {
    for (uint32_t i = 0; i < count_; ++i)
        entries_[i].npc->on_group_changed();
}

// ---- dangers ---------------------------------------------------------------------------------------

group_danger_list::~group_danger_list() = default;

// Tells the members named in the mask first, without the lock, then lists the danger or merges it
// into one at the same position. Members are thus told about a merged danger as well.
void group_danger_list::add(group_danger* d) {
    if (!d) return;
    // Holds a reference through the member callbacks. If the danger is merged below, the list
    // never takes it and this reference is dropped on return.
    ref_ptr<group_danger> keep(d);
    if (owner_ && owner_->members) {
        group_member_list& m = *owner_->members;
        for (uint32_t i = 0; i < m.size(); ++i)
            if (d->member_mask & (1u << i)) m[i].npc->on_danger_added(*d);
    }
    const ai_group_world* w = owner_ ? &owner_->world() : nullptr;
    word_guard g(lock_);
    if (w) {
        const vec3f p = d->position(*w);
        for (uint32_t i = 0; i < list_.size(); ++i) {
            group_danger& o = *list_[i];
            const vec3f q = o.position(*w);
            if (std::fabs(p.x - q.x) <= 0.001f && std::fabs(p.y - q.y) <= 0.001f &&
                std::fabs(p.z - q.z) <= 0.001f) {
                // The listed danger takes the union of the masks, the newer start and the larger
                // duration and radius, but keeps its own weight and fading. Without the merge, two
                // dangers on one spot would both count in danger_at's sum.
                o.member_mask |= d->member_mask;
                o.start_time = d->start_time;
                o.duration = std::max(o.duration, d->duration);
                o.radius = std::max(o.radius, d->radius);
                return;
            }
        }
    }
    list_.push_back(keep);
}

// Drops dangers that are over and answers how many remain. The last entry fills each gap, so the
// order is not kept, and i stays put because the entry moved in has not been tested yet.
uint32_t group_danger_list::purge(uint32_t now) {
    word_guard g(lock_);
    for (uint32_t i = 0; i < list_.size();) {
        if (list_[i]->is_alive(now)) {
            ++i;
            continue;
        }
        if (i + 1 != list_.size()) list_[i] = list_[list_.size() - 1];
        list_.erase(list_.size() - 1);
    }
    return list_.size();
}

// Sums the dangers that reach place p for the members in bits, as seen by someone standing at q.
// Each part falls linearly from the weight at the centre to 0 at the radius: radius 10, distance 4
// and weight 2 without fading give 0.6 * 2 = 1.2.
float group_danger_list::danger_at(const vec3f& p, const vec3f& q, uint32_t bits) const {
    if (!owner_) return 0.0f;
    const ai_group_world& w = owner_->world();
    const uint32_t now = w.now_ms();
    float sum = 0.0f;
    word_guard g(lock_);
    for (uint32_t i = 0; i < list_.size(); ++i) {
        const group_danger& d = *list_[i];
        if (!(d.member_mask & bits) || std::fabs(d.weight) < 1e-7f || now > d.start_time + d.duration)
            continue;
        const vec3f at = d.position(w);
        const float dist = std::sqrt(dist_sq(at, p));
        if (dist >= d.radius) continue;
        float fade = 0.0f;
        // A fading danger loses strength evenly over its life, half of it at half the duration.
        // The duration test also keeps the division from a zero divisor.
        if (d.fading && d.duration)
            fade = std::clamp(float(now - d.start_time) / float(d.duration), 0.0f, 1.0f);
        const float base = (d.radius - dist) / d.radius * (1.0f - fade) * d.weight;
        float bonus = 0.0f;
        // Going from q to p costs ten times the weight extra when the danger lies within a quarter
        // turn of that heading, that is, when the move leads towards it. The bonus is skipped when
        // p is almost q, where there is no heading to speak of, or within 1 of the danger, where
        // its bearing means little.
        if (dist_sq(q, p) > 0.1f && dist > 1.0f) {
            const vec3f to_danger{at.x - q.x, at.y - q.y, at.z - q.z};
            const vec3f to_place{p.x - q.x, p.y - q.y, p.z - q.z};
            if (std::fabs(wrap_pi(yaw_of(to_danger) - yaw_of(to_place))) < 1.5707964f)
                bonus = 10.0f * d.weight;
        }
        sum += base + bonus;
    }
    return sum;
}

float group_danger_list::danger_for(const vec3f& p, const ai_group_member& npc) const {
    const int32_t bit = owner_ ? owner_->member_bit(&npc) : 0;
    return danger_at(p, npc.member_position(), uint32_t(bit));
}

// Answers true when npc may take cover c and false when another member stands in the way. A group
// of one has no rival and always gets true.
bool group_danger_list::cover_conflict(const ai_group_member& npc, const cover_record& c,
                                       float radius) const {
    if (!owner_ || !owner_->members || owner_->members->size() <= 1) return true;
    const group_member_list& m = *owner_->members;
    const vec3f mine = npc.member_position();
    // The distances are compared squared, so the 2.0 is added to the squared distance. It favours
    // the other member: at 3 from the cover, npc has 9 + 2 = 11, and a rival up to about 3.3 from
    // its own cover still counts.
    const float my_dist = dist_sq(mine, c.position) + 2.0f;
    for (uint32_t i = 0; i < m.size(); ++i) {
        const ai_group_member* o = m[i].npc;
        if (o == &npc) continue;
        const cover_record* oc = o->member_cover();
        // A rival matters only if it has a cover within radius of c and is not clearly farther
        // from that cover than npc is from c. Even then it blocks only when it claims c and npc
        // does not accept sharing with it.
        if (!oc || dist_sq(oc->position, c.position) > radius * radius) continue;
        if (dist_sq(o->member_position(), oc->position) > my_dist) continue;
        if (o->claims_cover(c) && !npc.accepts_cover_of(*o)) return false;
    }
    return true;
}

// ---- corpses ---------------------------------------------------------------------------------------

void group_corpse_list::add(const weak_ref& e, uint32_t now) {
    entry n;
    n.corpse = e;
    n.time = now;
    list_.push_back(static_cast<entry&&>(n));
}

// Compares reference cells and removes the first match. The last entry takes its place, so indices
// into the list do not survive the call.
void group_corpse_list::remove(const weak_ref& e) {
    for (uint32_t i = 0; i < list_.size(); ++i)
        if (list_[i].corpse.cell() == e.cell()) {
            if (i + 1 != list_.size()) list_[i] = static_cast<entry&&>(list_[list_.size() - 1]);
            list_.erase(list_.size() - 1);
            return;
        }
}

void group_corpse_list::remove_member_bit(uint32_t k) {
    // Keeps the "already told" bits in step when group_member_list::remove renumbers the members.
    for (uint32_t i = 0; i < list_.size(); ++i)
        list_[i].member_mask = mask_without_bit(list_[i].member_mask, k);
}

namespace {

// Entries whose object is gone leave the list: the last entry takes each one's place.
template <class List, class Alive> void drop_gone(List& list, Alive alive) {
    // The index moves on only past a living entry, since the one moved into a gap needs its own
    // test. The size check avoids moving the last entry onto itself.
    for (uint32_t i = 0; i < list.size();) {
        if (alive(list[i])) {
            ++i;
            continue;
        }
        if (i + 1 != list.size()) list[i] = static_cast<typename List::value_type&&>(list[list.size() - 1]);
        list.erase(list.size() - 1);
    }
}

} // namespace

// Gives each living member the nearest corpse it sees or notices. Distances stay squared, as only
// their order matters.
void group_corpse_list::update() {
    drop_gone(list_, [](const auto& e) { return e.corpse.is_alive(); });
    if (!owner_ || !owner_->members) return;
    group_member_list& m = *owner_->members;
    const ai_group_world& w = owner_->world();
    for (uint32_t k = 0; k < m.size(); ++k) {
        ai_group_member* npc = m[k].npc;
        if (!npc->member_alive()) continue;
        const vec3f at = npc->member_position();
        int32_t best = -1;
        float best_d = FLT_MAX;
        for (uint32_t i = 0; i < list_.size(); ++i) {
            const entry& e = list_[i];
            // A corpse that the member's memory still records as alive is passed over for now.
            if (owner_->memory_holds_alive(k, e.corpse)) continue;
            if (!owner_->member_sees(k, e.corpse) && !owner_->member_notices(k, e.corpse)) continue;
            const float d = dist_sq(w.object_position(e.corpse), at);
            if (d < best_d) {
                best_d = d;
                best = int32_t(i);
            }
        }
        // The mask bit makes a corpse news to a member only once. The mask is saved with the
        // entry, so loading does not announce it again.
        if (best < 0 || (list_[uint32_t(best)].member_mask & (1u << k))) continue;
        entry& e = list_[uint32_t(best)];
        e.member_mask |= 1u << k;
        m[k].corpse = e.corpse;
        m[k].corpse_time = e.time;
        m[k].new_corpse = 1;
    }
}

// A bad count returns before clear(), so the current list stays as it was. An id that no longer
// finds an entity gives an empty reference.
bool group_corpse_list::load(archive_stream& ar, uint32_t now) {
    uint32_t n = 0;
    if (!io(ar, "_corpses", n) || !bounded_count(ar, n, corpse_entry_bytes, "corpse")) return false;
    list_.clear();
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        uint16_t id = 0xFFFF;
        entry e;
        io(ar, "_corpse", id);
        io(ar, "_time", io_time_age(e.time, now));
        io(ar, "_mask", e.member_mask);
        e.corpse = by_id(id);
        list_.push_back(static_cast<entry&&>(e));
    }
    return !ar.failed();
}

void group_corpse_list::save(archive_stream& ar, uint32_t now) const {
    const ai_group_world* w = owner_ ? &owner_->world() : nullptr;
    // The count is written before the entries, so both loops have to use this one test; a
    // difference between them would make load read the wrong number of entries.
    auto kept = [w](const entry& e) { return w ? w->object_saved(e.corpse) : e.corpse.is_alive(); };
    uint32_t n = 0;
    for (uint32_t i = 0; i < list_.size(); ++i)
        n += kept(list_[i]) ? 1u : 0u;
    io(ar, "_corpses", n);
    for (uint32_t i = 0; i < list_.size(); ++i) {
        if (!kept(list_[i])) continue;
        uint16_t id = id_of(list_[i].corpse);
        uint32_t t = list_[i].time, mask = list_[i].member_mask;
        io(ar, "_corpse", id);
        io(ar, "_time", io_time_age(t, now));
        io(ar, "_mask", mask);
    }
}

// ---- explosives ------------------------------------------------------------------------------------

void group_explosive_list::add(const weak_ref& e, uint32_t margin, float radius, float weight) {
    // Lists an explosive once, pushes the group's safe time forward and raises a danger for every
    // member that follows the object. The owner is required, since the clock and the time left
    // come from its world.
    if (!owner_) return;
    const ai_group_world& w = owner_->world();
    const uint32_t left = w.explosive_time_left(e);
    const uint32_t now = w.now_ms();
    const uint64_t c = uint64_t(left) + margin;
    {
        word_guard g(lock_);
        for (uint32_t i = 0; i < list_.size(); ++i)
            if (list_[i].explosive.cell() == e.cell()) return;
        entry n;
        n.explosive = e;
        n.time = now;
        list_.push_back(static_cast<entry&&>(n));
        // Waiting times add up. At now 1000 with 3000 left and margin 500, safe_time becomes 4500;
        // a second such explosive at 2000 starts from 4500 and gives 8000. The sum is made in 64
        // bits and held at 0xFFFFFFFF, so it cannot wrap to an early time.
        const uint64_t base = now < safe_time ? safe_time : now;
        const uint64_t t = base + c;
        safe_time = t > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(t);
    }
    if (!owner_->dangers) return;
    object_danger* d = new object_danger();
    d->start_time = now;
    d->duration = c > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(c);
    d->radius = radius;
    d->weight = weight;
    d->member_mask = 0xFFFFFFFFu;
    d->fading = 0;
    d->object = e;
    owner_->dangers->add(d);
}

// Gives each living member the nearest explosive it sees. Unlike corpses, there is no "already
// told" bit, so new_explosive is raised at each update while one is in sight. The list's lock is
// held while member_sees takes the visual memory's lock, so no code may take the two in the
// opposite order.
void group_explosive_list::update() {
    word_guard g(lock_);
    drop_gone(list_, [](const auto& e) { return e.explosive.is_alive(); });
    if (!owner_ || !owner_->members) return;
    group_member_list& m = *owner_->members;
    const ai_group_world& w = owner_->world();
    for (uint32_t k = 0; k < m.size(); ++k) {
        ai_group_member* npc = m[k].npc;
        if (!npc->member_alive()) continue;
        const vec3f at = npc->member_position();
        int32_t best = -1;
        float best_d = FLT_MAX;
        for (uint32_t i = 0; i < list_.size(); ++i) {
            if (!owner_->member_sees(k, list_[i].explosive)) continue;
            const float d = dist_sq(w.object_position(list_[i].explosive), at);
            if (d < best_d) {
                best_d = d;
                best = int32_t(i);
            }
        }
        if (best < 0) continue;
        m[k].explosive = list_[uint32_t(best)].explosive;
        m[k].explosive_time = list_[uint32_t(best)].time;
        m[k].new_explosive = 1;
    }
}

bool group_explosive_list::load(archive_stream& ar, uint32_t now) {
    uint32_t left = 0, n = 0;
    io(ar, "_explosives_safe_time", left);
    // Undoes the encoding of save(): 0 means no safe time was ever set and 0xFFFFFFFF that it has
    // passed. Both leave safe_time unchanged; any other value counts from the present clock.
    if (left != 0 && left != 0xFFFFFFFFu) {
        const uint64_t t = uint64_t(now) + left;
        safe_time = t > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(t);
    }
    if (!io(ar, "_explosives", n) || !bounded_count(ar, n, explosive_entry_bytes, "explosive")) return false;
    word_guard g(lock_);
    list_.clear();
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        uint16_t id = 0xFFFF;
        entry e;
        io(ar, "_object", id);
        io(ar, "_time", io_time_age(e.time, now));
        e.explosive = by_id(id);
        list_.push_back(static_cast<entry&&>(e));
    }
    return !ar.failed();
}

void group_explosive_list::save(archive_stream& ar, uint32_t now) const {
    // Saves the time remaining, since the clock may differ at load. A safe time of 8000 saved at
    // 5000 is written as 3000 and, loaded at 1000, becomes 4000.
    uint32_t left = safe_time == 0 ? 0u : (safe_time > now ? safe_time - now : 0xFFFFFFFFu);
    io(ar, "_explosives_safe_time", left);
    uint32_t n = list_.size();
    io(ar, "_explosives", n);
    for (uint32_t i = 0; i < list_.size(); ++i) {
        uint16_t id = id_of(list_[i].explosive);
        uint32_t t = list_[i].time;
        io(ar, "_object", id);
        io(ar, "_time", io_time_age(t, now));
    }
}

// ---- the group -------------------------------------------------------------------------------------

ai_group::ai_group(const str_shared& name, const ai_group_world* world) : world_(world), name_(name) {}

ai_group::~ai_group() {
    release_components();
}

// Bit 0 of flags also deletes the group. The destructor then runs release_components again and
// finds the pointers already null.
void ai_group::dispose(int flags) {
    release_components();
    if (flags & 1) delete this;
}

void ai_group::start(ground::graph* g) {
    (void)g;
    // All five components exist before any of them gets its owner, because they use the owner to
    // reach their siblings.
    memory = make_memory();
    members = make_members();
    dangers = make_dangers();
    corpses = make_corpses();
    explosives = make_explosives();
    memory->set_owner(this);
    members->set_owner(this);
    dangers->set_owner(this);
    corpses->set_owner(this);
    explosives->set_owner(this);
    std::fill(std::begin(allow_group_set), std::end(allow_group_set), 0u);
    std::fill(std::begin(forbid_group_set), std::end(forbid_group_set), 0u);
    slow_update_time = fast_update_time = 0;
}

void ai_group::release_components() {
    // The group's pointer is cleared and the component loses its owner before the delete, so
    // neither can reach the other during destruction.
    auto drop = [](auto*& p) {
        auto* c = p;
        p = nullptr;
        if (c) {
            c->clear_owner();
            delete c;
        }
    };
    drop(memory);
    drop(members);
    drop(dangers);
    drop(corpses);
    drop(explosives);
    // A graph retired meanwhile took the group's kit objects with it.
    if (contexts_graph_ && contexts_graph_ == nav_map_manager::instance()->current_graph())
        release_contexts(*contexts_graph_);
    obstacle_set_ = nullptr;
    contexts_graph_ = nullptr;
    for (plat::pathkit::context*& c : contexts_)
        c = nullptr;
}

// The bound of 32 keeps the shift within the mask's width. Objects are matched by reference cell,
// under the memory's own lock.
bool ai_group::member_sees(uint32_t member, const weak_ref& object) const {
    if (!memory || member >= 32) return false;
    memory_store<visual_memory_record>& s = memory->visual1;
    spin_lock_take(s.lock);
    bool seen = false;
    for (uint32_t i = 0; i < s.count && !seen; ++i)
        seen = s.records[i].obj.cell() == object.cell() && (s.records[i].visible_mask & (1u << member));
    spin_lock_release(s.lock);
    return seen;
}

// True when a record marks the object alive and carries this member's squad bit. Unlike
// member_sees, it does not ask whether the object is visible now.
bool ai_group::memory_holds_alive(uint32_t member, const weak_ref& object) const {
    if (!memory || member >= 32) return false;
    memory_store<visual_memory_record>& s = memory->visual1;
    spin_lock_take(s.lock);
    bool held = false;
    for (uint32_t i = 0; i < s.count && !held; ++i) {
        const visual_memory_record& r = s.records[i];
        held = r.obj.cell() == object.cell() && r.obj_alive == memory_info::alive_yes &&
               (r.squad_mask & (1u << member));
    }
    spin_lock_release(s.lock);
    return held;
}

bool ai_group::member_notices(uint32_t member, const weak_ref& object) const {
    if (!members || member >= members->size()) return false;
    const ai_group_member& m = *(*members)[member].npc;
    const vec3f at = m.member_position(), to = world_->object_position(object);
    vec3f d{to.x - at.x, to.y - at.y, to.z - at.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len > m.member_corpse_detect_distance()) return false;
    // Standing on the object counts as noticing it, and the division below never meets a length
    // near zero.
    if (len < 1e-6f) return true;
    const vec3f f = m.member_facing();
    // Compares the cosine of the angle to the object with the member's limit, given a facing of
    // unit length. Facing (0, 0, 1) and an offset of (3, 0, 4) give 4 / 5 = 0.8.
    return (f.x * d.x + f.y * d.y + f.z * d.z) / len >= m.member_corpse_detect_dot();
}

void ai_group::slow_update() {
    if (dangers) dangers->purge(now());
}

void ai_group::fast_update() {
    // Living members are packed into entries, but each keeps the bit of its place in the list: if
    // member 0 is dead, member 1 fills entries[0] with bit 2. Sharing comes before the explosives
    // and corpses because their updates read the visual memory.
    if (memory && members) {
        share_entry entries[32];
        uint32_t n = 0;
        for (uint32_t i = 0; i < members->size() && n < 32; ++i) {
            const ai_group_member& m = *(*members)[i].npc;
            if (!m.member_alive()) continue;
            share_entry& e = entries[n++];
            e.bit = 1u << i;
            e.position = m.member_position();
            e.danger_delay = m.member_danger_delay();
            e.uber_delay = m.member_uber_delay();
            e.alert_delay = m.member_alert_delay();
            e.sector = m.member_sector();
        }
        float d20 = 0, d21 = 0, d22 = 0;
        world_->share_ranges(d20, d21, d22);
        if (members->size() > 1 && n) memory->share(entries, n, now(), d20, d21, d22, world_->paths());
    }
    if (explosives) explosives->update();
    if (corpses) corpses->update();
}

// Where the world does not allow immediate removal, the member is only queued until
// process_pending_removals. An immediate removal that empties the group also takes it out of the
// registry.
void ai_group::remove_member(ai_group_member* key) {
    if (!world_->removal_immediate()) {
        word_guard g(pending_lock_);
        pending_removals_.push_back(key);
        return;
    }
    if (!members) return;
    members->remove(key);
    if (members->size()) {
        members->notify_all();
        return;
    }
    if (!registry) return;
    // The registry's reference moves into self, so the group can be destroyed when this scope
    // ends; nothing may touch its members after that.
    ref_ptr<ai_group> self = registry->remove(name_);
    (void)self; // the last reference may go with it
}

// Carries out queued removals and answers whether update() has timed work due, by the same 200 and
// 1000 limits that update() uses.
bool ai_group::process_pending_removals() {
    bool any = false;
    {
        word_guard g(pending_lock_);
        any = pending_removals_.size() != 0;
        for (uint32_t i = 0; i < pending_removals_.size(); ++i)
            if (members) members->remove(pending_removals_[i]);
        pending_removals_.clear();
    }
    // Members are notified after the lock is released, so a callback may queue another removal or
    // cover-group request, which takes the same lock.
    if (any && members && members->size()) members->notify_all();
    const uint32_t t = now();
    return t >= fast_update_time + 200 || t >= slow_update_time + 1000;
}

// Fast work runs at least 200 ms apart and slow work at least 1000 ms apart: after a fast update
// at 1000, a call at 1150 skips it and one at 1200 runs it. pack_update runs on every call.
void ai_group::update() {
    const uint32_t t = now();
    if (t >= fast_update_time + 200) {
        fast_update();
        fast_update_time = t;
    }
    if (t >= slow_update_time + 1000) {
        slow_update();
        slow_update_time = t;
    }
    pack_update();
}

// ---- switches --------------------------------------------------------------------------------------

ground::graph* ai_group::member_graph() const {
    // The first member speaks for the whole group. A result other than null also proves that the
    // member list exists and is not empty, which the switches below rely on.
    if (!members || !members->size()) return nullptr;
    ai_map_object* m = (*members)[0].npc->member_map();
    return m && m->is_on_map() ? m->graph() : nullptr;
}

// Without a graph nothing changes and the answer is false. Otherwise the bit is stored before the
// members are told, so their callbacks already see the new set.
bool ai_group::set_allow_group(uint8_t id, bool on) {
    if (!member_graph()) return false;
    put_bit(allow_group_set, id, on);
    for (uint32_t i = 0; i < members->size(); ++i)
        (*members)[i].npc->on_allow_set_changed(id);
    return true;
}

bool ai_group::set_forbid_group(uint8_t id, bool on) {
    if (!member_graph()) return false;
    put_bit(forbid_group_set, id, on);
    for (uint32_t i = 0; i < members->size(); ++i)
        (*members)[i].npc->on_forbid_set_changed(id);
    return true;
}

void ai_group::request_cover_group(uint8_t id, uint8_t allow, uint8_t forbid, const str_shared& name) {
    word_guard g(pending_lock_);
    pending_cover_groups_.push_back(cover_group_request{name, id, allow, forbid});
}

uint32_t ai_group::apply_cover_group_requests() {
    u_vector<cover_group_request> taken;
    {
        // The queue is moved out under the lock and worked off without it, so the callbacks may
        // queue new requests; those wait for the next call.
        word_guard g(pending_lock_);
        if (!pending_cover_groups_.size()) return 0;
        taken = static_cast<u_vector<cover_group_request>&&>(pending_cover_groups_);
        pending_cover_groups_.clear();
    }
    for (uint32_t i = 0; i < taken.size(); ++i) {
        const cover_group_request& r = taken[i];
        // 0 switches off, 1 switches on, and a larger value leaves that set as it is. The world is
        // told of each request whatever the switches answered.
        if (r.allow <= 1) set_allow_group(r.id, r.allow == 1);
        if (r.forbid <= 1) set_forbid_group(r.id, r.forbid == 1);
        world_->cover_group_applied(*this, r.name, r.id);
    }
    return taken.size();
}

bool ai_group::obstacle_items_on(uint8_t item, bool check_members) {
    ground::graph* g = member_graph();
    if (!g || !switch_obstacle_item(*g, item, true, check_members)) return false;
    for (uint32_t i = 0; i < members->size(); ++i)
        (*members)[i].npc->on_obstacles_on(item);
    return true;
}

bool ai_group::obstacle_items_off(uint8_t item) {
    ground::graph* g = member_graph();
    if (!g) return false;
    switch_obstacle_item(*g, item, false, false);
    for (uint32_t i = 0; i < members->size(); ++i)
        (*members)[i].npc->on_obstacles_off(item);
    return true;
}

// Does nothing when the group already has its set or the graph has no mesh. If no set can be made,
// obstacle_set_ stays null and the next switch tries again.
void ai_group::create_contexts(ground::graph& g) {
    if (obstacle_set_ || !g.mesh()) return;
    // The new set holds no agents yet, so the record of applied polygons has to start empty.
    // switch_obstacle_item stores its item bit after this call, or it would be wiped here.
    std::fill(std::begin(applied_obstacle_polygons), std::end(applied_obstacle_polygons), 0u);
    std::fill(std::begin(obstacle_items_set), std::end(obstacle_items_set), 0u);
    obstacle_set_ = g.new_obstacle_set();
    if (!obstacle_set_) return;
    contexts_graph_ = &g;
    // Twins of 2, 4, 3, 0, 1; 3's and 0's are refreshed for path-finding as the graph's are.
    const bool for_paths[5] = {false, false, true, true, false};
    for (int i = 0; i < 5; ++i)
        contexts_[i] = g.new_context(for_paths[i]);
    plat::pathkit::context *c2 = contexts_[0], *c4 = contexts_[1], *c3 = contexts_[2], *c0 = contexts_[3],
                           *c1 = contexts_[4];
    // The group's own set goes into all five twins. The graph's sets are then spread over them: 0
    // into 3 and 0, 1 into 4 and 1, 2 into 3, and 3 into 4.
    g.queue_set_in_context(obstacle_set_, c4);
    g.queue_set_in_context(obstacle_set_, c3);
    g.queue_set_in_context(obstacle_set_, c0);
    g.queue_set_in_context(obstacle_set_, c1);
    g.queue_set_in_context(obstacle_set_, c2);
    g.queue_set_in_context(g.set(0), c3);
    g.queue_set_in_context(g.set(0), c0);
    g.queue_set_in_context(g.set(1), c4);
    g.queue_set_in_context(g.set(1), c1);
    g.queue_set_in_context(g.set(2), c3);
    g.queue_set_in_context(g.set(3), c4);
}

void ai_group::check_contexts(ground::graph& g) {
    if (obstacle_set_ && contexts_graph_ != &g) release_contexts(*contexts_graph_);
}

// Destruction is queued on the graph, contexts first and then the set placed in them, while the
// pointers are cleared at once so that the group no longer uses them.
void ai_group::release_contexts(ground::graph& g) {
    // Contexts of another graph went with it.
    if (!obstacle_set_ || contexts_graph_ != &g) return;
    for (plat::pathkit::context*& c : contexts_) {
        if (c) g.queue_destroy(nullptr, nullptr, c);
        c = nullptr;
    }
    g.queue_destroy(nullptr, obstacle_set_, nullptr);
    obstacle_set_ = nullptr;
    contexts_graph_ = nullptr;
}

plat::pathkit::context* ai_group::twin(int graph_context) const {
    // The inverse of the creation order 2, 4, 3, 0, 1: graph context 0 was made fourth, so it maps
    // to slot 3. The two tables have to change together.
    static constexpr int slot_of[5] = {3, 4, 0, 2, 1};
    return graph_context >= 0 && graph_context < 5 ? contexts_[slot_of[graph_context]] : nullptr;
}

// Once the group has its own set its twin is used; until then it shares the graph's context,
// provided the graph has set 0.
plat::pathkit::context* ai_group::context0(const ground::graph& g) const {
    if (obstacle_set_) return twin(0);
    return g.set(0) ? g.context(0) : nullptr;
}

plat::pathkit::context* ai_group::context1(const ground::graph& g) const {
    if (obstacle_set_) return twin(1);
    return g.set(1) ? g.context(1) : nullptr;
}

plat::pathkit::context* ai_group::context3(const ground::graph& g) const {
    return obstacle_set_ ? twin(3) : g.context(3);
}

bool ai_group::switch_obstacle_item(ground::graph& g, uint8_t item, bool on, bool check_members) {
    const std::vector<obstacle_polygon>& polys = g.polygons();
    if (polys.empty()) return false;
    create_contexts(g);
    if (!obstacle_set_) return false;
    auto names = [item](const obstacle_polygon& p) {
        return p.items[0] == item || p.items[1] == item || p.items[2] == item || p.items[3] == item;
    };
    // This check comes before any bit or queue changes, so a refusal leaves the group's switches
    // as they were.
    if (on && check_members && members) {
        for (const obstacle_polygon& p : polys) {
            if (!names(p)) continue;
            const vec3f p0{float(p.corners[0]) * 0.001f, 0.0f, float(p.corners[1]) * 0.001f};
            const vec3f p1{float(p.corners[2]) * 0.001f, 0.0f, float(p.corners[3]) * 0.001f};
            const vec3f p2{float(p.corners[4]) * 0.001f, 0.0f, float(p.corners[5]) * 0.001f};
            // A side of zero length gives a zero direction instead of a division by zero.
            auto unit = [](const vec3f& a, const vec3f& b, float& len) {
                const vec3f d{a.x - b.x, 0.0f, a.z - b.z};
                len = std::sqrt(d.x * d.x + d.z * d.z);
                return len > 0.0f ? vec3f{d.x / len, 0.0f, d.z / len} : vec3f{0.0f, 0.0f, 0.0f};
            };
            float h = 0.0f, t = 0.0f;
            const vec3f u = unit(p0, p1, h), v = unit(p2, p1, t);
            // The corners are millimetres turned into metres. u and v run from p1 along its two
            // sides, and the origin lies half a metre back along both. The 1.0 in the test below
            // then leaves half a metre beyond each far end.
            const vec3f origin{p1.x - 0.5f * u.x - 0.5f * v.x, 0.0f, p1.z - 0.5f * u.z - 0.5f * v.z};
            for (uint32_t i = 0; i < members->size(); ++i) {
                const ai_group_member& m = *(*members)[i].npc;
                float r = 0.0f;
                if (!m.member_located() || !m.member_agent_radius(r)) continue;
                const vec3f at = m.member_position();
                const vec3f e{at.x - origin.x, 0.0f, at.z - origin.z};
                const float eu = e.x * u.x + e.z * u.z, ev = e.x * v.x + e.z * v.z;
                // Refuses if a member's circle reaches the widened rectangle. With p1 (0, 0), p0
                // (4, 0) and p2 (0, 2), a member at (4.8, 1) of radius 0.4 gives eu 5.3 <= 5.4 and
                // ev 1.5 <= 3.4, so the obstacle stays off. Height plays no part.
                if (-r <= eu && eu <= r + h + 1.0f && -r <= ev && ev <= r + t + 1.0f) return false;
            }
        }
    }
    put_bit(obstacle_items_set, item, on);
    for (uint32_t i = 0; i < polys.size(); ++i) {
        if (!names(polys[i])) continue;
        if (i >= 256) {
            debug_msg("~ai group [%s]: obstacle polygon %u is past the 256 a group switches", name_.c_str(),
                      i);
            continue;
        }
        // The applied bit records whether the agent was already queued into the set, so switching
        // the same item twice queues nothing twice.
        const bool applied = bit(applied_obstacle_polygons, i);
        if (on && !applied) {
            g.queue_add_to_set(polys[i].agent, obstacle_set_);
            put_bit(applied_obstacle_polygons, i, true);
        } else if (!on && applied) {
            g.queue_remove_from_set(polys[i].agent, obstacle_set_);
            put_bit(applied_obstacle_polygons, i, false);
        }
    }
    return true;
}

// ---- state -----------------------------------------------------------------------------------------

void ai_group::save_state(archive_stream& ar) {
    const uint32_t t = now();
    ar.write_u32_array(0, "_allow_group_set", allow_group_set, set_words);
    ar.write_u32_array(0, "_forbid_group_set", forbid_group_set, set_words);
    ar.write_u32_array(0, "_obstacle_items_set", obstacle_items_set, set_words);
    if (memory) memory->save_state(ar, t);
    if (dangers) {
        // A writer of the dangers has finished before the lists after them are written.
        spin_lock_take(dangers->lock_word());
        spin_lock_release(dangers->lock_word());
    }
    if (corpses) corpses->save(ar, t);
    if (explosives) explosives->save(ar, t);
}

bool ai_group::load_state(archive_stream& ar, uint16_t flags) {
    (void)flags;
    const uint32_t t = now();
    // The three sets are read into locals and stored only when no read failed, so a broken save
    // leaves the group's sets untouched.
    uint32_t allow[set_words] = {}, forbid[set_words] = {}, items[set_words] = {};
    uint32_t n = 0;
    ar.read_u32_array(0, "_allow_group_set", allow, set_words, n);
    ar.read_u32_array(0, "_forbid_group_set", forbid, set_words, n);
    ar.read_u32_array(0, "_obstacle_items_set", items, set_words, n);
    if (ar.failed()) return false;
    std::copy(std::begin(allow), std::end(allow), allow_group_set);
    std::copy(std::begin(forbid), std::end(forbid), forbid_group_set);
    bool any = false;
    for (uint32_t w : items)
        any |= w != 0;
    // Items are switched on again instead of copied, because the agents have to be queued into the
    // group's obstacle set. The member check is off, so a member standing at an obstacle does not
    // block the restore. Id 255 is left out, as it is the value of an empty item slot.
    if (any)
        for (uint32_t id = 0; id < 255; ++id)
            if (bit(items, id)) obstacle_items_on(uint8_t(id), false);
    if (memory && !memory->load_state(ar, t)) return false;
    if (dangers) {
        // No dangers are read from the save; taking and releasing the lock only waits for whoever
        // holds it.
        spin_lock_take(dangers->lock_word());
        spin_lock_release(dangers->lock_word());
    }
    if (corpses && !corpses->load(ar, t)) return false;
    if (explosives && !explosives->load(ar, t)) return false;
    return !ar.failed();
}
