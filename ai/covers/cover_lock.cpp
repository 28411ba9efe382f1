/*
 * Keeps a holder's weak refs to a cover and its owner in step with the lock registered on the
 * cover record. Taking a cover asks the record first and fills the members only once it agrees;
 * releasing tells the record first, then empties them. The realloc flag decides whether the record
 * is told at all. Destruction and moves release through the same unlock, timed by the installed
 * clock, while saving swaps the refs for 16-bit ids that loading binds again.
 */
#include "ai/covers/cover_lock.h"

#include <atomic>

#include "ai/covers/cover_table.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/object_links.h"
#include "core/seams/seam.h"

namespace {

ORVEL_SEAM(cover_clock, g_cover_clock, "cover_clock");

// Two empty refs do not match, so a lock of nothing is not taken for a repeat.
bool same(const weak_ref& a, const weak_ref& b) {
    return a.cell() && a.cell() == b.cell();
}

} // namespace

cover_clock* cover_clock_install(cover_clock* c) {
    cover_clock* was = g_cover_clock.load();
    g_cover_clock.store(c);
    return was;
}

uint32_t cover_clock_now() {
    cover_clock* c = g_cover_clock.load();
    return c ? c->now_ms() : 0;
}

cover_lock::~cover_lock() {
    unlock(reuse_delay_, cover_clock_now());
}

bool cover_lock::lock(cover_record* c, const weak_ref& owner, uint16_t reuse_delay, bool realloc,
                      uint32_t now) {
    if (!c) return false;
    weak_ref target;
    target.assign(c->get_weak_link());
    // A repeated call for the same pair succeeds early and keeps the delay and realloc flag of the
    // first.
    if (same(cover_, target) && same(owner_, owner)) return true;
    if (cover_.is_alive() && owner_.is_alive()) return false;
    if (realloc) {
        // free_for answers true for the cover's live owner and for a rested cover without one.
        if (!c->free_for(&owner, now)) return false;
        if (!c->lock_owner(owner)) return false;
    }
    // Nothing was written before this point, so a refusal above leaves the lock as it was.
    cover_ = static_cast<weak_ref&&>(target);
    owner_ = owner;
    reuse_delay_ = reuse_delay;
    realloc_ = realloc;
    return true;
}

cover_record* cover_lock::cover() const {
    return cover_.get<cover_record>();
}

void cover_lock::take(cover_lock& o) noexcept {
    if (&o == this) return;
    unlock(reuse_delay_, cover_clock_now());
    // The record is not told: its lock is released by owner, and the owner moves along with the
    // cover.
    cover_ = static_cast<weak_ref&&>(o.cover_);
    owner_ = static_cast<weak_ref&&>(o.owner_);
    reuse_delay_ = o.reuse_delay_;
    realloc_ = o.realloc_;
    o.reuse_delay_ = 0;
    o.realloc_ = false;
}

void cover_lock::unlock(uint16_t delay, uint32_t now) {
    cover_record* c = cover_.get<cover_record>();
    if (!c) return;
    // Must come before the resets, since the record needs the owner to release.
    if (realloc_) c->unlock_owner(owner_, delay, now);
    cover_.reset();
    owner_.reset();
    realloc_ = false;
}

bool cover_lock::relock(cover_record* next, uint32_t now) {
    cover_record* c = cover_.get<cover_record>();
    if (!c || !next) return false;
    // The holder the current record names; the lock's own owner when the record names none.
    weak_ref who;
    // Read before the release below, which may change the owner the record names.
    c->copy_owner(who);
    if (!who.is_alive()) who = owner_;
    const uint16_t delay = reuse_delay_;
    if (realloc_) c->unlock_owner(owner_, 0, now);
    cover_.reset();
    owner_.reset();
    realloc_ = false;
    // The old cover is already given up here, so a refusal leaves nothing held.
    if (!next->free_for(&who, now) || !next->lock_owner(who)) return false;
    cover_.assign(next->get_weak_link());
    owner_ = who;
    reuse_delay_ = delay;
    realloc_ = true;
    return true;
}

void cover_lock::save(archive_stream& ar, const cover_owner_query& q) const {
    uint16_t cover = 0xFFFF, owner = 0xFFFF, delay = reuse_delay_;
    bool realloc = realloc_;
    // With a delay of 500 and an owner that is not lasting, the fields written are 0xFFFF, 0xFFFF,
    // 0 and false.
    if (q.owner_kind(owner_) != cover_owner_query::lasting) {
        delay = 0;
        realloc = false;
    } else {
        if (const cover_record* c = cover_.get<cover_record>()) cover = c->id;
        entity_link_services* s = object_links_entity_services();
        const ref_counted* e = owner_.get<ref_counted>();
        owner = s && e ? s->entity_id(e) : uint16_t(0xFFFF);
    }
    io(ar, "_cover", cover);
    io(ar, "_owner", owner);
    io(ar, "_reuse_delay", delay);
    io(ar, "_realloc", realloc);
}

bool cover_lock::load(archive_stream& ar) {
    uint16_t cover = 0xFFFF, owner = 0xFFFF;
    bool realloc = false;
    // Refs and flag change only after all four reads succeed, but the delay is read straight into
    // its member.
    if (!io(ar, "_cover", cover) || !io(ar, "_owner", owner) || !io(ar, "_reuse_delay", reuse_delay_) ||
        !io(ar, "_realloc", realloc))
        return false;
    cover_.reset();
    owner_.reset();
    // An id past the table (the level's covers changed) binds nothing.
    if (cover != 0xFFFF)
        if (cover_record* c = cover_table_find(cover)) cover_.assign(c->get_weak_link());
    if (owner != 0xFFFF)
        if (entity_link_services* s = object_links_entity_services()) owner_ = s->entity_by_id(owner);
    realloc_ = realloc;
    return true;
}
