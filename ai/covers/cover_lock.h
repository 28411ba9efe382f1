// cover_lock: a cover held on the holder's side (embedded in brains and a few monster tasks). With
// realloc the lock is also registered on the cover record (its owner and lock count), so no other
// NPC takes the cover; without it the cover is only remembered. After the last release the cover
// rests for the releasing lock's delay before anybody may take it again.
//
// Threads: the holder's own update; the record side changes under the covers lock.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

class archive_stream;
struct cover_record;
class cover_owner_query;

class cover_lock {
  public:
    cover_lock() = default;
    cover_lock(const cover_lock&) = delete;
    cover_lock& operator=(const cover_lock&) = delete;
    // A moved lock holds what the other held; the other holds nothing.
    cover_lock(cover_lock&& o) noexcept { take(o); }
    cover_lock& operator=(cover_lock&& o) noexcept {
        if (this != &o) take(o);
        return *this;
    }
    // Gives back what this lock holds, then takes over what the other holds (it holds nothing).
    void take(cover_lock& o) noexcept;
    // Gives the cover back with the lock's own reuse delay at the covers' clock.
    ~cover_lock();

    // True when the lock holds the cover for the owner afterwards. Refused while it holds another
    // live cover for a live owner (unlock first); with realloc the cover must be free for the
    // owner at now and take its lock.
    bool lock(cover_record* cover, const weak_ref& owner, uint16_t reuse_delay, bool realloc, uint32_t now);
    // Releases a live cover (the record too with realloc), then holds nothing. A lock of nothing or
    // of a cover that is gone is left as it is.
    void unlock(uint16_t delay, uint32_t now);
    // Moves the lock to another cover for the current cover's owner, realloc on; empty when the new
    // cover is not free for that owner.
    bool relock(cover_record* next, uint32_t now);

    // "_cover", "_owner", "_reuse_delay", "_realloc"; an owner on its way out (or gone) is saved as
    // holding nothing. Loading does not touch the record: the covers' own state brings it back.
    void save(archive_stream& ar, const cover_owner_query& q) const;
    bool load(archive_stream& ar);

    cover_record* cover() const;
    const weak_ref& owner() const { return owner_; }
    uint16_t reuse_delay() const { return reuse_delay_; }
    bool realloc() const { return realloc_; }
    bool holds() const { return cover_.is_alive(); }

  private:
    weak_ref cover_;
    weak_ref owner_;
    uint16_t reuse_delay_ = 0;
    bool realloc_ = false;
};

// The game clock the covers rest by, for releases that have no caller's time (a lock destroyed
// with its holder). The game installs it at start-up; 0 without one.
class cover_clock {
  public:
    virtual uint32_t now_ms() = 0;

  protected:
    ~cover_clock() = default;
};
// Installs the clock (null: none); answers the one it replaced.
cover_clock* cover_clock_install(cover_clock* c);
uint32_t cover_clock_now();
