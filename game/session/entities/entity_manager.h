// entity_manager: the registry of every live entity of a level.
//
// It owns one counted reference to each registered entity under its 16-bit id (a table in id order;
// entities without an id, 0xFFFF, come after the numbered ones), hands out ids from two pools (low 0..255 for
// the level's own lists and the trees a network session moves, high 256..65279 for everything
// spawned at run time; 65280..65534 are never handed out) and takes every request that crosses
// entities into queues that run at fixed safe points of the frame: links (set-parent, detach and
// place, delayed destroy, attach by id or reference, physics links), notifications (hits, trigger
// contacts, movement contacts), deaths and the destroy list.
//
// Threads: lookups may come from any thread; the table lock (a spin lock) guards the table and the
// destroy list and is never held while entity code runs. The id pools have a lock of their own,
// taken by every allocation, claim and release from any thread (under the table lock at most). The
// notification queues are under a re-entrant owner lock, the death, delayed-destroy and attach-by-reference
// queues under spin locks of their own; the other link queues belong to the game thread. Queues are swapped
// out whole before they are processed, so entries added meanwhile wait for the next round. Deaths run under
// the action word taken as "perform_deff_actions_ser", never while counted entity tasks run.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/serialised_action.h"
#include "core/threading/spin_lock.h"
#include "engine/session/game_session.h"
#include "game/weapons/bullets/hit_desc.h"

class uobject;
class archive_stream;
class archive_array;
class entity_id_remap;
struct entity_header_t;

constexpr uint16_t entity_id_none = 0xFFFF;
constexpr uint16_t entity_id_high_first = 256;
constexpr uint16_t entity_id_high_end = 65280; // one past the last id a pool holds

// One pool of ids: a bit per id (set = free), an OR of every 8 words per group of 256 ids, and the
// group where the next search starts.
template <uint32_t Words> struct id_bitset {
    static constexpr uint32_t words = Words;
    static constexpr uint32_t groups = (Words + 7) / 8;
    uint32_t hint = 0;
    uint32_t bits[Words];
    uint32_t summary[groups];

    id_bitset() { reset(); }
    void reset() {
        hint = 0;
        for (uint32_t& w : bits)
            w = ~0u;
        for (uint32_t& s : summary)
            s = ~0u;
    }
    // Frees or claims one id offset; true when it was free before. The search then starts at the
    // group after the changed one.
    bool assign(uint32_t offset, bool free) {
        if (offset >= Words * 32) return false;
        uint32_t& w = bits[offset / 32];
        const uint32_t bit = 1u << (offset % 32);
        const bool was_free = (w & bit) != 0;
        w = free ? (w | bit) : (w & ~bit);
        const uint32_t g = offset / 256;
        uint32_t s = 0;
        for (uint32_t i = g * 8; i < g * 8 + 8 && i < Words; ++i)
            s |= bits[i];
        summary[g] = s;
        hint = (g + 1) % groups;
        return was_free;
    }
    bool is_free(uint32_t offset) const {
        return offset < Words * 32 && (bits[offset / 32] & (1u << (offset % 32))) != 0;
    }
    // The lowest free offset of the first group with one, starting at the hint and going round
    // once; marks it used. 0xFFFFFFFF when the pool is full.
    uint32_t allocate_from(uint32_t first_group) {
        for (uint32_t k = 0; k < groups; ++k) {
            const uint32_t g = (first_group + k) % groups;
            if (!summary[g]) continue;
            for (uint32_t i = g * 8; i < g * 8 + 8 && i < Words; ++i)
                if (bits[i]) {
                    const uint32_t offset = i * 32 + uint32_t(__builtin_ctz(bits[i]));
                    assign(offset, false);
                    return offset;
                }
        }
        return 0xFFFFFFFFu;
    }
};

// The three attach options of a queued attachment, handed to uobject::attach_child_at_bone.
enum : uint8_t { attach_opt1 = 0x1, attach_opt2 = 0x2, attach_opt3 = 0x4 };

// The manager owns the action word that the lower modules' serialised actions take (the speech
// manager's frame, the ground graph's changes): it installs itself while it lives.
class entity_manager : public isession_entities, private serialised_action_owner {
  public:
    entity_manager();
    ~entity_manager() override;
    entity_manager(const entity_manager&) = delete;
    entity_manager& operator=(const entity_manager&) = delete;

    virtual bool is_server() const { return true; }
    virtual bool unused_query() const { return false; }
    // Level teardown: empties the link, delayed-destroy and notification queues (the destroy list
    // and the deaths are left to be drained) and every creator forgets its cached class parameters.
    virtual void unload();
    // Main thread, outside a running level (and the game object): per-frame work of the manager.
    void idle_update() override {}
    // The level's player, when there is one with a queue, takes its queued input.
    void flush_player_input() override;
    // Files the entity under the id (0xFFFF: at the table's end, any number of them). An id that is
    // already filed is refused with a log line and false; the entity then keeps no id.
    virtual bool register_entity(uobject* e, uint16_t id);
    // Unless keep_alive, runs the entity's destroy first; then removes its own entry, releasing the
    // table's reference (which deletes the entity when nothing else holds it).
    virtual void unregister_entity(uobject* e, bool keep_alive);

    // ---- lookup --------------------------------------------------------------------------------

    // A weak reference to the live entity with that id; empty for 0xFFFF, for unknown ids and,
    // while restricted_lookup is set, for ids of 256 and above.
    weak_ref get_by_id(uint16_t id);
    // The same without the restriction.
    weak_ref lookup(uint16_t id);
    // The first entity of that name (the same shared string) that is not a spawned copy.
    weak_ref find_by_name(const str_shared& name);
    // Gives a registered entity a new id: id 0 or the lowest free low id (to_low), else a new high
    // id. False, with the entity unregistered and alive, when the pool is full.
    bool reassign_id(uobject* e, bool to_low);
    // Moves an entity and everything attached to it into the low pool (to_low) or the high one,
    // depth first: each entity not in that pool yet gets a new id, is appended to moved and maps
    // its old id to the new one in ids; one already there keeps its id, its children still move.
    // False when a pool ran out (what moved before stays moved and listed).
    bool move_entity_tree(const weak_ref& e, u_vector<weak_ref>& moved, entity_id_remap& ids, bool to_low);
    uint32_t entity_count();
    // One walk of the level's sweep: from the table position `cursor` (clamped to the last, going
    // round once), each entity without a live parent, then its attached children depth first, gets
    // its periodic sweep, until `budget` visits were made. The position to start the next walk at.
    // The entities are taken under the table lock and visited outside it.
    uint32_t sweep(uint32_t cursor, uint32_t sweep_time, uint32_t budget);
    // The numbered entities in id order, each a counted reference (a saved game's pieces follow it).
    // False when the list could not grow; it then holds the entities taken so far.
    bool numbered_entities(u_vector32<ref_ptr<uobject>>& out);

    // ---- ids -------------------------------------------------------------------------------------

    // Entity ids of a server: the lowest free low id / a round-robin high id; 0xFFFF when full.
    virtual uint16_t allocate_low() { return entity_id_none; }
    virtual uint16_t allocate_high() { return entity_id_none; }
    // The id itself when it is a free high id, else a fresh high id (0xFFFF when full).
    virtual uint16_t claim_high_id(uint16_t id) {
        (void)id;
        return entity_id_none;
    }
    // Claims a specific low id; false when it is taken.
    virtual bool claim_low_id(uint16_t id) {
        (void)id;
        return false;
    }
    // Returns an id to its pool (ids of no pool are ignored).
    virtual void free_id(uint16_t id) { (void)id; }

    // ---- spawning ---------------------------------------------------------------------------------

    // Creates an object of the class, names it (unless the name is empty), registers it under the
    // id, loads its configuration (when an archive is given), queues its attachment to the parent
    // (a parentless one is offered to the level's net-synchronised list) and moves it to the
    // transform (when given). An uncreatable class, an id of 65280 to 65534 and a failed
    // registration give a log line and an empty result with nothing registered or queued.
    weak_ref spawn_entity(uint32_t class_id, uint32_t static_data_key, uint16_t id, uint16_t parent_id,
                          const str_shared& name, const str_shared& locator, const matrix_43T& offset,
                          archive_stream* ar, uint16_t version, bool flag0, bool flag2,
                          const matrix* transform);
    // Copies entity trees: the triples (template id, new id, new id of the parent; 0xFFFF, 0xFFFF,
    // 0xFFFF between copies) are taken from the end, each copy's root first. The root of a copy hangs
    // on its new parent as a whole (so does every entity with drop_locators); the others keep their
    // locators. A missing or local template stops the clone: the clones made so far remain, and the
    // ids reserved for the triples not reached go back to their pools. False when it stopped.
    struct clone_triple {
        uint16_t template_id, new_id, parent_id;
    };
    bool clone_tree(const clone_triple* triples, uint32_t count, u_vector<weak_ref>* templates,
                    u_vector<weak_ref>* clones, bool drop_locators);
    // Gives back the new ids of triples that will not be cloned (an id a live entity holds stays its).
    void release_reserved_ids(const clone_triple* triples, uint32_t count);
    // An object without id, configuration or attachment, appended to list and to the table's end.
    weak_ref create_unnumbered(u_vector<weak_ref>* list, uint32_t class_id, uint32_t static_data_key,
                               const str_shared& name);

    // ---- entity lists ---------------------------------------------------------------------------
    // A list is the section "entities_params": its "version" (u16), then the array "entities" of
    // records "rec_%04d", each the entity header and the entity's configuration. Every spawned
    // record is registered at once and queued for attachment to its parent (attach option 1).
    // Loaders go on past records they cannot spawn when the records are sections of their own; in
    // the unsized form that our writers write, a record left unread hides the ones after it, and
    // the load stops there.

    // Writes the u16 version 30 (no section around it).
    static void write_list_version(archive_stream& ar);
    // The header from the entity (its class and key, the parent's bone name, its id, the live
    // parent's id or 0xFFFF, its attach offset), then its configuration.
    static void write_entity_record(uobject* e, archive_stream& record);
    // Appends every descendant of the entity, depth first (each child before its own children),
    // that is not local and whose id is below 256 (low_ids) or 256 and above (otherwise).
    static void collect_tree(uobject* e, u_vector<weak_ref>& list, bool low_ids);
    // The whole section: version, count and one record per live entity of the list.
    // Open-ended: the count is stored as 0xFFFFFFFF and readers take records to the data's end.
    static void write_entities_params(archive_stream& ar, const u_vector<weak_ref>& list,
                                      bool open_ended = false);

    // Opens "entities_params" and reads its version; the section, or null when it is missing or
    // the version cannot be read.
    static ref_ptr<archive_stream> read_list_version(archive_stream& ar, uint16_t& version);
    // One record's header by the list's version and the engine's load kind; false when the record
    // is too short.
    static bool read_record_header(uint16_t version, archive_stream& record, entity_header_t& out);
    // Every record under its own id (high_only: ids of 256 to 65279 when free, else a fresh high
    // id). A record whose id is taken or belongs to no pool gets a fresh one, and the parent ids
    // of the records after it follow; the entities spawned then get remap_entity_ids with the
    // pairs. An id repeated inside the list gets a fresh one too, but the parent ids and links
    // that name it keep naming its first record. False when a record could not be read or the
    // load stopped early.
    bool load_entity_list(uint16_t version, archive_array& entities, u_vector<weak_ref>* out, bool high_only);
    // Every record with renumbered ids: low ids as they stand (a taken one gets a fresh low id),
    // a high id of a root kept when free, a high id of a child the lowest free low id; the parent
    // ids follow, and every entity spawned gets remap_entity_ids with the sorted (old, new) pairs.
    // A taken id (logged) or one repeated inside the tree is claimed afresh by the same rule; a
    // repeated id keeps naming its first record.
    // A record whose low id a live entity holds is refused (logged).
    bool load_entity_tree(uint16_t version, archive_array& entities, u_vector<weak_ref>* out);
    // The entity and every entity attached below it take network ids (below 256): each one of 256
    // or more gets the lowest free one, and every entity of the tree rewrites its links through the
    // (old, new) table. False when the network pool ran out; the ones renumbered before keep their ids.
    bool renumber_tree_low(uobject* root);
    // One stored header's ids in a loaded tree: a low id is claimed as stored (false, nothing
    // claimed, when a live entity holds it); a high id (0xFFFF too) takes its pair in the table,
    // else a root claims it (a fresh high id when taken) and an attached entity takes the lowest
    // free low id, and the pair joins the table (not for 0xFFFF). A high parent id with a pair
    // becomes its live id; the others are kept.
    bool remap_header_ids(entity_id_remap& table, uint16_t stored_id, uint16_t stored_parent, uint16_t& id,
                          uint16_t& parent_id);
    // One record under id (0xFFFF: the record's own); an explicit id marks the entity a spawned
    // copy. An id that is taken gives a fresh one of the same pool.
    weak_ref spawn_record(archive_stream& record, uint16_t version, bool high_only, uint16_t id);
    // One copy of a list's records under listed ids, at most n records: record i takes ids[i]
    // (claimed again with claim, where the ids were not reserved), a record whose stored parent is
    // in this copy hangs on that parent's new id and the others on `parent`; the copy's entities
    // then get remap_entity_ids with its (stored, new) pairs. The number of records spawned or
    // refused for want of an id (each takes one listed id).
    uint32_t spawn_list_copy(uint16_t version, archive_array& entities, const uint16_t* ids, uint32_t n,
                             uint16_t parent, bool claim, u_vector<weak_ref>* out);
    // read_list_version, the "entities" array and load_entity_list (high_only false).
    bool load_entities_params(archive_stream& ar, u_vector<weak_ref>* out);

    // ---- queues (each returns at once; the work happens at the next processing) ---------------

    void queue_set_parent(uint16_t child_id, uint16_t parent_id, bool keep);
    void queue_detach_place(uint16_t id, const matrix& m);
    // kind 0: detach only; 1: destroy; n >= 2: destroy n - 1 processings later. Kinds of 1 or more
    // mark the entity dying at once.
    void queue_destroy(uobject* e, uint8_t kind);
    void queue_attach(uint16_t child_id, uint16_t parent_id, const str_shared& locator,
                      const matrix_43T& offset, bool flag0, bool flag2);
    void queue_attach_ref(uobject* child, uint16_t parent_id, const str_shared& locator,
                          const matrix_43T& offset);
    void queue_physics_link(uobject* e, const str_shared& source_bone, const str_shared& dest_bone,
                            float distance, uint16_t dest_id);
    void queue_hit(const weak_ref& target, const hit_desc& hit);
    void queue_notify(const weak_ref& target, const weak_ref& other, uint32_t value);
    void queue_movement_contact(const weak_ref& mover, const weak_ref& obstacle);
    // Two characters' controllers met in a move (the character physics' report, from whichever
    // thread moved them), a named the mover. The pair waits in the touch queue; the next
    // notifications deliver it as a movement contact unless the mover feels its own contacts.
    void queue_touch(const weak_ref& a, const weak_ref& b);
    void queue_death(const weak_ref& victim, const hit_desc& hit);

    // ---- processing --------------------------------------------------------------------------

    // The first half (set-parent, detach-and-place, delayed destroy, attach by id, physics links;
    // only when links are dirty) and the second half (attach by id and by reference).
    void process_links_first();
    void process_links_second();
    void process_links() {
        process_links_first();
        process_links_second();
    }
    // Hits, notifications and movement contacts; then the deaths, here or on the task pool.
    void process_notifications(bool run_deaths_now);
    // May run on a task-pool worker: the deaths under the action word.
    void run_deaths();
    void process_pending() {
        process_notifications(true);
        process_links();
    }
    bool links_dirty() const { return links_dirty_.load(std::memory_order_relaxed) != 0; }
    bool notifications_dirty() const { return notifications_dirty_.load(std::memory_order_relaxed) != 0; }
    // Touches come every frame two characters stand together; they hold no state a save must wait
    // for, so they keep a pending flag of their own.
    bool touches_pending() const { return touches_pending_.load(std::memory_order_relaxed) != 0; }

    // The action word: 0 idle, n > 0 counted entity tasks, -1 one serialised action. action_take
    // spins, helping the task pool, until it turns 0 into -1.
    void action_take(const char* holder);
    void action_release();
    const str_shared& action_holder() const { return action_holder_; }
    std::atomic<int32_t>& action_word() { return action_word_; }

    // Counted entity tasks on the action word: the game's parallel work (update batches, cover
    // strategy) counts itself before it is queued and ends the count when it has run; the frame
    // hook waits for none to be left, running queued tasks meanwhile. Any thread. A count does not
    // start while a serialised action holds the word, so deaths never run beside entity tasks.
    void task_begin() override;
    void task_end() override { action_word_.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t outstanding_tasks() const {
        const int32_t w = action_word_.load(std::memory_order_acquire);
        return w > 0 ? w : 0;
    }
    // Spins until the word is 0, running one queued task of the pool a round (else yielding).
    void action_wait_idle();

    // Queued tasks of the object (and function) do nothing when they run.
    uint32_t cancel_tasks(const void* object);
    uint32_t cancel_task(const void* object, void (*fn)(void*));

    // ---- destruction ---------------------------------------------------------------------------

    // Queues the entity for destruction (null is ignored). While the level runs, outside a network
    // game and outside destroy_all, the level's player and, while a player exists, its hands and
    // knife are refused with a content error.
    void destroy(uobject* e);
    // Marks the entity dying; in a network game a replicated entity goes to the session instead.
    void request_destroy(uobject* e, bool force);
    // Main thread, once per frame step: destroys the queued entities first in, first out, one lock
    // round each, so entities queued meanwhile (children of destroyed ones) go in the same call.
    void process_destroy_queue() override;
    // Every entity without a live parent (children go with it), the player included.
    void destroy_all();
    uint32_t destroy_queue_size();
    bool clearing() const { return clearing_ != 0; }

    // True in a network game (the protections of destroy do not apply then, and replicated
    // entities are destroyed through the session).
    bool network_game = false;
    // Set while the player's chunk of a saved game is read: ids of 256 and above answer nothing.
    bool restricted_lookup = false;

    // What the manager hands on to the network session and to the physics world; each installs
    // its side when it exists (null: the request is dropped, no link is made).
    class replication {
      public:
        // The session's replicated destroy request (network games).
        virtual void replicate_destroy(uobject* e) = 0;

      protected:
        ~replication() = default;
    };
    class physics_links {
      public:
        // Links a physics shell at a bone to another entity at its bone.
        virtual void link(uobject* e, const str_shared& source_bone, uobject* dest,
                          const str_shared& dest_bone, float distance) = 0;

      protected:
        ~physics_links() = default;
    };
    replication* net_replication = nullptr;
    physics_links* physics_world_links = nullptr;

  protected:
    // Under the table lock, right after the entity's own entry left the table: its id is free.
    virtual void entry_removed(const uobject* e) { (void)e; }

  private:
    // serialised_action_owner: the pending deaths first, then the word.
    void run_pending() override { run_deaths(); }
    void take(const char* holder) override { action_take(holder); }
    void release() override { action_release(); }

    struct set_parent_entry {
        uint16_t child, parent;
        uint8_t keep;
    };
    struct detach_place_entry {
        matrix m;
        uint16_t id;
    };
    struct destroy_entry {
        weak_ref object;
        uint8_t kind;
    };
    struct attach_entry {
        matrix_43T offset;
        str_shared locator;
        uint16_t child, parent;
        uint8_t flags;
    };
    struct attach_ref_entry {
        matrix_43T offset;
        str_shared locator;
        weak_ref child;
        uint16_t parent;
    };
    struct physics_link_entry {
        weak_ref object;
        str_shared source_bone, dest_bone;
        uint16_t dest;
        float distance;
    };
    struct hit_entry {
        weak_ref target;
        hit_desc hit;
    };
    struct notify_entry {
        weak_ref target, other;
        uint32_t value;
    };
    struct contact_entry {
        weak_ref mover, obstacle;
    };

    void attach_now(uobject* child, uint16_t parent_id, const str_shared& locator, const matrix_43T& offset,
                    uint8_t flags);
    void mark_links_dirty() { links_dirty_.store(1, std::memory_order_relaxed); }
    void clear_queues();
    static void run_deaths_task(void* manager);

    // The table: the numbered entities by id (a slot per id up to the highest, so that a lookup is
    // one read and the table's order is the ids'), then the unnumbered ones in registration order.
    spin_lock table_lock_;
    u_vector32<ref_ptr<uobject>> by_id_;
    u_vector32<ref_ptr<uobject>> unnumbered_;
    uint32_t numbered_ = 0;
    u_vector32<weak_ref> destroy_list_;
    int32_t clearing_ = 0;
    std::atomic<uint32_t> queue_owner_{0};
    u_vector32<hit_entry> hits_;
    u_vector32<notify_entry> notifications_;
    u_vector32<contact_entry> contacts_;
    spin_lock touch_lock_;
    u_vector32<contact_entry> touches_;
    std::atomic<int32_t> action_word_{0};
    str_shared action_holder_;
    spin_lock death_lock_;
    u_vector32<hit_entry> deaths_;
    // The link queues fill from any thread that spawns, attaches or links an entity (a weapon's
    // shells and flames on the game's thread) while the main thread's frame begin takes them.
    spin_lock links_lock_;
    u_vector32<set_parent_entry> set_parent_;
    u_vector32<detach_place_entry> detach_place_;
    u_vector32<attach_entry> attach_;
    spin_lock attach_ref_lock_;
    u_vector32<attach_ref_entry> attach_ref_;
    u_vector32<physics_link_entry> physics_links_;
    spin_lock destroy_delay_lock_;
    u_vector32<destroy_entry> destroy_delay_;
    std::atomic<uint8_t> links_dirty_{0};
    std::atomic<uint8_t> notifications_dirty_{0};
    std::atomic<uint8_t> touches_pending_{0};
};

// The manager of a game that owns its ids (single player and the host).
class server_entity_manager : public entity_manager {
  public:
    ~server_entity_manager() override;
    void unload() override;
    // Replaces the loaded level: the previous one is unloaded, a new "G_LEVEL " object takes the
    // name and reads its "level" file. A saved game names the level it holds.
    void load_level(const char* name, const char* saved_game) override;
    void idle_update() override;
    uint16_t allocate_low() override;
    uint16_t allocate_high() override;
    uint16_t claim_high_id(uint16_t id) override;
    bool claim_low_id(uint16_t id) override;
    void free_id(uint16_t id) override;

  protected:
    void entry_removed(const uobject* e) override;

  private:
    // Both pools are taken and given back from the main and the game thread (spawns, clones,
    // removals); one lock guards the two. It may be taken under the table lock (a removal gives
    // its id back there), never the other way round.
    spin_lock ids_lock_;
    id_bitset<8> low_ids_;
    id_bitset<2032> high_ids_;

  public:
    str_shared level_name;
};

extern entity_manager* g_entity_manager;

class entity_link_services;
// What saved links (core/refs/object_links.h) resolve through: the session's manager by id, and an
// entity's own id; nothing while no session exists. The game's start-up installs it.
entity_link_services& entity_manager_link_services();
