// Changing a net property on behalf of an entity: the choice of store, the change and its optional
// trace line. uobject::set_net_prop is the entry point of scripts, game classes and menus; it fills
// a net_prop_target from the running game and calls net_prop_change, which tests call with their
// own target.
//
// Trace ("net_props_dbg": 0 none, 1 what the game's filter accepts, 2 every change): one line per
// change, "[frame] net_prop(label/entity) [property/bit][value]=[stored] -> [owner]", to
// net_props.txt in the user data folder, opened (truncated) on the first line and never again
// when that failed; every line is flushed. Names are written as data, never as a format.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/console/console_var.h"

class net_prop_rules;
class net_prop_store;
class net_session;
class str_shared;
class uobject;

extern console_var<int32_t> net_props_dbg;

class net_prop_trace {
  public:
    virtual ~net_prop_trace() = default;
    virtual void write_line(const char* line) = 0;
};

// The process's trace file.
class net_prop_trace_file final : public net_prop_trace {
  public:
    static constexpr const char* file_name = "net_props.txt";
    net_prop_trace_file() = default;
    ~net_prop_trace_file() override;
    net_prop_trace_file(const net_prop_trace_file&) = delete;
    net_prop_trace_file& operator=(const net_prop_trace_file&) = delete;
    void write_line(const char* line) override;
    bool is_open() const { return file_ != nullptr; }

  private:
    std::FILE* file_ = nullptr;
    bool tried_ = false;
};

struct net_prop_target {
    const net_prop_rules* rules = nullptr;
    net_prop_store* single = nullptr; // the one store of a single-player game
    net_session* session = nullptr;   // a network game's player entries
    bool network = false;
    bool locked = false;             // every change is refused, untraced
    const uobject* player = nullptr; // the level's player
    uint32_t frame = 0;
    int32_t trace_level = 0;
    net_prop_trace* trace = nullptr;
};

// The engine's own value kept in the player's store beside the table's properties: the saved copy
// of the difficulty (saved games hold it at this number). Only the game's code writes it; scripts
// and peers are refused it like any other number outside the table.
constexpr uint32_t net_prop_saved_difficulty = 300;

// Whether the number names a property of the table (every number a store takes without rules).
bool net_prop_in_table(const net_prop_rules* rules, uint32_t prop);

// Add non-zero: property += value; else bit -1: property = value; else the bit set for a non-zero
// value, cleared for 0. False when no store took the change (locked, a number outside the table
// other than the engine's own, logged; or in a network game an entity that is null or no player
// entry's).
bool net_prop_change(const net_prop_target& target, const uobject* entity, const char* label, uint32_t prop,
                     int32_t bit, int32_t value, const str_shared& entity_name, int32_t add);
