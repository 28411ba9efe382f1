// ai_script_registry: the built-in AI scripts by id (1 to 250), built on first use and kept until
// the program ends; tasks point at its records, so a change of script is a pointer assignment.
// ai_script_ref is such a pointer with the index of the part a task has reached, saved by where
// the script comes from: the registry (by id), the NPC's own scripts (by place in its list) or
// neither (read back as no script).
//
// Threads: the first call builds the registry (a thread-safe one-time start); the records are only
// read afterwards.
#pragma once

#include <cstdint>

#include "ai/scripts/ai_script.h"
#include "core/containers/u_vector.h"

class archive_stream;

class ai_script_registry {
  public:
    struct entry {
        uint32_t id;
        ai_script* script;
    };
    static ai_script_registry& instance();
    // Null for an id without a script (0 and past 250 among them).
    ai_script* find(uint32_t id) const;
    // The id the record is registered under, 0xFFFFFFFF for null and for any other record.
    uint32_t id_of(const ai_script* s) const;
    uint32_t size() const { return entries_.size(); }
    const entry& operator[](uint32_t i) const { return entries_[i]; }
    // Files the entries by id, a later one of an id replacing the earlier.
    void insert(u_vector<entry>& added);

  private:
    ai_script_registry() = default;
    u_vector<entry> entries_;
};

// The NPC's own scripts, in the fixed order of its list.
class own_script_list {
  public:
    virtual uint32_t own_script_count() const = 0;
    virtual ai_script* own_script(uint32_t i) const = 0;

  protected:
    ~own_script_list() = default;
};

struct ai_script_ref {
    ai_script* script = nullptr;
    uint32_t part_index = 0;

    // "has_script", then "src" (1 registry, 2 own, 0 neither) and "id", then "_part_idx". A
    // source or number that names nothing reads as no script.
    void save(archive_stream& ar, const own_script_list* npc) const;
    bool load(archive_stream& ar, const own_script_list* npc);
};
