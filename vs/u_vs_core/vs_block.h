// vs_block: the root of every script block, and vs_container, the script of an entity.
//
// A block has an object side (state, owner, start and stop, type queries) and a block side (pins,
// properties, class id) that graphs and tools use. Inputs are delegates whose object is the block;
// outputs are pins holding the addresses of other blocks' input delegates. enumerate_inputs and
// enumerate_outputs hand every pin with its name to a visitor, once each, in the class's fixed
// order: that order numbers the pins in stored links. Every property record begins with "posx" and
// "posy" (u16, written as zeros); readers skip them first.
//
// In saved data a block is named by (owner entity id, container name, container index in the
// owner's script list, block index). Entities live above this module; they take part through the
// vs_owner interface, and the entity layer installs the lookup of owners by entity id.
#pragma once

#include "core/callbacks/callback_ref.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/block_graph.h"
#include "vs/u_vs_core/pin_list.h"
#include <cstdint>

class archive_stream;
class vs_container;
class action;
struct vs_sound_request;

// What the script runtime needs of an entity that owns script containers.
class vs_script_target;
class vs_player_target;

class vs_owner {
  public:
    virtual uint16_t vs_owner_id() const = 0;
    virtual str_shared vs_owner_name() const = 0;
    // The entity's script list.
    virtual uint32_t vs_container_count() const = 0;
    virtual vs_container* vs_container_at(uint32_t index) const = 0;

  protected:
    ~vs_owner() = default;
};

// What the scripts ask of the entity layer above them: the owners of scripts by entity id. The game
// implements it and installs it when it starts; until then no id has an owner. Any thread.
class vs_entities {
  public:
    // The live owner with that entity id, or null (also for ids the entity manager refuses).
    virtual vs_owner* owner(uint16_t entity_id) = 0;
    // Whether the entity layer refuses the id outright (network spawns while it accepts only
    // network ids): references to such ids read empty without a message.
    virtual bool refused(uint16_t entity_id) = 0;
    // Whether the entity carries the level designer's label (shared strings compared by identity).
    virtual bool has_label(const weak_ref& entity, const str_shared& label) {
        (void)entity;
        (void)label;
        return false;
    }
    // Appends the label to the entity's; false for an entity that keeps none (or out of memory).
    virtual bool add_label(const weak_ref& entity, const str_shared& label) {
        (void)entity;
        (void)label;
        return false;
    }
    // The entity's children in the order of its child list, appended.
    virtual void children(const weak_ref& entity, u_vector<weak_ref>& out) {
        (void)entity;
        (void)out;
    }
    // The entities without a parent, in the level's order, appended: where searches over every
    // entity start.
    virtual void roots(u_vector<weak_ref>& out) { (void)out; }
    // The player entity that owns a script (the owner asked for its player side); empty when the
    // owner is none or no player.
    virtual weak_ref owner_player(vs_owner* owner) {
        (void)owner;
        return {};
    }
    // The level's player; empty without one.
    virtual weak_ref level_player() { return {}; }
    // The entity that owns a script; empty for none.
    virtual weak_ref owner_entity(vs_owner* owner) {
        (void)owner;
        return {};
    }
    // The entity's parent; empty for none.
    virtual weak_ref parent_of(const weak_ref& entity) {
        (void)entity;
        return {};
    }
    // The entity of that name; empty for none.
    virtual weak_ref find_named(const str_shared& name) {
        (void)name;
        return {};
    }
    // Who uses or works the entity (its user link); empty for none.
    virtual weak_ref user_of(const weak_ref& entity) {
        (void)entity;
        return {};
    }
    // The mounted gun the entity sits on (its parent when that is one); empty for none.
    virtual weak_ref mounted_gun_of(const weak_ref& entity) {
        (void)entity;
        return {};
    }
    // The hands object of the mounted gun; empty when the entity is no gun or has none.
    virtual weak_ref mounted_gun_hands(const weak_ref& entity) {
        (void)entity;
        return {};
    }
    // What a player carries: its hands, knife, torch, heap and the wrist timer it wears.
    enum class player_device : uint8_t { hands, knife, torch, heap, timer };
    // The id of the named bone on the entity's model skeleton; 0xFFFF when it has none of that
    // name.
    virtual uint16_t bone_id(const weak_ref& entity, const str_shared& name) {
        (void)entity, (void)name;
        return 0xFFFF;
    }
    // Whether the entity is a player.
    virtual bool is_player(const weak_ref& entity) {
        (void)entity;
        return false;
    }
    // The player's device, its link bound by id first; empty when the entity is no player.
    virtual weak_ref player_device_of(const weak_ref& player, player_device device) {
        (void)player, (void)device;
        return {};
    }
    // Whether the level has run its first updates: references that find no player report it only
    // then (before, the player may not be there yet).
    virtual bool level_running() { return false; }
    // The engine's frame counter, for reports.
    virtual uint32_t frame_number() { return 0; }
    // Whom the entity fights or who hit it, by the question's kind (player enemy, network player
    // enemy, NPC enemy, monster enemy, network group enemy, movement hitter, killer); mode and
    // filter are the block's two bytes where the kind takes them. Empty for none.
    enum class enemy_kind : uint8_t { player, player_mp, npc, monster, mp_group, movement_hitter, killer };
    virtual weak_ref enemy_of(const weak_ref& entity, enemy_kind kind, uint8_t mode, uint8_t filter) {
        (void)entity, (void)kind, (void)mode, (void)filter;
        return {};
    }
    // The entity's speed (m/s); 0 for none.
    virtual float speed_of(const weak_ref& entity) {
        (void)entity;
        return 0.0f;
    }
    // Whether the character's AI brain holds it in cover: 1 in cover, 0 out of it, -1 without a
    // brain (a character the cover question skips).
    virtual int32_t brain_in_cover(const weak_ref& entity) {
        (void)entity;
        return -1;
    }
    // Whether the entity is active; a live entity is unless the entity layer says otherwise.
    virtual bool is_active(const weak_ref& entity) { return entity.is_alive(); }
    // The entity's position (x, y, z); false for none.
    virtual bool position_of(const weak_ref& entity, float (&out)[3]) {
        (void)entity, (void)out;
        return false;
    }
    // The way the entity faces about the vertical, atan2 of its forward axis' x and z (the level
    // player's: of the camera's direction); false for none.
    virtual bool heading_of(const weak_ref& entity, float& yaw) {
        (void)entity, (void)yaw;
        return false;
    }
    // The physical entity's health; false for an entity that has none.
    virtual bool health_of(const weak_ref& entity, float& out) {
        (void)entity, (void)out;
        return false;
    }
    // ---- what the activity actions do to an entity (nothing without an entity layer) ----------
    // The entity's script operations; null for an entity that has none.
    virtual vs_script_target* script_target(const weak_ref& entity) {
        (void)entity;
        return nullptr;
    }
    // The entity's player operations; null for an entity that is no player.
    virtual vs_player_target* player_target(const weak_ref& entity) {
        (void)entity;
        return nullptr;
    }
    // The NPC type id of a character (the CRC-32 of its class's name, as scripts store "npc_type");
    // false for an entity that is no character.
    virtual bool npc_type_of(const weak_ref& entity, uint32_t& type) {
        (void)entity, (void)type;
        return false;
    }
    // What kind of character the entity is: none (no character), a creature, or a human.
    enum class character_kind : uint8_t { none, creature, human };
    virtual character_kind character_of(const weak_ref& entity) {
        (void)entity;
        return character_kind::none;
    }
    // The height of the AI-map cell the player stands on; false off the map.
    virtual bool ai_map_height(const weak_ref& player, float& height) {
        (void)player, (void)height;
        return false;
    }
    // Whether the player and the character both stand on the AI map and the character can reach
    // the player's place over it.
    virtual bool ai_map_connects(const weak_ref& player, const weak_ref& character) {
        (void)player, (void)character;
        return false;
    }
    // Whether the entity lives: plain objects while they exist, characters while their health is
    // above zero.
    virtual bool is_alive_entity(const weak_ref& entity) { return entity.is_alive(); }
    // The entity goes at the frame's safe point, not inside the caller's walk.
    virtual void queue_destroy(const weak_ref& entity) { (void)entity; }
    // The player destroys the keepsakes it carries; other entities ignore it.
    virtual void destroy_keepsakes(const weak_ref& entity) { (void)entity; }
    // A zone takes the type and registers again with the level; false for an entity that is no
    // zone.
    virtual bool set_zone_type(const weak_ref& entity, uint8_t type) {
        (void)entity, (void)type;
        return false;
    }
    // The "useful for player" mark: an item takes the flag; another entity is marked unless
    // check_loot asks for an attached loot item and it carries none (no_loot: nothing changed).
    enum class useful_mark : uint8_t { item, marked, no_loot };
    virtual useful_mark mark_useful(const weak_ref& entity, bool flag, bool check_loot) {
        (void)entity, (void)flag, (void)check_loot;
        return useful_mark::no_loot;
    }
    // The entity's name for messages; empty for none.
    virtual str_shared name_of(const weak_ref& entity) {
        (void)entity;
        return {};
    }
    // An entity related to another as the reference blocks ask: the weapon a character holds, the
    // actor of a role (arg) in its dialog, the character a player aims at (arg: its class, or
    // 0xFFFFFFFF any). Empty for none.
    enum class relation : uint8_t { active_weapon, dialog_actor, target };
    virtual weak_ref related_entity(const weak_ref& entity, relation r, uint32_t arg) {
        (void)entity, (void)r, (void)arg;
        return {};
    }

  protected:
    ~vs_entities() = default;
};
// Whether a names a live entity and b the same one.
inline bool vs_same_entity(const weak_ref& a, const weak_ref& b) {
    return a.is_alive() && a.get() == b.get();
}

// Null uninstalls; the owner outlives the scripts' use of it.
void vs_set_entities(vs_entities* e);
vs_entities* vs_get_entities();
vs_owner* vs_find_owner(uint16_t entity_id);

// The labelled-entity search, depth first, each entity before its children: with n at an index, the
// entity carrying label at that place (n counts down past the earlier ones); empty past the last
// match. Counting: start n at -1; the number of matches is then -1 minus the final n.
weak_ref vs_find_labeled(const str_shared& label, const weak_ref& start, int32_t& n);
// The same search in one pass: visit(user, entity) for every match, in the search's order.
void vs_visit_labeled(const str_shared& label, const weak_ref& start, void (*visit)(void*, const weak_ref&),
                      void* user);

// The members of a group entity, for walks over target entities: true (members appended) when the
// entity is a group. Installed by the group entities; without it no entity is a group.
class vs_entity_groups {
  public:
    virtual bool members(const weak_ref& entity, u_vector<weak_ref>& members) = 0;

  protected:
    ~vs_entity_groups() = default;
};
void vs_set_entity_groups(vs_entity_groups* g);
vs_entity_groups* vs_get_entity_groups();

// What an entity-reference block offers the blocks whose pins lead to it: its entities. A walk
// over a pin counts each linked source's entities and fetches them by index; a cached walk (one
// that must reach the entities it reached before, as a stop does) reads the source's cache.
class entity_source {
  public:
    virtual uint32_t entity_count() = 0;
    // A new reference to the entity at index; empty when there is none.
    virtual weak_ref entity_at(uint32_t index) = 0;
    // What walks call: entity_at unless the class looks its entities up another way.
    virtual weak_ref first_entity(uint32_t index) { return entity_at(index); }
    virtual vs_block* owner_block() = 0;
    // Names the entity by id, for the classes that keep one; nothing otherwise.
    virtual void assign_entity_id(uint16_t id) { (void)id; }
    // The entities found the last time, and whether they no longer match and the rebuild of them
    // (the container runs it with the blocks that walk the source stopped).
    virtual uint32_t cached_count() { return entity_count(); }
    virtual weak_ref cached_at(uint32_t index) { return first_entity(index); }
    virtual bool stale() { return false; }
    virtual void rebuild() {}
    // Whether the settling after another list's change rebuilds this one: its count changed, it
    // is empty (an empty list always counts as changed) or its first entity is another. busy
    // keeps the kept entities while the lists change around it.
    virtual bool is_stale() { return false; }
    virtual void set_busy(bool busy) { (void)busy; }
    // A live walk in one pass, for the classes whose fetch by index searches again each time:
    // visit(user, entity) for each entity in order, and true. False (nothing visited) sends the
    // walk through the count and the fetches.
    virtual bool walk_entities(void (*visit)(void*, const weak_ref&), void* user) {
        (void)visit, (void)user;
        return false;
    }

  protected:
    ~entity_source() = default;
};

// Offered by entity-selector blocks: the container asks whether the selection changed, marks the
// selector while its dependents are stopped, lets it choose its targets again and ticks it.
class vs_selector {
  public:
    virtual bool selection_changed() const = 0;
    virtual void set_marked(bool marked) = 0;
    virtual void reevaluate() = 0;
    virtual void tick() = 0;

  protected:
    ~vs_selector() = default;
};

// A script block in a network game: its reference as the peers name it (the owner entity's id, the
// index of the owner's container, the block's index in it), and the calls other peers make on it.
struct vs_block_ref {
    uint16_t owner = 0xFFFF;
    uint16_t container = 0; // bits 0-9
    uint16_t block = 0xFFFF;
};
// The block of a reference; null when its owner, container or block is gone.
vs_block* vs_find_block(const vs_block_ref& r);
// The container of a reference; null when its owner or container is gone.
vs_container* vs_find_container(uint16_t owner, uint16_t container);

// Offered by blocks that a replicated call reaches: the same call runs on every peer at the same
// time. Each does nothing unless the block answers it.
class vs_net_calls {
  public:
    // An entity's call with its flag.
    virtual void net_entity_call(const weak_ref& entity, bool flag) { (void)entity, (void)flag; }
    virtual void net_call() {}
    // False when the block takes no three bytes (it then gets the middle one alone).
    virtual bool net_call3(uint8_t a, uint8_t b, uint8_t c) {
        (void)a, (void)b, (void)c;
        return false;
    }
    virtual void net_call1(uint8_t b) { (void)b; }
    // A replicated spawn the block asked for is done: the templates and their clones, in order.
    virtual void net_clone_done(const u_vector<weak_ref>& templates, const u_vector<weak_ref>& clones) {
        (void)templates, (void)clones;
    }
    // A script signal raised in the block's container.
    virtual void net_signal(uint32_t value, bool flag) { (void)value, (void)flag; }

  protected:
    ~vs_net_calls() = default;
};

// Offered by blocks that must be stopped while their script's saved state loads, and started again
// once it is in.
class vs_state_load_guard {
  public:
    virtual void deactivate_for_load() = 0;
    virtual void activate_after_load() = 0;

  protected:
    ~vs_state_load_guard() = default;
};

// A block's named trigger pin: script references save its active flag under its name.
struct vs_trigger_pin {
    str_shared name;
    bool active = true;
};

class vs_block {
  public:
    // visitor(user, address of the pin or input delegate, pin name)
    using pin_visitor = void (*)(void* user, void* pin, const char* name);

    vs_block() = default;
    // A block that dies takes its pending delayed calls along, as entities do.
    virtual ~vs_block();
    vs_block(const vs_block&) = delete;
    vs_block& operator=(const vs_block&) = delete;

    // ---- object side ----------------------------------------------------------------------------
    // The block behind a linked delegate's object.
    virtual vs_block* self() { return this; }
    // The block a link through this one reaches (self), also written to out.
    virtual vs_block* forward_call(vs_block*& out) {
        out = self();
        return out;
    }
    // The block an output pin's link leads to: the one its target reaches (an input trigger's owner).
    static vs_block* linked_block(const delegate* link) {
        vs_block* reached = nullptr;
        return static_cast<vs_block*>(link->target())->forward_call(reached);
    }
    // Whether the block is on (state 1), written to out; always answered. Blocks without a state
    // are never on.
    virtual bool state_is_active(uint8_t& out) {
        out = state_value() == 1 ? 1 : 0;
        return true;
    }
    virtual uint8_t state_value() const { return 0; }
    // Run-time state of saved games; the root has none.
    virtual void load_state(archive_stream&) {}
    virtual void save_state(archive_stream&) {}
    // Blocks that replicated calls reach answer their side of them.
    virtual vs_net_calls* net_calls() { return nullptr; }
    // Entity-reference blocks answer their entity.
    virtual bool target_query(weak_ref& out, bool flag) {
        (void)out;
        (void)flag;
        return false;
    }
    virtual void set_owner(block_graph* g) { owner_ = g; }
    virtual block_graph* owner() const { return owner_; }
    virtual void start() {}
    // Also called just before a start.
    virtual void stop() {}
    // Whether any output pin holds an input delegate of other.
    bool is_linked_to(const vs_block* other);
    // The entity-reference blocks (and the few actions that are also sources) answer their source.
    virtual entity_source* as_entity_source() { return nullptr; }
    virtual action* as_action() { return nullptr; }
    // The name of the entity whose script holds the block, or "unknown".
    str_shared owner_name() const;
    // The container that owns the block; null while it is in none.
    virtual vs_container* owner_container() const { return owner_ ? owner_->as_container() : nullptr; }
    // Null for blocks without a trigger pin.
    virtual vs_trigger_pin* trigger_pin() { return nullptr; }
    // The optional interfaces; null for blocks that do not offer them.
    virtual vs_selector* selector() { return nullptr; }
    virtual vs_state_load_guard* state_load_guard() { return nullptr; }
    // Offered by the sound blocks: the request they hand the entities they play on.
    virtual vs_sound_request* sound_request() { return nullptr; }
    // Blocks stopped after every plain block, as selectors are, so that the plain ones still find
    // them while they stop.
    virtual bool stops_late() const { return false; }
    // Whether the block depends on key (a selector block, or what a selector names itself by).
    virtual bool depends_on(const void* key) const {
        (void)key;
        return false;
    }

    // ---- block side -----------------------------------------------------------------------------
    virtual void enumerate_inputs(pin_visitor visit, void* user) {
        (void)visit;
        (void)user;
    }
    virtual void enumerate_outputs(pin_visitor visit, void* user) {
        (void)visit;
        (void)user;
    }
    virtual void before_delete() {}
    // Properties as stored in script files; failures show on the archive.
    virtual void load_props(archive_stream& ar, uint16_t version);
    virtual void save_props(archive_stream& ar);
    virtual uint32_t query() { return 0; }
    void set_class_id(int32_t id) { class_id_ = id; }
    int32_t class_id() const { return class_id_; }
    // The interned internal name whose CRC-32 is the class id; null for ids 0 and -1 and for names
    // never registered.
    str_shared class_name() const;

    // "posx" and "posy" (u16 each): read and discarded, or written as zeros.
    static void io_pos(archive_stream& ar);
    // The two directions of io_pos.
    static void skip_pos(archive_stream& ar);
    static void save_default_pos(archive_stream& ar);

    // Every listed output pin takes the links of the pin at the same place in source's list (a block
    // of the same class), in its own storage: a clone fires into its source's inputs.
    void copy_pin_links(vs_block& source);

    // Calls cb(object, const weak_ref&) for every live entity reachable through pin: linked entity
    // sources give their entities, blocks that answer target_query (the output choosers) the one
    // they route to; a group entity is walked into its members instead. cached: sources report the
    // entities they found the last time.
    void for_each_target(const pin_output& pin, const delegate& cb, bool cached);

  private:
    block_graph* owner_ = nullptr;
    int32_t class_id_ = -1;
};

// The script of an entity: a graph whose blocks are made by class id.
//
// Entities get their containers by script name: the first load of a name reads and parses
// "content\scripts\<name>.bin" once into an owner-less prototype, kept in a process-wide cache;
// every later load clones the prototype's blocks and copies its stored links, without touching the
// file. A script the reader refuses is not cached, so a later load tries the file again.
//
// A loaded container is inactive until activate connects its stored links and starts its blocks;
// a container built by hand (blocks added one by one) counts as active from the start.
//
// Loading, activation and the cache belong to the thread that loads levels and runs the game
// update; nothing here is locked.
// What a container's start slot calls when the script is attached to its owner.
class script_start_listener {
  public:
    virtual void on_script_start() = 0;

  protected:
    ~script_start_listener() = default;
};

class vs_container : public block_graph {
  public:
    explicit vs_container(vs_owner* owner) : owner_(owner) {}
    // Withdraws a queued activation; the graph's destructor does the rest.
    ~vs_container() override;

    // Stops every plain block (neither a selector nor stopping late), then every block, then what
    // the graph's clear does.
    void clear() override;
    // "clsid" (version below 5 a text whose CRC-32 is the id; 5 to 13 the CRC-32 of a registered
    // name; 14 on the id itself), the block made by its factory, given this graph and its
    // properties. Null (logged with the id and the script) when no factory has the id.
    vs_block* create_block(archive_stream& record, uint16_t version) override;
    // The class id (as text for versions below 5), then the properties.
    void save_block(archive_stream& ar, vs_block* b, const graph_write_options& o) override;
    // block_container as the container block's index: none 0, block 0 0xFFFFFFFF.
    void save_group(archive_stream& ar, const block_group& g) override;
    vs_container* as_container() override { return this; }

    // Groups, blocks and links of a stored graph (a "script" section or a saved copy of one),
    // appended to what the container holds; the links are kept for the activation. Then, unless
    // keep_inactive: activate at once (activate_now) or queue the activation. False (logged) for
    // damaged data; the container is then as before.
    bool load_graph(archive_stream& section, bool activate_now = false, bool keep_inactive = true);
    // The graph in the form saved games keep (version 20, block array).
    void save_graph_v20(archive_stream& ar);
    // The blocks and links of the named script, cloned from its cached prototype (read first when
    // missing), replacing nothing: the container is expected empty. Then, unless keep_inactive:
    // activate at once (activate_now) or queue the activation on the game object's list 2.
    // False (nothing added) when the script cannot be read or a block cannot be cloned.
    bool load_from_script(const str_shared& script, bool activate_now, bool keep_inactive);
    // Nothing when active. Otherwise the stored links are connected, then every block is stopped,
    // given this container as owner and started (three passes in block order); then active.
    void activate();
    // Queues activate on the game object's list 2; false without a game.
    bool queue_activate();
    bool is_active() const { return active_ != 0; }
    // Marks the container inactive so that its next activate starts every block again.
    void mark_inactive() { active_ = 0; }

    // Dynamic state of saved games: the block count (u32, no key name), then each block's state in
    // block order.
    void save_blocks_state(archive_stream& ar);
    // "blocks" (u32) n, then the state of the first n blocks, with the blocks that offer a state
    // load guard deactivated through it around the load. A count above the container's block
    // count means the save belongs to another script: the blocks there are loaded, then the load
    // fails (logged, archive failed) since the rest of the save cannot be found.
    bool load_blocks_state(archive_stream& ar, uint16_t version);
    // Both, by the archive's direction.
    bool io_blocks_state(archive_stream& ar, uint16_t version);

    // The entity lists of the container's blocks that went stale are rebuilt, each with the blocks
    // linked to it stopped meanwhile and started again afterwards.
    void refresh_groups();
    // The same for one list block, whether stale or not; then the container settles.
    void refresh_group(vs_block* list_block);
    // Every list that went stale by the change (is_stale) is marked busy, the blocks linked to
    // any of them are stopped (each once), the lists are rebuilt and the blocks started again, so
    // a change runs on through chains of references. Nothing while a settle runs.
    void settle_results();

    // ---- selector helpers, called by entity-selector blocks ---------------------------------------
    // Stops the blocks that depend on key: the plain ones first, then all of them.
    void deactivate_dependents(const void* key);
    void activate_dependents(const void* key);
    // The selectors whose selection changed are marked; every block depending on one of them is
    // stopped (once, in block order), the selectors are unmarked and choose their targets again,
    // and the stopped blocks start again.
    void refresh_changed_selectors();
    // Ticks every selector once per engine time (a second call at the same time does nothing),
    // with the tick depth raised meanwhile.
    void tick_selectors(int32_t now);
    uint32_t tick_depth() const { return tick_depth_; }

    // A reference to a block of this container as a u32: 0 none, the first block 0xFFFFFFFF (its
    // index 0 would read as none), block i as i; a block of another container as the block count,
    // which reads back as none.
    uint32_t stored_block_ref(const vs_block* b) const;
    vs_block* block_from_stored_ref(uint32_t v) const;
    void save_block_ref(archive_stream& ar, uint64_t key, const char* key_name, const vs_block* b) const;
    vs_block* load_block_ref(archive_stream& ar, uint64_t key, const char* key_name) const;
    // Both, by the archive's direction: b is written, or set to the block read.
    bool io_block_ref(archive_stream& ar, uint64_t key, const char* key_name, vs_block*& b) const;

    // ---- the prototype cache ------------------------------------------------------------------
    // True when the script is cached or was read now; false (nothing cached) when the file is
    // missing, has no "script" section, its name does not fit the path or its data is damaged.
    static bool ensure_prototype(const str_shared& script);
    // The cached prototype, null when the script is not cached.
    static vs_container* find_prototype(const str_shared& script);
    // Drops the script's prototype, if cached.
    static void unload_script(const str_shared& script);
    // Drops every prototype and frees the cache (a network session unloading its level).
    static void clear_prototypes();
    static uint32_t prototype_count();

    // A graph read from outside data (a saved game, a peer's blob) rather than from the content:
    // its blocks may run only the console lines flagged script-safe. Kept until the container goes.
    void mark_outside_data() { outside_data_ = 1; }
    bool from_outside_data() const { return outside_data_ != 0; }

    // The container's position in its owner's script list, 0xFFFF when not found.
    uint16_t owner_index() const;
    // The owner's entity id and name and this container's position in its script list; without an
    // owner 0xFFFF and a null name, and -1 where it is not listed.
    void get_owner_ref(uint16_t& entity_id, str_shared& owner_name, int16_t& list_index) const;
    vs_owner* owner() const { return owner_; }
    int32_t index = -1;
    // Called when the container is attached to an entity, and with the value 1 when it is released
    // after a detach; empty unless an attaching block sets it.
    delegate attach_delegate;

    // The start slot: one listener told when the container is attached to its owner. Claiming
    // fails while another holds it; releasing clears it only for its holder.
    bool claim_script_start(script_start_listener* l);
    void release_script_start(script_start_listener* l);
    script_start_listener* script_start_holder() const { return start_holder_; }
    // The owner attached the script: the start slot's holder hears of it now when the container is
    // active, else at its activation. A container whose saved state is read was attached before
    // and hears nothing.
    void attached();

    // Whether a signal from origin (null: none) reaches this container's receivers: always
    // without an origin or from this container, else only for relatives whose owners are related.
    bool accepts_signal(const vs_container* origin, bool relatives) const;

  private:
    // Stops the blocks for which pick answers true: the plain ones first, then all of them.
    template <class Pick> void stop_in_two_passes(Pick pick);
    // What both loads do last: nothing (keep_inactive), activate now, or queue the activation.
    void start_after_load(bool activate_now, bool keep_inactive);

    vs_owner* owner_;
    script_start_listener* start_holder_ = nullptr;
    uint8_t attach_pending_ = 0;
    uint8_t active_ = 1;
    uint8_t outside_data_ = 0;
    uint8_t settling_ = 0;
    int32_t tick_time_ = -1;
    uint32_t tick_depth_ = 0;
};

// The entity's container at idx. The name serves only the messages; quiet suppresses them.
vs_container* find_vs_container(uint16_t entity_id, const str_shared& name, uint16_t idx, bool quiet);

// a is b, or one is an ancestor of the other by the entity layer's parent links; empty links are
// never related.
bool vs_entities_related(const weak_ref& a, const weak_ref& b);

// A block reference: "entity" u16, "name" stringz, "idx" u16, "block" u16. A block outside any
// entity's script (a prototype's, or none) writes the empty reference, entity 0xFFFF.
void save_block_ref(archive_stream& ar, uint64_t key, const vs_block* block);
// Null when anything is missing (the reason logged unless quiet).
vs_block* load_block_ref(archive_stream& ar, uint64_t key, bool quiet = false);
// The optional form: "has_data" bool, then the reference when set.
void save_block_ref_opt(archive_stream& ar, uint64_t key, const vs_block* block);
vs_block* load_block_ref_opt(archive_stream& ar, uint64_t key, bool quiet = false);
// Both forms by the archive's direction: block is written, or set to the block read (null when
// anything is missing). False when the archive failed.
bool io_block_ref(archive_stream& ar, uint64_t key, vs_block*& block, bool quiet = false);
bool io_block_ref_opt(archive_stream& ar, uint64_t key, vs_block*& block, bool quiet = false);
// The four parts without an archive; the block index is 0xFFFF when absent.
block_ref_record block_ref_parts(const vs_block* block);
vs_block* resolve_block_ref(uint16_t entity, const str_shared& name, uint16_t idx, uint16_t block,
                            bool quiet);
