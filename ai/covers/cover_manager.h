// cover_manager: the covers of the loaded level, read from the level folder's "nav_map.covers"
// when the level reads its start properties and installed as the cover table, so that cover links
// resolve; cleared when the level unloads. The file: the bytes "srvc", a u32 version 8, then an
// archive with, in this order and each skipped when absent: "ucovers" (one cover record per
// element, in cover id order), "unames" (cover names with their ids), "ugroups" (group names, a
// group's number being its place), "ulinks" (moves between covers), "ulinks_pe" (links between
// regions of the path-finding map), "pe_dist_coefs" and "pe_dist_infos" (how much longer the walk
// between two combat covers is than the straight line).
//
// The saved state of the covers, in the level's part of a saved game: "covers" (the count), then
// each cover's owner state in table order.
//
// Level-loading thread only (the owner fields of the records take the covers lock themselves).
#pragma once

#include <cstdint>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_table.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

struct storage_data_t;

// One entry of the names list: script blocks find a cover by its name.
struct cover_name_entry {
    str_shared name;
    uint16_t id = 0xFFFF;
};

class cover_manager {
  public:
    static constexpr uint32_t file_magic = 0x63767273; // "srvc"
    static constexpr uint32_t file_version = 8;
    static constexpr uint8_t no_group = 0xFF;

    cover_manager() = default;
    cover_manager(const cover_manager&) = delete;
    cover_manager& operator=(const cover_manager&) = delete;
    ~cover_manager() { clear(); }

    // The bytes of a covers file. A file under 8 bytes, of another magic or version changes
    // nothing (false, silently). Otherwise its lists replace the manager's and the covers are
    // installed; a damaged list keeps what was read before the damage, the lists after it stay
    // empty and one line naming the file (`file`, for the log only) and the list is logged (false).
    bool load_covers(const uint8_t* bytes, uint32_t size, const char* file = "nav_map.covers");
    // The covers file of the manager's lists, appended to out: the writer of the content tools.
    // False when out could not grow.
    bool write_covers(storage_data_t* out, uint8_t archive_flags);

    // Takes the table down (every link to a cover reads empty), frees its ids and records, the
    // links, the groups and the distance tables. The names stay until the next load replaces them.
    void clear();

    // Sorts the move links by the cover they start at and binds every link to its cover; once the
    // covers are installed (links to covers of no installed table stay unbound).
    void resolve_links();
    // resolve_links once after a load, under the manager's order lock: searches on many threads
    // call it before they read the links.
    void ensure_sorted();
    // The move links leaving a cover: [begin, end) of move_links() once ensure_sorted ran; empty for
    // a cover past the table.
    void move_links_from(uint16_t cover, uint32_t& begin, uint32_t& end) const {
        begin = end = 0;
        if (uint32_t(cover) + 1 < link_starts_.size())
            begin = link_starts_[cover], end = link_starts_[cover + 1u];
    }
    // The link lists were edited in place (editor side): the next ensure_sorted orders and binds
    // them again.
    void links_changed() {
        move_links_sorted_ = false;
        path_links_resolved_ = false;
    }

    // The owner states of the covers at game time now; see cover_owner_query for who is kept.
    void save_state(archive_stream& ar, uint32_t now, const cover_owner_query& q) const;
    // Owner states for the first "covers" covers; states past the table (the level's covers
    // changed since the save) are read and dropped, covers past the saved count keep theirs.
    // False when the archive failed.
    bool load_state(archive_stream& ar, uint32_t now, const cover_owner_query& q);

    // Editor side: room for n covers (the manager must be empty; false when memory runs out), then
    // one default record after another, its id the next index (null past the room). Records added
    // so are written by write_covers but not installed as the cover table.
    bool reserve_covers(uint32_t n);
    cover_record* add_cover();

    uint32_t count() const { return count_; }
    cover_record* record(uint16_t id) const { return id < count_ ? &records_[id] : nullptr; }
    const cover_id_set& ids() const { return ids_; }

    // The first cover of that name (names compare by handle); null when none or its id is past
    // the table.
    cover_record* find_by_name(const str_shared& name) const;
    // The group's number, no_group when the name is not a group.
    uint8_t group_index(const str_shared& name) const;

    u_vector<cover_name_entry>& names() { return names_; }
    u_vector<str_shared>& groups() { return groups_; }
    u_vector<cover_link_record>& move_links() { return move_links_; }
    u_vector<cover_path_link>& path_links() { return path_links_; }
    u_vector<float>& dist_coefs() { return dist_coefs_; }
    u_vector32<uint8_t>& dist_infos() { return dist_infos_; }
    const u_vector<cover_name_entry>& names() const { return names_; }
    const u_vector<str_shared>& groups() const { return groups_; }
    const u_vector<cover_link_record>& move_links() const { return move_links_; }
    const u_vector<cover_path_link>& path_links() const { return path_links_; }
    const u_vector<float>& dist_coefs() const { return dist_coefs_; }
    const u_vector32<uint8_t>& dist_infos() const { return dist_infos_; }
    bool move_links_sorted() const { return move_links_sorted_; }
    bool path_links_resolved() const { return path_links_resolved_; }

  private:
    // The lists after "ucovers", read or written in the file's order; the name of the list that
    // failed into *failed_list.
    bool io_lists(archive_stream& ar, const char** failed_list);

    spin_lock order_lock_;
    u_vector32<uint32_t> link_starts_; // per cover id, its first move link; one more entry at the end
    cover_record* records_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    cover_id_set ids_;
    u_vector<cover_name_entry> names_;
    u_vector<str_shared> groups_;
    u_vector<cover_link_record> move_links_;
    bool move_links_sorted_ = true;
    bool path_links_resolved_ = true;
    u_vector<cover_path_link> path_links_;
    u_vector<float> dist_coefs_;
    u_vector32<uint8_t> dist_infos_;
};
