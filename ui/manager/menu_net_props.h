// menu_net_props: the menu choices that travel as network properties of the local player, kept by
// the UI manager until the menus commit them. Keys are indices of the local player's property array.
// Changes are found by a linear search from the first record; set and remember update in place, so a
// key occurs at most once in each list. No lock: whichever thread drives the UI uses it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct menu_prop_record {
    uint32_t key = 0;
    uint32_t value = 0;
    uint32_t dirty = 0;
};

class menu_net_props {
  public:
    // The local player's property array as the network session holds it: its count and its
    // values. Without a source the array is empty.
    class property_source {
      public:
        virtual uint32_t property_count() = 0;
        virtual uint32_t property_value(uint32_t index) = 0;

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

    // The first change of the key; else the property array's value when the key is below its
    // count; else 0.
    uint32_t get(uint32_t key) const;
    // Replaces a change's value (its dirty flag kept) or appends {key, value, 1}; a list that
    // cannot grow keeps its records.
    void set(uint32_t key, uint32_t value);
    // Stores get (key) in the remembered record of the key, appended when there is none.
    void remember(uint32_t key);
    // The remembered value of the key; 0xFFFFFFFF when it was never remembered.
    uint32_t remembered(uint32_t key) const;
    // Where committed changes go: the network session's side of the local player's properties.
    class commit_receiver {
      public:
        virtual void take_changes(const menu_prop_record* changes, uint32_t count) = 0;

      protected:
        ~commit_receiver() = default;
    };
    // Installs the receiver (null: none); answers the one replaced.
    static commit_receiver* install_commit_receiver(commit_receiver* r);

    // Hands the dirty changes to the receiver (when installed), then empties the changes and frees
    // them.
    void commit();

    const u_vector<menu_prop_record>& changes() const { return changes_; }
    const u_vector<menu_prop_record>& remembered_records() const { return remembered_; }

  private:
    u_vector<menu_prop_record> changes_;
    u_vector<menu_prop_record> remembered_;
};
