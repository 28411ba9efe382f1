// menu_net_props: the menu choices that travel as network properties of the local player, kept by
// the UI manager until the menus send them. Ids are indices of the local player's property array.
// Changes are found by a linear search from the first record; set and watch update in place, so an
// id occurs at most once in each list. No lock: whichever thread drives the UI uses it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct menu_prop_record {
    uint32_t key = 0;
    uint32_t value = 0;
    uint32_t dirty = 0;
};

struct id_value {
    uint32_t id = 0;
    uint32_t value = 0;
};

// Lists of (id, value) pairs as the client's change message carries them: ascending, one per id.
struct id_value_list {
    // Sorts first by id and drops later duplicates; then with second empty the two lists trade
    // places, otherwise both merge into second, the smaller id first and, on equal ids, first's
    // entry taken and second's dropped. False (second as it was) when memory ran out.
    static bool merge(u_vector<id_value>& first, u_vector<id_value>& second);
};

class menu_net_props {
  public:
    // The network session as the menus' properties see it: the local player's slot and its
    // property array, and the two ways a change leaves (a client's message to the host, the
    // host's change of its own player's property). Without a source the array is empty and
    // nothing is sent.
    class property_source {
      public:
        virtual uint32_t property_count() = 0;
        virtual uint32_t property_value(uint32_t index) = 0;
        // 0 on the host and offline; 0xFFFFFFFF without a slot.
        virtual uint32_t own_slot() { return 0xFFFFFFFFu; }
        virtual bool network_running() { return false; }
        // Writes the local player's slot.
        virtual void write_own(uint32_t id, uint32_t value) { (void)id, (void)value; }
        // Queues a client's changes to the host (ascending ids).
        virtual void send_changes(const id_value* pairs, uint32_t count) { (void)pairs, (void)count; }
        // The host's change of slot 0's player entity, under the owner name given.
        virtual void set_host_prop(const char* owner, uint32_t id, uint32_t value) {
            (void)owner, (void)id, (void)value;
        }

      protected:
        ~property_source() = default;
    };
    // Installs the source (null: none); answers the one replaced.
    static property_source* install_source(property_source* s);
    static property_source* source();

    menu_net_props() = default;
    virtual ~menu_net_props() = default;
    menu_net_props(const menu_net_props&) = delete;
    menu_net_props& operator=(const menu_net_props&) = delete;

    // The first change of the id; else the property array's value when the id is below its
    // count; else 0.
    uint32_t get(uint32_t key) const;
    // Replaces a change's value (its dirty flag kept) or appends {id, value, 1}; a list that
    // cannot grow keeps its records. Answers the value.
    uint32_t set(uint32_t key, uint32_t value);
    // Stores get (id) as the watched value of the id, appended when there is none; answers it.
    uint32_t watch(uint32_t key);
    // The watched value of the id; 0xFFFFFFFF when it was never watched.
    uint32_t watched_value(uint32_t key) const;
    // With changes pending: a client writes the dirty ones into its slot and, in a running network
    // session, sends them sorted by id; the host sets them on its player as "menu_net_props".
    // Then the changes are emptied and freed.
    void send();

    const u_vector<menu_prop_record>& changes() const { return changes_; }
    const u_vector<menu_prop_record>& watched_records() const { return watched_; }

  private:
    u_vector<menu_prop_record> changes_;
    u_vector<menu_prop_record> watched_;
};
