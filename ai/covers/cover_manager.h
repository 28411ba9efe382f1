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

#include <atomic>
#include <cstdint>
#include <vector>

#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_table.h"
#include "ai/covers/cover_types.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

struct storage_data_t;
class cover_lock;
class ai_npc;

// What the human combat tasks score combat covers with (best_combat_cover), in call order: begin,
// then per combat cover continue_search, accept and score, then end with the best.
class combat_cover_judge {
  public:
    virtual bool continue_search() = 0;
    virtual void begin(cover_record** out_cover, const combat_cover** out_combat) = 0;
    virtual bool accept(const cover_record& c) = 0;
    virtual bool score(const cover_record& c, const combat_cover& cc, void* arg, float& score) = 0;
    virtual void end(cover_record* best) = 0;

  protected:
    ~combat_cover_judge() = default;
};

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

    // ---- cover types ("content\\scripts\\cover_manager.bin") ----------------------------------
    // Reads the types chunk of the records file; without it the tables stay as they are (empty at
    // start: no cover has a type).
    bool load_types();
    // The three arrays "cover_inner_type", "cover_type", "link_inner_type" replace the tables; an
    // element whose id is not below its array's count is skipped. False (one line) when damaged.
    bool read_types(archive_stream& ar);
    // The type of the cover, null when its id is past the types.
    const cover_type* type_of(const cover_record& c) const {
        return c.cover_type < types_.size() ? &types_[c.cover_type] : nullptr;
    }
    const u_vector<cover_type>& types() const { return types_; }
    // Editor side: the types edited in place.
    u_vector<cover_type>& edit_types() { return types_; }
    const u_vector<str_shared>& inner_type_names() const { return inner_names_; }
    // n + 2 entries for n inner types: one per id, then {"", 255} and {null, 0}.
    const u_vector<cover_choice>& inner_type_choices() const { return inner_choices_; }
    const u_vector<cover_choice>& type_choices() const { return type_choices_; }
    const u_vector<link_inner_type>& link_types() const { return link_types_; }
    // One entry per group, its name as label and value (the editor's "cover_group" choices).
    void fill_group_choices(u_vector<cover_choice>& out) const;

    // ---- combat covers and path distances ---------------------------------------------------------
    // True for bytes that start as a covers file this build reads ("srvc", version 8): only then
    // are the level's combat covers read.
    static bool covers_header_ok(const uint8_t* bytes, uint32_t size);
    // The level's "nav_map.human_combat_covers.pc": u32 version, u32 count n, n combat covers, n
    // cells, an optional axis byte. The lists are emptied first; a count of 0 reads nothing more
    // (the axis flag stays); a version other than 8 is told; a count the bytes cannot hold (or
    // above 65535) is told and read as none.
    void load_combat_covers(const uint8_t* bytes, uint32_t size);
    // The bytes load_combat_covers reads (version 8): the combat covers sorted by cover index and
    // one cell each at its cover's position, sorted by (major, minor) of the axis; their
    // combat-cover indices follow the sort. False when there are more than 65535 or a combat
    // cover names no cover of the table.
    bool write_combat_covers(const combat_cover* covers, uint32_t n, uint32_t axis,
                             std::vector<uint8_t>& out) const;
    // The straight distance between the covers of combat covers i and j and the walk's estimate:
    // code 0 of the pair keeps it, code c scales it by "pe_dist_coefs"[c - 1] (a code past the
    // table keeps it too); -1 and -1 when either cover is off the map.
    bool path_distance(uint32_t i, uint32_t j, float& straight, float& estimate) const;
    bool path_distance_of(const combat_cover* a, const combat_cover* b, float& straight,
                          float& estimate) const;
    float best_combat_cover(cover_record*& out_cover, const combat_cover*& out_combat, combat_cover_judge& ev,
                            void* arg);
    // The nearest cell within radius whose height differs from p's by less than the tolerance.
    bool find_combat_cover_near(const vec3f& p, float radius, float height_tolerance, weak_ref& out_cover,
                                const combat_cover*& out_combat) const;
    bool combat_cover_of(const cover_record* c, const combat_cover*& out) const;
    const u_vector<combat_cover>& combat_covers() const { return combat_; }
    const u_vector<combat_cover_cell>& combat_cells() const { return cells_; }
    uint32_t cell_axis() const { return cell_axis_; }

    // ---- searches ------------------------------------------------------------------------------------
    // The first move link from the cover (null: links whose from-cover is gone) whose type shares
    // a bit with the mask (0: any) and whose target is free for the NPC.
    const cover_link_record* free_move_link(const cover_record* from, const ai_npc* npc, uint8_t mask);
    // The first cover the cover's path links lead to whose type has the kind and that is free.
    cover_record* free_linked_cover(const cover_record& from, const ai_npc* npc, uint8_t kind);
    // A qualifying cover (its kind, group0 the group, free for the NPC) with equal chance each.
    cover_record* random_free_cover(const ai_npc* npc, uint8_t group, uint8_t kind);
    // The index entry at or after the point's key (the last one past the end); null when empty.
    cover_record* index_position(const vec3f& p, uint32_t* at = nullptr);
    // The position index in key order (0.5 x + 2 y + z): the first entry whose key is not below
    // the key, and the entries themselves.
    uint32_t index_lower_bound(float key);
    uint32_t index_size() const { return index_.size(); }
    float index_key_at(uint32_t i) const { return index_[i].key; }
    cover_record* index_cover_at(uint32_t i) const { return index_[i].cover; }
    static float position_key(const vec3f& v) { return index_key(v); }
    // The candidate test of every search; true when the search should stop. *accepted tells
    // whether the candidate beat the best.
    bool try_candidate(cover_record& c, cover_record*& out, float& best, const ai_npc* npc,
                       const weak_ref* lock_check, const vec3f& point, const cover_score_callback& cb,
                       uint8_t shape, const cover_search_filter& f, bool* accepted = nullptr);
    // The best cover within radius of the point; out is left alone without an NPC.
    void find_best_in_radius(cover_record*& out, const ai_npc* npc, const vec3f& point, float radius,
                             const cover_score_callback& cb, const cover_search_filter& f);
    void find_best_two_in_radius(cover_record*& out1, cover_record*& out2, const ai_npc* npc,
                                 const vec3f& point, float radius, const cover_score_callback& cb1,
                                 const cover_score_callback& cb2, const cover_search_filter& f1,
                                 const cover_search_filter& f2);
    // Every cover of the table tried in order; the lock follows each new best it can take (with
    // realloc when the filter needs free covers), and the search ends on a taken cover that asked
    // to stop.
    void lock_best_cover(cover_lock& lock, const weak_ref& owner, const ai_npc* npc, const vec3f& point,
                         const cover_score_callback& cb, const cover_search_filter& f);
    // The cover lock_best_cover would give the NPC from where it stands, the lock given back at
    // once (no reuse delay): what a search would take now, without holding it. Null for none.
    cover_record* best_cover_now(const ai_npc& npc, const cover_score_callback& cb,
                                 const cover_search_filter& f);

    // ---- listeners -----------------------------------------------------------------------------------
    void add_listener(cover_listener* l) { listeners_.push_back(l); }
    // Every entry of it, the last entry moving into each hole.
    void remove_listener(cover_listener* l);
    void notify_listeners(const weak_ref& cover, void* context, const weak_ref& entity);

    uint32_t count() const { return count_; }
    cover_record* record(uint16_t id) const { return id < count_ ? &records_[id] : nullptr; }
    const cover_id_pool& ids() const { return ids_; }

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

    void build_spatial_index();
    static float index_key(const vec3f& v) { return 0.5f * v.x + 2.0f * v.y + v.z; }
    // The position rides along so the radius test reads the index alone, not each record.
    struct index_entry {
        float key;
        vec3f position;
        cover_record* cover;
    };

    spin_lock order_lock_;
    spin_lock index_lock_;
    u_vector<index_entry> index_;
    std::atomic<bool> index_built_{true};
    u_vector<cover_type> types_;
    u_vector<str_shared> inner_names_;
    u_vector<cover_choice> inner_choices_;
    u_vector<cover_choice> type_choices_;
    u_vector<link_inner_type> link_types_;
    u_vector<combat_cover> combat_;
    u_vector<combat_cover_cell> cells_;
    uint32_t cell_axis_ = 1;
    u_vector<cover_listener*> listeners_;
    u_vector32<uint32_t> link_starts_; // per cover id, its first move link; one more entry at the end
    cover_record* records_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    cover_id_pool ids_;
    u_vector<cover_name_entry> names_;
    u_vector<str_shared> groups_;
    u_vector<cover_link_record> move_links_;
    bool move_links_sorted_ = true;
    bool path_links_resolved_ = true;
    u_vector<cover_path_link> path_links_;
    u_vector<float> dist_coefs_;
    u_vector32<uint8_t> dist_infos_;
};
