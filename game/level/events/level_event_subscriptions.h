// The level's named events: records of (event name, bound call, filter) kept sorted by the name's
// pool entry, so that a dispatch runs the consecutive records of one name. Subscriptions made
// while a dispatch runs wait in a pending list and join the table when the outermost dispatch
// ends; removals during a dispatch only clear the record, which goes then.
//
// Guarded by an owner lock: a callback may subscribe, unsubscribe and dispatch again on its thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"

class uobject;

struct level_event_record {
    str_shared name;
    delegate call; // the subscriber and its callback, which receives the subscriber
    uobject* filter = nullptr;
};

class level_event_subscriptions {
  public:
    void subscribe(const str_shared& name, const delegate& call, uobject* filter);
    // True when the record of the name and call was found.
    bool unsubscribe(const str_shared& name, const delegate& call);
    // Calls the records of the name whose filter accepts the sender: no filter, the sender itself
    // or, with a mode other than 0, an entity of the sender's attachment tree.
    void dispatch_by_name(const str_shared& name, uobject* sender, uint32_t mode);
    void dispatch_by_crc(uint32_t name_crc, uobject* sender, uint32_t mode);
    // The subscriptions still waiting for a dispatch to end are dropped.
    void clear_pending();

    uint32_t size() const { return uint32_t(records_.size()); }
    uint32_t pending_count() const { return uint32_t(pending_.size()); }
    const level_event_record& record(uint32_t i) const { return records_[i]; }

  private:
    void dispatch_run(uint32_t first, uobject* sender, uint32_t mode);
    uint32_t lower_bound(const str_entry* name) const;
    u_vector<level_event_record> records_;
    u_vector<level_event_record> pending_;
    uint32_t depth_ = 0;
    bool removed_ = false;
    std::atomic<uint32_t> owner_{0};
};

// Whether the two entities hang in one attachment tree: one is the other or its ancestor, or that
// holds for one of the objects attached to the second, recursively.
bool in_one_attachment_tree(const uobject* a, const uobject* b);
