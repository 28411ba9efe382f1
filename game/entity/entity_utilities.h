// Small operations of the entity base and of records entities hand around: erasing a child,
// forwarding an attachment query to the linked entity, handing a navigation collision context back,
// and the pool of sound parameter objects.
#pragma once

#include <cstdint>

#include "core/containers/owned_block_list.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

class uobject;

// Removes the child at pos by moving the last child into it; returns pos, which now holds the
// former last child (or the end when the erased child was last).
uint32_t erase_child(u_vector<weak_ref>& children, uint32_t pos);

// The linked entity's view query with the two arguments; null, calling nothing, when the link is
// empty or its entity died.
uobject* forward_to_linked_entity(const weak_ref& link, void* a, void* b);

// ---- navigation changes ------------------------------------------------------------------------

// A navigation collision context: holds member objects the navigation manager destroys with it.
class nav_collision_context {
  public:
    virtual ~nav_collision_context() = default;
    virtual uint32_t member_count() const = 0;
    virtual void* member(uint32_t i) const = 0;
};

// The queue of navigation objects to destroy, worked off later by the navigation manager. Entities
// on any thread queue changes.
class navigation_manager {
  public:
    struct change {
        void* member;
        nav_collision_context* context;
        void* agent;
    };
    // False when the queue could not grow (the change is dropped).
    bool queue_change(const change& c);
    uint32_t queued() const;
    // Takes the queued changes out (for the manager's processing).
    void take(u_vector<change>& out);

    // The process-wide manager; null until its owner makes it.
    static navigation_manager* instance;

  private:
    mutable spin_lock lock_;
    u_vector<change> queue_;
};

// Hands the owner's context back: each member, then the context itself, queued for destruction;
// the owner's pointer becomes null. Nothing is queued while there is no manager.
void release_collision_context(nav_collision_context*& owner);

// ---- sound parameter objects -------------------------------------------------------------------

// Fixed cells of 64 bytes in 16 KiB pages from the global heap; any thread takes and gives back.
class sound_params_pool {
  public:
    static constexpr uint32_t page_bytes = 16384;
    static constexpr uint32_t cell_bytes = 64;
    static constexpr uint32_t cells_per_page = page_bytes / cell_bytes;

    // Null when the heap refuses a page.
    void* take();
    void give_back(void* cell);
    uint32_t pages() const { return blocks_.size(); }
    void clear();

  private:
    // With the lock held and the free list empty.
    void add_page();

    spin_lock lock_;
    void* free_ = nullptr;
    owned_block_list blocks_;
};
