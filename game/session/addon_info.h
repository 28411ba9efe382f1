// The add-on information table: up to 16 installed add-ons, each with its levels (description and
// map name) and its achievements, registered by name from the add-on's description archive and
// refreshed when registered again. Listeners hear every registration. Main thread only.
//
// Description archive: section "info": "levels" an array of "rec_%04d" records ("desc",
// "mapname" stringz), "achievements" an array of "rec_%04d" records ("key" s32, the CRC-32 of the
// achievement's name; "id" u32).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct addon_level {
    str_shared desc;
    str_shared mapname;
};

struct addon_achievement {
    int32_t key = 0;
    uint32_t id = 0;
    uint32_t game_words[2] = {0, 0}; // the game's achievement code keeps its own values here
    uint32_t id_again = 0;
    uint32_t extra = 0;
};

struct addon_info {
    uint32_t code = 0; // CRC-32 of the add-on's name
    uint8_t available = 0;
    u_vector<addon_level> levels;
    u_vector<addon_achievement> achievements;

    // Replaces this record with a copy of the other; false when out of memory.
    bool copy_from(const addon_info& o);
};

class addon_info_listener {
  public:
    virtual void on_addon_registered(const char* name) = 0;

  protected:
    ~addon_info_listener() = default;
};

class addon_info_table {
  public:
    static constexpr uint32_t max_entries = 16;
    static constexpr uint32_t max_listeners = 8;

    // Registers (or refreshes) the add-on's entry from its description and copies it to `out`.
    // False, with nothing written, for a 17th add-on (logged) or a description that fails to read.
    bool register_addon(const char* name, archive_stream& description, addon_info& out);
    // The achievement of an available add-on whose key is the CRC-32 of the name, or null.
    const addon_achievement* find_achievement(const char* name) const;
    bool add_listener(addon_info_listener* l);

    uint16_t count() const { return count_; }
    const addon_info& entry(uint32_t i) const { return entries_[i]; }
    const u_vector<uint32_t>& known_codes() const { return known_; }

  private:
    addon_info entries_[max_entries];
    uint16_t count_ = 0;
    u_vector<uint32_t> known_;
    addon_info_listener* listeners_[max_listeners] = {};
    uint16_t listener_count_ = 0;
};
