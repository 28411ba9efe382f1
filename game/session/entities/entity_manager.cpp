#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/bullet_manager.h"

#include <mutex>

#include "animation/resources/anim_resource_manager.h"
#include "animation/model/model_manager.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "core/refs/object_links.h"
#include "core/storage/storage_data.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/entity/entity_classes.h"
#include "game/entity/hud_sequence_player.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "core/crc/crc32.h"
#include "game/object/object_factory.h"
#include "game/player/controls/player_input_queue.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_id_remap.h"
#include "game/session/save/save_files.h"
#include "core/save/save_data.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "game/session/save/player_image.h"
#include "core/strings/str_helpers.h"
#include "game/session/net/net_session.h"
#include "core/async/async_queue.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"
#include "urender/front/crender.h"
#include "vs/u_vs_core/vs_runtime_lists.h"

namespace {

const char* name_of(const uobject* e) {
    return e && e->name.c_str() ? e->name.c_str() : "";
}

// Takes a queue whole, leaving an empty one with its initial capacity.
template <class V> V take_all(V& queue, uint32_t capacity) {
    V taken = static_cast<V&&>(queue);
    queue = V();
    queue.reserve(capacity);
    return taken;
}

template <class T> weak_ref ref_to(T* object) {
    weak_ref r;
    r.set_object(object);
    return r;
}

// Helps the task pool while waiting: one queued task, else the processor goes to another thread.
void help_tasks() {
    if (!g_engine.tasks.run_one()) plat::thread_offer_slice();
}

} // namespace

entity_manager::entity_manager() {
    unnumbered_.reserve(100);
    destroy_list_.reserve(100);
    hits_.reserve(100);
    notifications_.reserve(100);
    contacts_.reserve(100);
    touches_.reserve(100);
    deaths_.reserve(100);
    set_parent_.reserve(100);
    detach_place_.reserve(10);
    attach_.reserve(100);
    attach_ref_.reserve(100);
    physics_links_.reserve(10);
    destroy_delay_.reserve(100);
    serialised_action_install(this);
}

entity_manager::~entity_manager() {
    serialised_action_uninstall(this);
    clear_queues();
    deaths_.free();
    destroy_list_.free();
    // Entities released here may look for the manager while they go: keep the table whole until
    // every reference is dropped.
    u_vector32<ref_ptr<uobject>> numbered = take_all(by_id_, 0);
    u_vector32<ref_ptr<uobject>> unnumbered = take_all(unnumbered_, 0);
    numbered_ = 0;
    numbered.free();
    unnumbered.free();
    by_id_.free();
    unnumbered_.free();
}

void entity_manager::clear_queues() {
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        set_parent_.free();
        detach_place_.free();
        attach_.free();
        physics_links_.free();
    }
    {
        std::lock_guard<spin_lock> hold(attach_ref_lock_);
        attach_ref_.free();
    }
    {
        std::lock_guard<spin_lock> hold(destroy_delay_lock_);
        destroy_delay_.free();
    }
    owner_lock_scope hold(queue_owner_);
    hits_.free();
    notifications_.free();
    contacts_.free();
    std::lock_guard<spin_lock> touch_hold(touch_lock_);
    touches_.free();
}

void entity_manager::unload() {
    clear_queues();
    links_dirty_.store(0, std::memory_order_relaxed);
    notifications_dirty_.store(0, std::memory_order_relaxed);
    touches_pending_.store(0, std::memory_order_relaxed);
    model_manager::instance()->release_cached();
    object_factory_clear_caches();
    // The loaded entity parameters go, and with them the sequence sets (and, after a change of
    // speech language, the face actors) read for them.
    if (anim_resource_manager* anim = anim_manager()) anim->clear_sequences();
}

// ---- the table -------------------------------------------------------------------------------

bool entity_manager::register_entity(uobject* e, uint16_t id) {
    if (!e) return false;
    e->id = id;
    ref_ptr<uobject> n(e);
    bool taken = false, stored = false;
    {
        std::lock_guard<spin_lock> hold(table_lock_);
        if (id == entity_id_none) {
            stored = unnumbered_.push_back(static_cast<ref_ptr<uobject>&&>(n)) != nullptr;
        } else if (id < by_id_.size() && by_id_[id]) {
            taken = true;
        } else {
            // Slots grow by doubling, up to the highest id.
            const uint32_t want = uint32_t(id) + 1u;
            uint32_t room = by_id_.capacity() < 256u ? 256u : by_id_.capacity();
            while (room < want)
                room *= 2;
            if (room > 65535u) room = 65535u;
            if (id < by_id_.size() || (by_id_.reserve(room) && by_id_.resize(want))) {
                by_id_[id] = static_cast<ref_ptr<uobject>&&>(n);
                ++numbered_;
                stored = true;
            }
        }
    }
    if (taken) {
        // The newcomer would otherwise free the id its holder still has when it goes.
        log_printf("!G entity_manager::register_entity: id %u is taken, [%s] not registered", unsigned(id),
                   name_of(e));
    } else if (!stored) {
        log_printf("!G entity_manager::register_entity: out of memory for [%s]", name_of(e));
    }
    // A refused entity holds no id; n's count is released here, outside the lock.
    if (!stored) e->id = entity_id_none;
    return stored;
}

void entity_manager::unregister_entity(uobject* e, bool keep_alive) {
    if (!e) return;
    ref_ptr<uobject> hold_while_destroying;
    if (!keep_alive) {
        hold_while_destroying.assign(e);
        e->destroy();
    }
    ref_ptr<uobject> released;
    {
        std::lock_guard<spin_lock> hold(table_lock_);
        const uint16_t id = e->id;
        if (id != entity_id_none) {
            if (id < by_id_.size() && by_id_[id].get() == e) {
                released = static_cast<ref_ptr<uobject>&&>(by_id_[id]);
                --numbered_;
                entry_removed(e);
            }
        } else {
            for (uint32_t i = 0; i < unnumbered_.size(); ++i)
                if (unnumbered_[i].get() == e) {
                    released = static_cast<ref_ptr<uobject>&&>(unnumbered_[i]);
                    unnumbered_.erase(i);
                    break;
                }
        }
    }
    // released and the local hold go here, outside the lock: the entity may be deleted now.
}

void server_entity_manager::entry_removed(const uobject* e) {
    // Only the holder of the entry gives its id back: an entity refused under a taken id never had
    // it. Local entities take no part in the pools.
    if (!e->is_local()) free_id(e->id);
}

weak_ref entity_manager::lookup(uint16_t id) {
    std::lock_guard<spin_lock> hold(table_lock_);
    return id < by_id_.size() ? ref_to(by_id_[id].get()) : weak_ref();
}

namespace {

// No state of its own: every call asks the manager of the session that runs at the time.
class session_entity_links final : public entity_link_services {
  public:
    weak_ref entity_by_id(uint16_t id) override {
        entity_manager* m = g_entity_manager;
        return m ? m->get_by_id(id) : weak_ref();
    }
    uint16_t entity_id(const ref_counted* e) override {
        return static_cast<const uobject*>(static_cast<const spatial_object*>(e))->id;
    }
};

} // namespace

entity_link_services& entity_manager_link_services() {
    static session_entity_links links;
    return links;
}

weak_ref entity_manager::get_by_id(uint16_t id) {
    if (id == entity_id_none) return weak_ref();
    if (restricted_lookup && id >= entity_id_high_first) return weak_ref();
    return lookup(id);
}

weak_ref entity_manager::find_by_name(const str_shared& name) {
    std::lock_guard<spin_lock> hold(table_lock_);
    for (const u_vector32<ref_ptr<uobject>>* part : {&by_id_, &unnumbered_})
        for (const ref_ptr<uobject>& r : *part) {
            uobject* e = r.get();
            if (e && e->name == name && !(e->state_flags & uobject_spawned_copy)) return ref_to(e);
        }
    return weak_ref();
}

uint32_t entity_manager::entity_count() {
    std::lock_guard<spin_lock> hold(table_lock_);
    return numbered_ + unnumbered_.size();
}

namespace {

void sweep_tree(uobject* e, uint32_t sweep_time, uint32_t& visits, uint32_t budget, uint32_t depth) {
    e->periodic_sweep(sweep_time, visits);
    ++visits;
    // A cycle in the attachments ends the descent rather than the process.
    if (depth >= 64) return;
    for (uint32_t i = 0; i < e->children.size() && visits < budget; ++i)
        if (ref_ptr<uobject> c = e->children[i].lock<uobject>())
            sweep_tree(c.get(), sweep_time, visits, budget, depth + 1);
}

} // namespace

bool entity_manager::renumber_tree_low(uobject* root) {
    if (!root) return false;
    u_vector<weak_ref> tree;
    tree.push_back(ref_to(root));
    collect_tree(root, tree, false);
    entity_id_remap moved;
    bool whole = true;
    for (uint32_t i = 0; i < tree.size(); ++i) {
        ref_ptr<uobject> e = tree[i].lock<uobject>();
        if (!e || e->id < entity_id_high_first) continue;
        const uint16_t old = e->id;
        if (!reassign_id(e.get(), true)) {
            whole = false;
            break;
        }
        moved.insert_sorted({old, e->id});
    }
    if (!moved.empty())
        for (uint32_t i = 0; i < tree.size(); ++i)
            if (ref_ptr<uobject> e = tree[i].lock<uobject>())
                e->remap_entity_ids(moved.pairs(), moved.size());
    return whole;
}

void entity_manager::flush_player_input() {
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (player_input_queue* q = player ? player->input_queue() : nullptr) q->flush();
}

uint32_t entity_manager::sweep(uint32_t cursor, uint32_t sweep_time, uint32_t budget) {
    struct root {
        ref_ptr<uobject> entity;
        uint32_t at; // its table position
    };
    u_vector<root> roots;
    uint32_t next = 0;
    {
        std::lock_guard<spin_lock> hold(table_lock_);
        const uint32_t n = by_id_.size() + unnumbered_.size();
        if (n == 0 || budget == 0) return 0;
        uint32_t i = cursor < n ? cursor : n - 1;
        const uint32_t first = i;
        // Every root is at least one visit: no more of them can be visited in one walk.
        do {
            const ref_ptr<uobject>& e = i < by_id_.size() ? by_id_[i] : unnumbered_[i - by_id_.size()];
            if (e && !e->live_parent() && !roots.push_back(root{e, i})) break;
            i = (i + 1) % n;
        } while (i != first && roots.size() < budget);
        next = i;
    }
    uint32_t visits = 0;
    for (const root& r : roots) {
        // The walk ends before this root: the next one starts with it.
        if (visits >= budget) return r.at;
        sweep_tree(r.entity.get(), sweep_time, visits, budget, 0);
    }
    return next;
}

bool entity_manager::numbered_entities(u_vector32<ref_ptr<uobject>>& out) {
    std::lock_guard<spin_lock> hold(table_lock_);
    for (const ref_ptr<uobject>& r : by_id_)
        if (r && !out.push_back(r)) return false;
    return true;
}

bool entity_manager::reassign_id(uobject* e, bool to_low) {
    if (!e) return false;
    ref_ptr<uobject> keep(e);
    unregister_entity(e, true);
    uint16_t id = entity_id_none;
    if (to_low)
        id = claim_low_id(0) ? uint16_t(0) : allocate_low();
    else
        id = allocate_high();
    if (id == entity_id_none) {
        log_printf("!G entity_manager::reassign_id: no free id for [%s]", name_of(e));
        e->id = entity_id_none;
        return false;
    }
    return register_entity(e, id);
}

bool entity_manager::move_entity_tree(const weak_ref& e, u_vector<weak_ref>& moved, entity_id_remap& ids,
                                      bool to_low) {
    uobject* o = e.get<uobject>();
    if (!o) return true;
    const uint16_t old = o->id;
    const bool in_pool =
        to_low ? old < entity_id_high_first : old >= entity_id_high_first && old != entity_id_none;
    if (!in_pool) {
        if (!reassign_id(o, to_low)) return false;
        const entity_id_remap::insert_result r = ids.insert_sorted(entity_id_pair{old, 0});
        if (r.index >= ids.size()) return false;
        ids.set_live(r.index, o->id);
        weak_ref self;
        self.set_object(o);
        if (!moved.push_back(static_cast<weak_ref&&>(self))) return false;
    }
    // The children list may change while a child moves: walk a copy.
    u_vector<weak_ref> children;
    for (const weak_ref& c : o->children)
        if (c.is_alive() && !children.push_back(c)) return false;
    for (const weak_ref& c : children)
        if (!move_entity_tree(c, moved, ids, to_low)) return false;
    return true;
}

// ---- the server's id pools -------------------------------------------------------------------

server_entity_manager::~server_entity_manager() {
    level_name.release();
}

void server_entity_manager::unload() {
    // Events that will never run give back the ids their spawns reserved.
    g_net_session.events.clear(this);
    if (g_level) g_level->state = 0;
    destroy_all();
    if (g_game) g_game->on_level_unload();
    block_input_receivers_free();
    if (igame_level* level = g_level) {
        console* c = console::instance();
        c->hide();
        level->unload();
        c->show();
    }
    // Whatever the level's own unload left behind.
    destroy_all();
    vs_container_table_release();
    // The next level may bring other script files under the same names.
    vs_container::clear_prototypes();
    entity_manager::unload();
    if (g_render) g_render->unload_level_data();
    if (igame_level* level = g_level) {
        game_level_set(nullptr);
        level->shutdown();
        delete level;
    }
}

namespace {

// A level that cannot load goes back to the menu level, as the loader does with a level missing
// from the content; the menu level itself missing would queue its own load forever.
void return_to_menu_level(const char* failed) {
    const std::string start = campaign_start_folder();
    if (start.empty() || str_iequal(start.c_str(), failed)) return;
    console::instance()->queue("change_map %s", start.c_str());
}

// The player comes over from the previous level: the state the game carries, else the player file
// of this level that an earlier "save_player" wrote. A network game, a saved game and the levels
// that start with a fresh player take none; the carried state goes either way.
void carry_player(const char* level, bool from_save) {
    cgame* game = g_game;
    if (level_takes_carried_player(level, from_save)) {
        if (!game->records.stored_player_state) {
            storage_ref found = storage_content_read(player_file_name(level), save_record_tag);
            if (found) game->set_player_state(found.get());
        }
        if (game->records.stored_player_state) game->load_player(game->records.stored_player_state.get());
    }
    game->set_player_state(nullptr);
}

} // namespace

void server_entity_manager::load_level(const char* name, const char* saved_game) {
    // A saved game names the level it was made on.
    str_shared save_level;
    if (saved_game && g_engine.game) {
        str_shared save_name(saved_game);
        if (!g_engine.game->save_level_of(save_name, &save_level)) save_level = str_shared();
    }
    const char* text = !save_level.empty() ? save_level.c_str() : (name ? name : "");
    const str_shared level(text);
    g_engine.loading_percent.store(17);
    if (g_level) unload();
    g_engine.clear_message(nullptr);
    loader_progress("connect");
    // The motions a level wants are announced while it loads and read before it starts.
    anim_resource_manager* anim = anim_manager();
    if (anim) {
        anim->clear_requests();
        anim->clear_graph_names();
    }
    level_name = level;
    console::instance()->hide();
    igame_level* lv = static_cast<igame_level*>(create_object_by_class(make_clsid("G_LEVEL "), 0xFFFFFFFFu));
    if (!lv) {
        log_printf("! level: no level object for '%s'", text);
        return;
    }
    game_level_set(lv);
    if (!lv->preload(text)) {
        return_to_menu_level(text);
        return;
    }
    g_engine.loading_percent.store(34);
    {
        // Both files outlive the archives over them. A saved game is applied over what they make:
        // its pieces hold only what changed since the level's own state.
        level_file bin, add;
        if (!bin.open(lv->folder + level_bin_file)) {
            log_printf("!Cannot find level [%s]", text);
            return_to_menu_level(text);
            return;
        }
        add.open(lv->folder + level_add_file);
        ref_ptr<archive_stream> bin_ar = bin.archive();
        ref_ptr<archive_stream> add_ar = add.archive();
        if (bin_ar)
            lv->load_level_files(*bin_ar, add_ar.get());
        else
            log_printf("!G level file [%s%s] is damaged", lv->folder.c_str(), level_bin_file);
    }
    lv->frames_since_load = 0;
    // Links first: a carried player takes the place of the level's own, and a recording names each
    // entity's parent.
    process_links();
    g_engine.loading_percent.store(67);
    if (g_game) {
        g_game->on_level_load(0);
        carry_player(text, saved_game != nullptr);
        process_links();
        g_game->on_level_load(1);
    }
    // The game starts at the campaign's first level: the player's tree moves to network ids.
    if (is_first_campaign_level(text))
        if (uobject* player = lv->player_entity(); player && player->player_start_test())
            renumber_tree_low(player);
    // A saved game restores its unchanged entities from the recordings of the level's own.
    if (saved_game && *saved_game) lv->patch();
    if (saved_game && *saved_game && (!g_game || !g_game->load_during_map_load(saved_game))) {
        // The storage layer shows the failed load once; a pending one of its kind stands.
        log_printf("! level: the saved game [%s] cannot be loaded", saved_game);
        if (g_xbox && !g_xbox->has_notification(3) && !g_xbox->has_notification(4))
            g_xbox->push_notification(4);
        return;
    }
    if (g_render) g_render->finish_level_load();
    if (anim) {
        anim->gather_requests();
        anim->release_unused();
        anim->flush_requests(true);
    }
    // The load's one wait: the reads it started finish here, their completions run on this thread.
    if (g_async && g_async->running())
        while (!g_async->is_idle()) {
            g_async->dispatch_completed(100);
            plat::thread_yield(1);
        }
    loader_progress("motions");
    if (anim) anim->release_unused_and_preload_facefx();
    loader_progress("skeleton+fx");
    if (g_game) g_game->on_level_post_load();
    // What the post-load step made is recorded too; recordings already held stay.
    lv->patch();
    loader_progress("callbacks & patchbase");
    g_engine.loading_percent.store(83);
}

void server_entity_manager::idle_update() {
    // Motions queued for the player while the game is not stepped join its sequence at once.
    uobject* player = g_level ? g_level->player_entity() : nullptr;
    if (hud_sequence_player* s = player ? player->get_sequence_player() : nullptr) s->commit_pending();
}

uint16_t server_entity_manager::allocate_low() {
    std::lock_guard<spin_lock> hold(ids_lock_);
    const uint32_t offset = low_ids_.allocate_from(0);
    return offset == 0xFFFFFFFFu ? entity_id_none : uint16_t(offset);
}

uint16_t server_entity_manager::allocate_high() {
    std::lock_guard<spin_lock> hold(ids_lock_);
    const uint32_t offset = high_ids_.allocate_from(high_ids_.hint);
    return offset == 0xFFFFFFFFu ? entity_id_none : uint16_t(entity_id_high_first + offset);
}

uint16_t server_entity_manager::claim_high_id(uint16_t id) {
    {
        std::lock_guard<spin_lock> hold(ids_lock_);
        if (id >= entity_id_high_first && id < entity_id_high_end &&
            high_ids_.is_free(uint32_t(id - entity_id_high_first)) &&
            high_ids_.assign(uint32_t(id - entity_id_high_first), false))
            return id;
    }
    return allocate_high();
}

bool server_entity_manager::claim_low_id(uint16_t id) {
    if (id >= entity_id_high_first) return false;
    std::lock_guard<spin_lock> hold(ids_lock_);
    if (!low_ids_.is_free(id)) return false;
    return low_ids_.assign(id, false);
}

void server_entity_manager::free_id(uint16_t id) {
    std::lock_guard<spin_lock> hold(ids_lock_);
    if (id < entity_id_high_first)
        low_ids_.assign(id, true);
    else if (id < entity_id_high_end)
        high_ids_.assign(uint32_t(id - entity_id_high_first), true);
}

// ---- spawning --------------------------------------------------------------------------------

weak_ref entity_manager::spawn_entity(uint32_t class_id, uint32_t static_data_key, uint16_t id,
                                      uint16_t parent_id, const str_shared& name, const str_shared& locator,
                                      const matrix_43T& offset, archive_stream* ar, uint16_t version,
                                      bool flag0, bool flag2, const matrix* transform) {
    if (id >= entity_id_high_end && id != entity_id_none) {
        log_printf("!G entity_manager::spawn_entity: id %u belongs to no pool", unsigned(id));
        return weak_ref();
    }
    if (id == entity_id_none) {
        log_printf("!G entity_manager::spawn_entity: no free id for class %08X", class_id);
        return weak_ref();
    }
    ref_ptr<uobject> e(create_entity(class_id, static_data_key));
    if (!e) {
        log_printf("!G entity_manager::spawn_entity: cannot create class %08X", class_id);
        return weak_ref();
    }
    if (!name.is_null() && *name.c_str()) e->name = name;
    if (!register_entity(e.get(), id)) return weak_ref(); // e's last reference deletes it
    if (ar) e->load_config(*ar, version);
    queue_attach(id, parent_id, locator, offset, flag0, flag2);
    if (parent_id == entity_id_none && g_level)
        g_net_session.synch.add_synch_entity(e.get(), g_net_session.running(), g_level->frames_since_start);
    if (transform) e->set_transform(*transform, 0);
    return ref_to(e.get());
}

weak_ref entity_manager::create_unnumbered(u_vector<weak_ref>* list, uint32_t class_id,
                                           uint32_t static_data_key, const str_shared& name) {
    ref_ptr<uobject> e(create_entity(class_id, static_data_key));
    if (!e) {
        log_printf("!G entity_manager::create_unnumbered: cannot create class %08X", class_id);
        return weak_ref();
    }
    if (!name.is_null() && *name.c_str()) e->name = name;
    if (!register_entity(e.get(), entity_id_none)) return weak_ref();
    weak_ref r = ref_to(e.get());
    if (list) list->push_back(r);
    return r;
}

namespace {

void remap_copy(u_vector<weak_ref>* clones, uint32_t from, u_vector32<uint16_t>& pairs) {
    if (!clones) return;
    // The pairs go sorted by old id.
    const uint32_t n = pairs.size() / 2;
    uint16_t(*p)[2] = reinterpret_cast<uint16_t(*)[2]>(pairs.data());
    for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = i; j > 0 && p[j - 1][0] > p[j][0]; --j) {
            const uint16_t a = p[j][0], b = p[j][1];
            p[j][0] = p[j - 1][0];
            p[j][1] = p[j - 1][1];
            p[j - 1][0] = a;
            p[j - 1][1] = b;
        }
    for (uint32_t i = from; i < clones->size(); ++i)
        if (ref_ptr<uobject> c = (*clones)[i].lock<uobject>()) c->remap_entity_ids(p, n);
}

} // namespace

bool entity_manager::clone_tree(const clone_triple* triples, uint32_t count, u_vector<weak_ref>* templates,
                                u_vector<weak_ref>* clones, bool drop_locators) {
    u_vector32<uint16_t> pairs;
    uint32_t copy_start = clones ? clones->size() : 0;
    bool first_of_copy = true, stopped = false;
    for (uint32_t i = count; i-- > 0;) {
        const clone_triple& t = triples[i];
        if (t.template_id == entity_id_none && t.new_id == entity_id_none && t.parent_id == entity_id_none) {
            remap_copy(clones, copy_start, pairs);
            copy_start = clones ? clones->size() : 0;
            first_of_copy = true;
            continue;
        }
        ref_ptr<uobject> tmpl = get_by_id(t.template_id).lock<uobject>();
        if (!tmpl || tmpl->is_local()) {
            // The ids reserved for this triple and the ones not reached go back.
            for (uint32_t k = i + 1; k-- > 0;)
                if (triples[k].new_id != entity_id_none) free_id(triples[k].new_id);
            stopped = true;
            break;
        }
        // Reserved by the caller; the spawn claims it again. An id a live entity holds was never
        // the caller's to give back: the clone then takes a fresh one.
        if (is_server() && lookup(t.new_id).empty()) free_id(t.new_id);
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
        if (w) {
            tmpl->save_config(*w);
            w->finish();
        }
        ref_ptr<archive_stream> r =
            storage ? archive_reader_create({}, storage->bytes(), storage->content_length()) : nullptr;
        const bool whole = first_of_copy || drop_locators;
        const str_shared locator = whole ? str_shared("") : tmpl->get_parent_bone_name();
        const matrix_43T offset = whole ? matrix_43T::identity() : tmpl->attach_offset;
        matrix at;
        tmpl->get_xform(at);
        const uint32_t class_id = tmpl->params ? tmpl->params->class_id : 0xFFFFFFFFu;
        const uint32_t key = tmpl->params ? tmpl->params->key : 0xFFFFFFFFu;
        const uint16_t id = t.new_id < entity_id_high_first
                                ? (claim_low_id(t.new_id) ? t.new_id : allocate_low())
                                : claim_high_id(t.new_id);
        ref_ptr<uobject> clone = spawn_entity(class_id, key, id, t.parent_id, str_shared(""), locator, offset,
                                              r.get(), 30, false, whole, &at)
                                     .lock<uobject>();
        r.reset();
        w.reset();
        if (!clone) {
            if (id != entity_id_none) free_id(id);
            for (uint32_t k = i; k-- > 0;)
                if (triples[k].new_id != entity_id_none) free_id(triples[k].new_id);
            stopped = true;
            break;
        }
        first_of_copy = false;
        // The id the clone really got: when the planned one was taken meanwhile, links of the
        // copy must name the fresh one.
        pairs.push_back(t.template_id);
        pairs.push_back(id);
        clone->state_flags |= uobject_spawned_copy;
        tmpl->on_cloned();
        clone->on_clone_done(get_by_id(t.parent_id).get<uobject>());
        if (templates) templates->push_back(get_by_id(t.template_id));
        if (clones) clones->push_back(get_by_id(id));
    }
    if (!stopped) remap_copy(clones, copy_start, pairs);
    process_links_first();
    return !stopped;
}

void entity_manager::release_reserved_ids(const clone_triple* triples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t id = triples[i].new_id;
        if (id != entity_id_none && lookup(id).empty()) free_id(id);
    }
}

// ---- queues ----------------------------------------------------------------------------------

void entity_manager::queue_set_parent(uint16_t child_id, uint16_t parent_id, bool keep) {
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        set_parent_.push_back(set_parent_entry{child_id, parent_id, uint8_t(keep ? 1 : 0)});
    }
    mark_links_dirty();
}

void entity_manager::queue_detach_place(uint16_t id, const matrix& m) {
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        detach_place_.push_back(detach_place_entry{m, id});
    }
    mark_links_dirty();
}

void entity_manager::queue_destroy(uobject* e, uint8_t kind) {
    if (!e) return;
    if (kind >= 1) e->state_flags |= uobject_destroying;
    {
        std::lock_guard<spin_lock> hold(destroy_delay_lock_);
        destroy_delay_.push_back(destroy_entry{ref_to(e), kind});
    }
    mark_links_dirty();
}

void entity_manager::queue_attach(uint16_t child_id, uint16_t parent_id, const str_shared& locator,
                                  const matrix_43T& offset, bool flag0, bool flag2) {
    const uint8_t flags = uint8_t((flag0 ? attach_opt1 : 0) | (flag2 ? attach_opt3 : 0));
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        attach_.push_back(attach_entry{offset, locator, child_id, parent_id, flags});
    }
    mark_links_dirty();
}

void entity_manager::queue_attach_ref(uobject* child, uint16_t parent_id, const str_shared& locator,
                                      const matrix_43T& offset) {
    {
        std::lock_guard<spin_lock> hold(attach_ref_lock_);
        attach_ref_.push_back(attach_ref_entry{offset, locator, ref_to(child), parent_id});
    }
    mark_links_dirty();
}

void entity_manager::queue_physics_link(uobject* e, const str_shared& source_bone,
                                        const str_shared& dest_bone, float distance, uint16_t dest_id) {
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        physics_links_.push_back(physics_link_entry{ref_to(e), source_bone, dest_bone, dest_id, distance});
    }
    mark_links_dirty();
}

void entity_manager::queue_hit(const weak_ref& target, const hit_desc& hit) {
    owner_lock_scope hold(queue_owner_);
    hits_.push_back(hit_entry{target, hit});
    notifications_dirty_.store(1, std::memory_order_relaxed);
}

void entity_manager::queue_notify(const weak_ref& target, const weak_ref& other, uint32_t value) {
    owner_lock_scope hold(queue_owner_);
    notifications_.push_back(notify_entry{target, other, value});
    notifications_dirty_.store(1, std::memory_order_relaxed);
}

void entity_manager::queue_movement_contact(const weak_ref& mover, const weak_ref& obstacle) {
    owner_lock_scope hold(queue_owner_);
    contacts_.push_back(contact_entry{mover, obstacle});
    notifications_dirty_.store(1, std::memory_order_relaxed);
}

void entity_manager::queue_touch(const weak_ref& a, const weak_ref& b) {
    // Character moves run as jobs beside the game frame: their touches never wait for the frame's
    // notifications to be delivered, only for the queue itself.
    std::lock_guard<spin_lock> hold(touch_lock_);
    touches_.push_back(contact_entry{a, b});
    touches_pending_.store(1, std::memory_order_relaxed);
}

void entity_manager::queue_death(const weak_ref& victim, const hit_desc& hit) {
    std::lock_guard<spin_lock> hold(death_lock_);
    deaths_.push_back(hit_entry{victim, hit});
}

// ---- processing ------------------------------------------------------------------------------

void entity_manager::attach_now(uobject* child, uint16_t parent_id, const str_shared& locator,
                                const matrix_43T& offset, uint8_t flags) {
    ref_ptr<uobject> parent = get_by_id(parent_id).lock<uobject>();
    if (!child || !parent) return;
    // Ids come from lists and peers: a child named as its own parent or ancestor would close a
    // loop that every walk up the chain runs around forever.
    for (uobject* up = parent.get(); up; up = up->parent.get<uobject>())
        if (up == child) {
            log_printf("!G attach: [%s] (id %u) cannot hang on itself or on its own descendant (id %u)",
                       name_of(child), unsigned(child->id), unsigned(parent_id));
            return;
        }
    // Without a locator the child hangs on the parent as a whole, whatever offset was asked for.
    const bool no_locator = locator.is_null() || !*locator.c_str();
    parent->attach_child_at_bone(child, locator, no_locator ? matrix_43T::identity() : offset,
                                 (flags & attach_opt1) != 0, (flags & attach_opt2) != 0,
                                 (flags & attach_opt3) != 0);
}

namespace {

template <class V, class F> void each(V& list, F f) {
    for (uint32_t i = 0; i < list.size(); ++i)
        f(list[i]);
}

} // namespace

void entity_manager::process_links_first() {
    if (!links_dirty_.exchange(0, std::memory_order_relaxed)) return;
    u_vector32<set_parent_entry> set_parent;
    u_vector32<detach_place_entry> detach_place;
    u_vector32<attach_entry> attach;
    u_vector32<physics_link_entry> physics;
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        set_parent = take_all(set_parent_, 100);
        detach_place = take_all(detach_place_, 10);
        attach = take_all(attach_, 100);
        physics = take_all(physics_links_, 10);
    }
    u_vector32<destroy_entry> delayed;
    {
        std::lock_guard<spin_lock> hold(destroy_delay_lock_);
        delayed = take_all(destroy_delay_, 100);
    }

    each(set_parent, [&](set_parent_entry& s) {
        ref_ptr<uobject> child = get_by_id(s.child).lock<uobject>();
        if (!child) return;
        weak_ref parent = get_by_id(s.parent);
        child->set_parent(parent, s.keep ? uint32_t(attach_flag_opt3) : 0u);
    });
    each(detach_place, [&](detach_place_entry& d) {
        ref_ptr<uobject> e = get_by_id(d.id).lock<uobject>();
        if (!e) return;
        e->set_parent(weak_ref(), 0);
        e->set_transform(d.m, 0);
    });
    each(delayed, [&](destroy_entry& d) {
        ref_ptr<uobject> e = d.object.lock<uobject>();
        if (!e) return;
        if (ref_ptr<uobject> p = e->live_parent()) p->detach_child(e.get(), d.kind != 0);
        if (d.kind == 0) return;
        if (d.kind == 1) {
            e->state_flags |= uobject_destroying;
            if (clearing_ || !network_game || e->is_local())
                destroy(e.get());
            else if (net_replication)
                net_replication->replicate_destroy(e.get());
            return;
        }
        queue_destroy(e.get(), uint8_t(d.kind - 1));
    });
    each(attach, [&](attach_entry& a) {
        if (ref_ptr<uobject> child = get_by_id(a.child).lock<uobject>())
            attach_now(child.get(), a.parent, a.locator, a.offset, a.flags);
    });
    each(physics, [&](physics_link_entry& l) {
        ref_ptr<uobject> e = l.object.lock<uobject>();
        if (!e) return;
        ref_ptr<uobject> dest = get_by_id(l.dest).lock<uobject>();
        if (!dest) {
            log_printf("~Cannot link object [%s]", name_of(e.get()));
            return;
        }
        if (!e->get_physics_shell()) {
            log_printf("#!Cannot link object without physics shell [%s]", name_of(e.get()));
            return;
        }
        if (physics_world_links)
            physics_world_links->link(e.get(), l.source_bone, dest.get(), l.dest_bone, l.distance);
    });
}

void entity_manager::process_links_second() {
    u_vector32<attach_entry> attach;
    {
        std::lock_guard<spin_lock> hold(links_lock_);
        attach = take_all(attach_, 100);
    }
    u_vector32<attach_ref_entry> by_ref;
    {
        std::lock_guard<spin_lock> hold(attach_ref_lock_);
        by_ref = take_all(attach_ref_, 100);
    }
    each(attach, [&](attach_entry& a) {
        if (ref_ptr<uobject> child = get_by_id(a.child).lock<uobject>())
            attach_now(child.get(), a.parent, a.locator, a.offset, a.flags);
    });
    each(by_ref, [&](attach_ref_entry& a) {
        if (ref_ptr<uobject> child = a.child.lock<uobject>())
            attach_now(child.get(), a.parent, a.locator, a.offset, 0);
    });
}

void entity_manager::process_notifications(bool run_deaths_now) {
    bool deaths_waiting = false;
    {
        std::lock_guard<spin_lock> hold(death_lock_);
        deaths_waiting = !deaths_.empty();
    }
    if (!notifications_dirty_.load(std::memory_order_relaxed) &&
        !touches_pending_.load(std::memory_order_relaxed) && !deaths_waiting)
        return;
    {
        // The owner may come back here from an entity it calls; the queues are taken whole first.
        owner_lock_scope hold(queue_owner_);
        notifications_dirty_.store(0, std::memory_order_relaxed);
        u_vector32<hit_entry> hits = take_all(hits_, 100);
        u_vector32<notify_entry> notes = take_all(notifications_, 100);
        u_vector32<contact_entry> contacts = take_all(contacts_, 100);
        u_vector32<contact_entry> touches;
        {
            std::lock_guard<spin_lock> touch_hold(touch_lock_);
            touches_pending_.store(0, std::memory_order_relaxed);
            touches = take_all(touches_, 100);
        }
        for (uint32_t i = 0; i < hits.size(); ++i) {
            ref_ptr<uobject> target = hits[i].target.lock<uobject>();
            if (!target) continue;
            hit_desc h = hits[i].hit;
            if (ref_ptr<uobject> initiator = h.initiator.lock<uobject>())
                h.initiator = initiator->get_owner_ref();
            hit_log_write(target.get(), h);
            target->hit(h);
            // The scripts' hit triggers on the target hear of it after the target took it, and its
            // health watchers of the health it was left with.
            if (g_level) {
                g_level->script_events.report_hit(hits[i].target, h, false);
                if (const centity* c = uobject_cast<centity>(target.get()))
                    g_level->script_events.report_health(hits[i].target, c->health);
            }
        }
        for (uint32_t i = 0; i < notes.size(); ++i)
            if (ref_ptr<uobject> target = notes[i].target.lock<uobject>())
                target->on_deferred_notify(notes[i].other, notes[i].value);
        for (uint32_t i = 0; i < contacts.size(); ++i) {
            if (ref_ptr<uobject> mover = contacts[i].mover.lock<uobject>())
                mover->on_movement_blocked(contacts[i].obstacle);
            if (ref_ptr<uobject> obstacle = contacts[i].obstacle.lock<uobject>())
                obstacle->on_movement_hit(contacts[i].mover);
        }
        // The controller names a character the mover of every touch it is in while another moves
        // beside it, whichever way either goes: one that feels its own contacts (from its steps)
        // would take each as the blocker of its walk, so its touches are not passed on.
        for (uint32_t i = 0; i < touches.size(); ++i) {
            ref_ptr<uobject> mover = touches[i].mover.lock<uobject>();
            if (mover && mover->feels_own_contacts()) continue;
            if (mover) mover->on_movement_blocked(touches[i].obstacle);
            if (ref_ptr<uobject> obstacle = touches[i].obstacle.lock<uobject>())
                obstacle->on_movement_hit(touches[i].mover);
        }
        // The storage grown for a burst of hits serves the next one, when nothing arrived meanwhile.
        hits.clear();
        if (hits_.empty()) hits_ = static_cast<u_vector32<hit_entry>&&>(hits);
        notes.clear();
        if (notifications_.empty()) notifications_ = static_cast<u_vector32<notify_entry>&&>(notes);
        contacts.clear();
        if (contacts_.empty()) contacts_ = static_cast<u_vector32<contact_entry>&&>(contacts);
        touches.clear();
        std::lock_guard<spin_lock> touch_hold(touch_lock_);
        if (touches_.empty()) touches_ = static_cast<u_vector32<contact_entry>&&>(touches);
    }
    {
        std::lock_guard<spin_lock> hold(death_lock_);
        deaths_waiting = !deaths_.empty();
    }
    if (!deaths_waiting) return;
    if (run_deaths_now)
        run_deaths();
    else
        g_engine.tasks.push(task{&run_deaths_task, this});
}

void entity_manager::run_deaths_task(void* manager) {
    static_cast<entity_manager*>(manager)->run_deaths();
}

void entity_manager::run_deaths() {
    {
        std::lock_guard<spin_lock> hold(death_lock_);
        if (deaths_.empty()) return;
    }
    // The take waits for every counted entity task to end as well.
    action_take("perform_deff_actions_ser");
    u_vector32<hit_entry> deaths;
    {
        std::lock_guard<spin_lock> hold(death_lock_);
        deaths = take_all(deaths_, 100);
    }
    for (uint32_t i = 0; i < deaths.size(); ++i) {
        ref_ptr<uobject> victim = deaths[i].target.lock<uobject>();
        if (!victim || !victim->is_alive()) continue;
        victim->die_of(deaths[i].hit);
        // The scripts' die triggers on the victim hear of it once it is dead.
        if (g_level)
            g_level->script_events.report_entity_event(deaths[i].target, entity_event_kind::die,
                                                       deaths[i].hit.initiator, false);
    }
    deaths.free();
    action_release();
}

void entity_manager::action_take(const char* holder) {
    for (;;) {
        int32_t expected = 0;
        if (action_word_.load(std::memory_order_relaxed) == 0 &&
            action_word_.compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
            break;
        help_tasks();
    }
    action_holder_ = str_shared(holder);
}

void entity_manager::action_release() {
    action_word_.store(0, std::memory_order_release);
}

uint32_t entity_manager::cancel_tasks(const void* object) {
    return g_engine.tasks.cancel_tasks(object);
}

uint32_t entity_manager::cancel_task(const void* object, void (*fn)(void*)) {
    return g_engine.tasks.cancel_task(object, fn);
}

// ---- destruction -----------------------------------------------------------------------------

void entity_manager::destroy(uobject* e) {
    if (!e) return;
    if (!network_game && !clearing_ && g_level && g_level->state > 4) {
        if (g_level->player_entity() == e) {
            log_printf("#!trying to destroy player while in-game");
            return;
        }
        if (g_level->player_entity() && (e->is_players_hands() || e->is_players_knife())) {
            log_printf("#!trying to destroy player's hands/knife while player exists");
            return;
        }
    }
    weak_ref r = ref_to(e);
    std::lock_guard<spin_lock> hold(table_lock_);
    if (!destroy_list_.push_back(static_cast<weak_ref&&>(r)))
        log_printf("!G entity_manager::destroy: out of memory for the destroy list");
}

void entity_manager::request_destroy(uobject* e, bool force) {
    if (!e) return;
    e->state_flags |= uobject_destroying;
    if (!force && !clearing_ && network_game && !e->is_local()) {
        if (net_replication) net_replication->replicate_destroy(e);
        return;
    }
    destroy(e);
}

uint32_t entity_manager::destroy_queue_size() {
    std::lock_guard<spin_lock> hold(table_lock_);
    return destroy_list_.size();
}

void entity_manager::process_destroy_queue() {
    // The list is taken whole and run in order; destroys it causes meanwhile form the next round.
    // (Taking one entry at a time from the front made a large level's teardown quadratic.)
    u_vector32<weak_ref> round;
    for (;;) {
        {
            std::lock_guard<spin_lock> hold(table_lock_);
            if (destroy_list_.empty()) return;
            round = static_cast<u_vector32<weak_ref>&&>(destroy_list_);
        }
        // The table lock is never held while entity code runs.
        for (uint32_t i = 0; i < round.size(); ++i)
            if (ref_ptr<uobject> e = round[i].lock<uobject>()) unregister_entity(e.get(), false);
        round.clear();
    }
}

void entity_manager::destroy_all() {
    g_engine.tasks.drain();
    u_vector32<weak_ref> all;
    {
        std::lock_guard<spin_lock> hold(table_lock_);
        all.reserve(numbered_ + unnumbered_.size());
        for (const u_vector32<ref_ptr<uobject>>* part : {&by_id_, &unnumbered_})
            for (const ref_ptr<uobject>& r : *part)
                if (r) all.push_back(ref_to(r.get()));
    }
    clearing_ = 1;
    for (uint32_t i = 0; i < all.size(); ++i) {
        uobject* e = all[i].get<uobject>();
        if (e && !e->live_parent()) destroy(e);
    }
    process_destroy_queue();
    clearing_ = 0;
}

void entity_manager::task_begin() {
    for (;;) {
        int32_t w = action_word_.load(std::memory_order_relaxed);
        if (w >= 0 && action_word_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                                         std::memory_order_relaxed))
            return;
        if (w < 0) help_tasks();
    }
}

void entity_manager::action_wait_idle() {
    // Never idle: the jobs waited for may sit in the pool's rings behind others.
    g_engine.tasks.help_while([&] { return action_word_.load(std::memory_order_acquire) != 0; }, true);
}
