// cover_manager: the covers of the loaded level, read from the level folder's "nav_map.covers"
// when the level reads its start properties and installed as the cover table, so that cover links
// resolve; cleared when the level unloads. The file: the bytes "srvc", a u32 version 8, then an
// archive whose "ucovers" array holds one cover record per element, in cover id order.
//
// Only the records are read here; the names, groups, links and distance tables of the file are
// read past. Level-loading thread only.
#pragma once

#include <cstdint>

#include "ai/covers/cover_table.h"

class cover_manager {
  public:
    static constexpr uint32_t file_magic = 0x63767273; // "srvc"
    static constexpr uint32_t file_version = 8;

    cover_manager() = default;
    cover_manager(const cover_manager&) = delete;
    cover_manager& operator=(const cover_manager&) = delete;
    ~cover_manager() { clear(); }

    // The bytes of a covers file. A file under 8 bytes, of another magic or version changes
    // nothing (false, silently); otherwise its covers replace the table's (a damaged record ends
    // the table before it, logged) and are installed.
    bool load_covers(const uint8_t* bytes, uint32_t size);
    // Takes the table down (every link to a cover reads empty) and frees its ids and records.
    void clear();

    uint32_t count() const { return count_; }
    cover_record* record(uint16_t id) const { return id < count_ ? &records_[id] : nullptr; }
    const cover_id_set& ids() const { return ids_; }

  private:
    cover_record* records_ = nullptr;
    uint32_t count_ = 0;
    cover_id_set ids_;
};
