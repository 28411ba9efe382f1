// The level information library: per level, the pairs of description and map name and the
// achievement records its menus list, read once and then copied out to whoever asks (the copies
// are the caller's; the library keeps its own).
//
// Stored form (an archive): "level_infos", an array of "rec_%04d" records: "name" stringz, "maps"
// an array of "map_%04d" records ("description" stringz, "map" stringz), "achievements" an array of
// "ach_%04d" records ("key" s32, "id" u32). Reader and writer share one path.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct level_achievement {
    int32_t key = 0;
    uint32_t id = 0;
};

struct level_info_record {
    str_shared name;
    u_vector<str_pair> maps; // (description, map name)
    u_vector<level_achievement> achievements;
};

// One record's fields, read or written by the archive's direction; false when a list is damaged or
// cannot be stored (a read keeps what came before it).
bool io_level_info(archive_stream& ar, level_info_record& r);

class level_info_library {
  public:
    level_info_library() = default;
    level_info_library(const level_info_library&) = delete;
    level_info_library& operator=(const level_info_library&) = delete;
    ~level_info_library() { free(); }

    // Appends the archive's records; answers how many. A damaged record stops the load with the
    // records read before it (logged); a second record of a level replaces nothing and is left out.
    uint32_t load(archive_stream& ar);
    // Writes every record (tools and tests).
    bool save(archive_stream& ar);

    // The record of that level, or null (an empty name finds nothing).
    const level_info_record* find(const str_shared& name) const;
    // Copies the level's two lists into the caller's (their old contents go); false, with both
    // lists emptied, when the library has no such level or a copy cannot be stored.
    bool copy_out(const str_shared& name, u_vector<str_pair>& maps,
                  u_vector<level_achievement>& achievements) const;
    // Destroys every record and the list's storage.
    void free();

    uint32_t size() const { return records_.size(); }

  private:
    u_vector<level_info_record*> records_;
};
