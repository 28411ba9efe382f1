// The level folders of the content ("content\maps\" entries that hold a "level" file), the player
// files of the current campaign, the player's damage records and the filter of script reference
// names.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class vfs;

// Appends each level folder below "content\maps\" ("ulmar\l01_hunter" for the entry
// "ulmar\l01_hunter\level"), as the file system lists them.
void list_level_folders(vfs* fs, u_vector<str_shared>& out);
// The player files of the levels of the campaign (the folder names holding the campaign id), then
// the campaign's "_final" files: the first's with "ulmar" or both campaigns ("ul_te"), the second's
// with "tessik" or both.
void list_campaign_player_files(vfs* fs, const char* campaign, u_vector<str_shared>& out);

// Damage dealt by entities, kept per entity and fading with time.
class damage_record_list {
  public:
    struct record {
        weak_ref entity;
        float amount = 0;
        uint32_t time = 0;
    };
    // Adds to the entity's record (its time becomes now) or starts one.
    void add(const weak_ref& entity, float amount, uint32_t now);
    // Takes step x rate off every record; records at 0 or below, or of entities gone, go.
    void decay(float step, float rate);
    const u_vector<record>& records() const { return records_; }

  private:
    u_vector<record> records_;
};

// What a script reference name must resolve to when a resolver is given.
class script_ref_resolver {
  public:
    virtual bool resolves(const char* name) = 0;

  protected:
    ~script_ref_resolver() = default;
};
// The name itself; the empty reference for an absent or empty name or one the resolver refuses.
str_shared script_ref_filter(const str_shared& name, script_ref_resolver* resolver);
