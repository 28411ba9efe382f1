// What the engine-setting script blocks change: the loaded level's sound-zone layers, the view
// distance, the sound openings, the music, the buses' level mix, the background music and the
// frame-rate measurement; and the session's player slots and teams the property blocks change.
#include "game/level/environment/environment_records.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "engine/shell/cengine.h"
#include "engine/shell/services/leaderboard.h"
#include "engine/shell/services/storage_layer.h"
#include "sound/manager/sound_manager.h"
#include "urender/front/crender.h"
#include "urender/front/view_state.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_prop_store.h"
#include "core/log/log.h"
#include "core/console/cmd_base.h"
#include "core/memory/global_heap.h"
#include "game/session/net/net_replication.h"
#include "vs/u_vs_core/vs_block.h"
#include "game/session/net/net_session.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/actions/render_env_actions.h"
#include "game/level/environment/lightning.h"
#include "game/session/color_anim.h"

namespace {

// Script blocks call the engine through this one object. Methods that depend on the level, sound,
// renderer or game check that global first, so a block that fires while it is null changes nothing
// or gets false.
class level_script_ops final : public vs_engine_ops {
  public:
    // The object goes to the timer as a raw pointer and nothing here tracks its lifetime. A block
    // has to pass the same object and function to remove_time_scale before it goes away.
    void add_time_scale(void* object, time_scale_fn fn) override { g_engine.timer.add_listener(object, fn); }
    void remove_time_scale(void* object, time_scale_fn fn) override {
        g_engine.timer.remove_listener(object, fn);
    }
    void set_zone_layer(const str_shared& zone, const str_shared& layer) override {
        if (g_level) g_level->environment.set_zone_layer(zone, layer);
    }
    void set_view_distance(float distance, uint32_t time_ms) override {
        // Without a view record the request is dropped, not kept for later.
        if (view_distance_record* v = render_view_record()) view_distance_set(*v, distance, time_ms);
    }
    void set_portal_throughput(const str_shared& portal, float value, float seconds,
                               bool geom_culling) override {
        if (g_sound) g_sound->set_portal_throughput(&portal, value, seconds, geom_culling);
    }
    void set_music_scheme(const str_shared& scheme) override {
        if (g_sound) g_sound->music_set_scheme(&scheme);
    }
    void play_music_theme(const str_shared& theme) override {
        if (g_sound) g_sound->music_play_theme(&theme);
    }
    void stop_music(uint32_t fade_out_ms) override {
        if (g_sound) g_sound->music_stop(fade_out_ms);
    }
    void set_bus_volume(uint8_t bus, float volume, float seconds) override {
        if (g_sound) g_sound->set_blend_volume(bus, volume, seconds);
    }
    void set_background_music(const str_shared& name, float fade_in, float fade_out, float volume) override {
        if (g_sound) g_sound->set_ambient(&name, fade_in, fade_out, volume);
    }
    void add_leaderboard_score(uint32_t value) override {
        // The cast reinterprets large values as negative: 0xFFFFFFFF reaches the leaderboard as
        // -1.
        if (g_game && g_game->leaderboard) g_game->leaderboard->add_score(int32_t(value));
    }
    void start_local_score() override {
        // Only the gained count is set here. leaderboard_scores reads it back as the local score
        // and takes the session score from a different counter.
        if (g_game && g_game->leaderboard) g_game->leaderboard->set_gained(0);
    }
    bool leaderboard_scores(int32_t& local, int32_t& session) override {
        // On false neither output is written, so the caller must test the result before using
        // them.
        if (!g_game || !g_game->leaderboard) return false;
        // The two loads are separate, so a score added between them can show in one number and not
        // in the other.
        local = g_game->leaderboard->gained.load();
        session = g_game->leaderboard->score.load();
        return true;
    }
    void start_fps_measure() override {
        if (g_render) g_render->measure_fps_start();
    }
    bool measure_fps(float& fps, int32_t& quality) override {
        // Both outputs are written whatever the result. The return value only tells whether a game
        // exists: with a game but no renderer, the caller gets true and 0 fps.
        fps = g_render ? g_render->measure_fps() : 0.0f;
        quality = g_render_options.quality;
        return g_game != nullptr;
    }
    bool first_run() override { return g_engine.config_missing(); }
    void portal_names(u_vector<str_shared>& out) override {
        if (!g_render) return;
        u_vector<portal_copy> portals;
        // The portals are copied out first, so the loop below works on its own list and not on the
        // renderer's. Names are appended to what out already holds, and a failed push ends the
        // list early.
        g_render->copy_portals(portals);
        for (const portal_copy& p : portals)
            if (!out.push_back(p.name)) return;
    }
    bool blend_environment(const str_shared& name, float seconds, bool at_once,
                           const delegate& on_end) override {
        environment_manager* m = g_game ? g_game->records.environments : nullptr;
        // On this path on_end is neither stored nor invoked, so a caller that gets false must not
        // wait for it.
        if (!m || !g_level) return false;
        return m->set_by_name(name, seconds, at_once, on_end, g_engine.timer.game_ms);
    }
    void set_color_cube(const str_shared& name, uint32_t blend_ms) override {
        environment_manager* m = g_game ? g_game->records.environments : nullptr;
        if (!m || !g_level) return;
        m->set_color_cube(name, blend_ms, g_engine.timer.game_ms);
    }
    // The block as every peer finds it again: its owner, script and place in it.
    static bool block_ref_of(vs_block& b, vs_block_ref& ref) {
        vs_container* c = b.owner_container();
        vs_owner* o = c ? c->owner() : nullptr;
        if (!o) return false;
        // The container's place is found by walking the owner's list: the third container gives
        // index 2. If the walk reaches the end, index equals the count and the return below
        // refuses it.
        uint32_t index = 0;
        while (index < o->vs_container_count() && o->vs_container_at(index) != c)
            ++index;
        // The reference is filled in before it is checked, so it means nothing when the result is
        // false. Narrowing the index to 16 bits loses nothing in an accepted reference, because
        // larger indices are refused.
        ref = vs_block_ref{o->vs_owner_id(), uint16_t(index), c->block_index(&b)};
        // The container index has to fit ten bits: 1023 passes, 1024 does not. A block index of
        // 0xFFFF is refused as well.
        return index < o->vs_container_count() && index <= 0x3FFu && ref.block != 0xFFFF;
    }
    bool clone_entity(const weak_ref& source, const weak_ref& anchor, vs_block& done) override {
        uobject* tmpl = source.get<uobject>();
        uobject* at = anchor.get<uobject>();
        vs_block_ref ref;
        // Both weak references are resolved at the moment of the call, so a source or anchor that
        // has since gone gives false and nothing spawns.
        if (!tmpl || !at || !block_ref_of(done, ref)) return false;
        return net_spawn(tmpl, at, 0xFFFF, nullptr, false, 0, false, net_no_peer, &ref);
    }
    bool spawn_copy(const spawn_request& r, vs_block& done) override {
        uobject* tmpl = r.source.get<uobject>();
        uobject* at = r.parent.get<uobject>();
        vs_block_ref ref;
        // A copy needs a place, either a live parent or a cover other than 0xFFFF. These refusals
        // are silent; the message about a missing player slot comes only after net_spawn itself
        // has failed.
        if (!tmpl || (!at && r.cover == 0xFFFF) || !block_ref_of(done, ref)) return false;
        // Slots from net_no_peer upwards all collapse to net_no_peer, so an out-of-range slot is
        // never passed on as a peer.
        const uint32_t peer = r.slot < net_no_peer ? r.slot : net_no_peer;
        const char* name = tmpl->name.c_str() ? tmpl->name.c_str() : "";
        // A live parent wins over the cover: when both are given, 0xFFFF is passed in place of the
        // cover. The log line below therefore names a cover only when there was no parent.
        if (net_spawn(tmpl, at, at ? uint16_t(0xFFFF) : r.cover, nullptr, r.player, r.team, r.spawn_flag,
                      peer, &ref)) {
            if (!at) log_printf("* [net] a copy of %s spawns at cover %u", name, unsigned(r.cover));
            return true;
        }
        if (r.player)
            debug_msg("no empty slot for player [%s]->[%s], did you forget 'instead_of' link?", name, name);
        return false;
    }
    bool net_call(vs_block& block) override {
        vs_block_ref ref;
        // Only the peer in slot 0 of an open session may send the call. The block lookup comes
        // last because it walks the owner's containers, which is wasted work if the session would
        // refuse anyway.
        if (g_engine.network == 0 || !g_net_session.is_open() || g_net_session.own_slot() != 0 ||
            !block_ref_of(block, ref))
            return false;
        return net_call_block(ref);
    }
    bool post_block_event(vs_block& block, const weak_ref& player, bool flag) override {
        vs_block_ref ref;
        // Unlike net_call, this has no test for slot 0, so any peer in an open session can post
        // the event. A player reference that no longer resolves is passed on as null.
        if (g_engine.network == 0 || !g_net_session.is_open() || !block_ref_of(block, ref)) return false;
        return net_call_entity_block(player.get<uobject>(), ref, flag);
    }
    // The spectator blocks' views: only the level's own player is watched through a camera.
    bool view_from(const weak_ref& watcher, const weak_ref& camera, vs_block* controller) override {
        uobject* w = watcher.get<uobject>();
        uobject* at = camera.get<uobject>();
        if (!g_level || !w || !at || g_level->player_entity() != w) return false;
        g_level->set_view_entity(at);
        // The latest block to take the view replaces the earlier one as its controller, and only
        // that block can give it back through release_view.
        view_controller_ = controller;
        log_printf("* [view] %s views from %s", w->name.c_str() ? w->name.c_str() : "",
                   at->name.c_str() ? at->name.c_str() : "");
        return true;
    }
    void release_view(vs_block* controller) override {
        // If block A takes the view and then block B does, A's later release stops here and B's
        // camera stays. A null controller is refused too, so it cannot match the empty state.
        if (!controller || controller != view_controller_) return;
        // The claim is dropped even when no level is loaded, so it does not carry over to the next
        // one.
        view_controller_ = nullptr;
        if (uobject* p = g_level ? g_level->player_entity() : nullptr) g_level->set_view_entity(p);
    }
    bool set_view_entity(const weak_ref& entity) override {
        uobject* e = entity.get<uobject>();
        if (!g_level || !e) return false;
        // Any entity is accepted here, and view_controller_ is left alone: a block that took the
        // view earlier can still return it to the player with release_view.
        g_level->set_view_entity(e);
        log_printf("* [view] the view follows %s", e->name.c_str() ? e->name.c_str() : "");
        return true;
    }
    bool camera_pose(matrix& out) override {
        if (!g_level) return false;
        const view_state& v = g_engine.view;
        // The matrix is stored by rows: three axes, then the position in row 3. The last column
        // becomes 0, 0, 0, 1, so the position is at m[3][0] to m[3][2], where add_bolt also reads
        // a height.
        const vec3f* rows[4] = {&v.right, &v.normal, &v.direction, &v.position};
        for (int i = 0; i < 4; ++i) {
            out.m[i][0] = rows[i]->x, out.m[i][1] = rows[i]->y, out.m[i][2] = rows[i]->z;
            out.m[i][3] = i == 3 ? 1.0f : 0.0f;
        }
        return true;
    }
    // The eye perception takes: the level's player sees from the camera.
    bool creature_eye(const weak_ref& entity, vec3f& out) override {
        const base_npc* n = uobject_cast<base_npc>(entity.get<uobject>());
        // False covers both an entity that is not a base_npc and an NPC that gives no eye point.
        return n && n->ai_eye_point(entity, out);
    }
    void prestream_texture(const str_shared& name) override {
        if (!g_render || !name.c_str()) return;
        // The texture is held only for the length of this block. Nothing here keeps it referenced
        // after the prefetch request.
        if (ref_ptr<texture> t = g_render->texture_by_name(name.c_str())) {
            t->prefetch(1.0f);
            log_printf("* [script] texture %s streams in", name.c_str());
        }
    }

  private:
    // The block that last took the view through view_from, or null. It is only compared and never
    // dereferenced, so it does not keep the block alive.
    const vs_block* view_controller_ = nullptr;
} g_level_script_ops;

// The thunderbolt blocks' models and colour animations, and the bolts they hand the level's
// lightning. The animation goes through a counted holder: the library's entries are plain records.
// Logs each bolt and discharge the scripts hand the sky: nothing else shows one from outside.
uint8_t g_log_lightning = 0;
cmd_on_off log_lightning_var("g_log_lightning", &g_log_lightning);

// The count covers this holder only. The animation is a plain pointer into the library, so its
// entry has to outlive every handle to it.
struct color_anim_handle final : ref_object {
    explicit color_anim_handle(const color_anim* a) : anim(a) {}
    const color_anim* anim;
};

// Blocks keep models and animations as untyped counted pointers and hand them back later. The
// static casts below check nothing at run time: a model argument must come from spawn_model and an
// animation argument from find_color_anim, or the cast reads the wrong type.
class level_render_ops final : public vs_render_ops {
  public:
    ref_ptr<ref_counted> spawn_model(const str_shared& name) override {
        if (!g_render || name.empty()) return {};
        return ref_ptr<ref_counted>(g_render->model_with_modificators(name.c_str(), 1).get());
    }
    ref_ptr<ref_counted> find_color_anim(const str_shared& name) override {
        const color_anim* a = name.empty() ? nullptr : g_color_anims.find(name);
        if (!a) return {};
        // If memory runs out, the non-throwing new yields null, and the block gets the same empty
        // pointer as for an unknown name.
        return ref_ptr<ref_counted>(new (std::nothrow) color_anim_handle(a));
    }
    float model_extent(const ref_ptr<ref_counted>& model) override {
        const render_model* m = static_cast<const render_model*>(model.get());
        // The extent is the height of the model's box along y: a box from -2 to 8 gives 10. No
        // model gives 0.
        return m ? m->box_max.y - m->box_min.y : 0.0f;
    }
    void add_bolt(const ref_ptr<ref_counted>& model, const ref_ptr<ref_counted>& anim, const matrix& pose,
                  float seconds) override {
        environment::lightning* l = flashes();
        if (!l) return;
        const bool taken = l->flash_at(ref_ptr<render_model>(static_cast<render_model*>(model.get())),
                                       anim_of(anim), pose, seconds, g_engine.timer.game_ms);
        // The line is logged only for a bolt the lightning accepted, and the count in it is read
        // after the bolt was added.
        if (taken && g_log_lightning)
            log_printf("* [env] lightning bolt for %.2f s, %.0f m up, %u flashes", seconds, pose.m[3][1],
                       l->flash_count());
    }
    void add_discharge(const ref_ptr<ref_counted>& model, const ref_ptr<ref_counted>& anim, float seconds,
                       float width, const weak_ref& from, const weak_ref& to) override {
        environment::lightning* l = flashes();
        if (!l) return;
        // Both ends are passed as weak references, so the discharge does not keep either entity
        // alive.
        const bool taken = l->flash_between(ref_ptr<render_model>(static_cast<render_model*>(model.get())),
                                            anim_of(anim), seconds, width, from, to, g_engine.timer.game_ms);
        if (taken && g_log_lightning)
            log_printf("* [env] discharge from %s to %s for %.2f s, %.2f wide", name_of(from), name_of(to),
                       seconds, width);
    }

  private:
    // Null is a normal answer here, with no game, environment manager, level or lightning, so each
    // caller tests it and drops the flash.
    static environment::lightning* flashes() {
        environment_manager* m = g_game ? g_game->records.environments : nullptr;
        return m && g_level ? m->flashes : nullptr;
    }
    // The returned text belongs to the entity's own name, so use it at once and do not store it.
    // An entity that is gone and one without a name both read as "nothing".
    static const char* name_of(const weak_ref& e) {
        const uobject* u = e.get<uobject>();
        return u && u->name.c_str() ? u->name.c_str() : "nothing";
    }
    static const color_anim* anim_of(const ref_ptr<ref_counted>& h) {
        // An empty handle gives a null animation, and the flash is still requested without one.
        return h ? static_cast<const color_anim_handle*>(h.get())->anim : nullptr;
    }
} g_level_render_ops;

// The constructor registers both objects during static initialisation, with no explicit call.
// Objects in one source file are constructed in the order they are defined, so g_install has to
// stay below the two it registers.
struct install {
    install() {
        vs_set_engine_ops(&g_level_script_ops);
        vs_set_render_ops(&g_level_render_ops);
    }
} g_install;

} // namespace

namespace {

// The session as the property blocks see it: a network game's player slots, or in a single-player
// game one slot, 0, the level's player, in no team.
class level_net_props final : public vs_net_props {
  public:
    // A single-player game owns its state outright; in a network game only the host does.
    bool owns_state() override { return !network() || g_net_session.is_hosting(); }
    uint32_t slot_count() override { return network() ? g_net_session.slots().size() : 1u; }
    weak_ref slot_player(uint32_t slot) override {
        if (!network()) return slot == 0 && g_level ? g_level->player : weak_ref();
        if (slot >= g_net_session.slots().size() || !g_entity_manager) return {};
        // A negative id marks a slot with no entity: -1 gives an empty reference, 12 looks up
        // entity 12. The sign is tested before the cast, which would turn -1 into 65535.
        const int16_t id = g_net_session.slots()[slot].entity_id;
        return id < 0 ? weak_ref() : g_entity_manager->get_by_id(uint16_t(id));
    }
    uint8_t slot_team(uint32_t slot) override {
        // Team 0 is also the answer for a single-player game and for a slot out of range, so 0
        // alone does not prove that the slot exists.
        return network() && slot < g_net_session.slots().size() ? g_net_session.slots()[slot].team
                                                                : uint8_t(0);
    }
    bool slot_dead(uint32_t slot) override {
        const uobject* o = slot_player(slot).get<uobject>();
        // A slot with no entity counts as dead, so true does not mean that a player was there and
        // died.
        return !o || !o->is_alive();
    }
    int32_t slot_value(uint32_t slot, uint32_t prop) override {
        // Values come from the game's own store in single player and from the slot's store in a
        // network game. A missing store reads as 0, the same as a property that is 0.
        if (!network()) return slot == 0 && g_game ? int32_t(g_game->net_props.value(prop)) : 0;
        const net_prop_store* p = g_net_session.slot_props(slot);
        return p ? int32_t(p->value(prop)) : 0;
    }
    uint32_t slot_of(const weak_ref& entity) override {
        const uobject* o = entity.get<uobject>();
        if (!o) return no_slot;
        if (!network()) return g_level && g_level->player.get<uobject>() == o ? 0u : no_slot;
        const uint32_t slot = g_net_session.slot_of(o->id);
        // The session and the block interface each have their own no_slot constant. Translating
        // one into the other keeps callers right even if the two values differ.
        return slot == net_session::no_slot ? no_slot : slot;
    }
    void team_prop_add(uint8_t team, uint32_t prop, int32_t delta) override {
        g_net_session.team_prop_add(team, prop, delta);
    }
    void team_prop_bit(uint8_t team, uint32_t prop, uint32_t idx, bool set) override {
        g_net_session.team_prop_bit(team, prop, idx, set);
    }
    bool player_mp_class(const weak_ref& entity, uint32_t& out) override {
        const cplayer* p = uobject_cast<cplayer>(entity.get<uobject>());
        if (!p) return false;
        out = p->mp_class_type;
        return true;
    }
    bool set_player_mp_class(const weak_ref& entity, uint32_t class_id) override {
        cplayer* p = uobject_cast<cplayer>(entity.get<uobject>());
        if (!p) return false;
        // Only the field changes here; this call does not touch the player's items or model.
        p->mp_class_type = class_id;
        return true;
    }
    // The class's "net_props" in their order: primary, secondary, devices, grenade, perks ...
    uint32_t class_item_prop(uint32_t mp_class, uint8_t subtype) override {
        // Subtypes 0 to 2 map straight onto the list, while subtype 3 goes to place 4: it skips
        // the grenade at place 3 and reads the perks.
        static const uint8_t place[4] = {0, 1, 2, 4};
        // The subtype is checked before it indexes the four-entry table. 0xFFFFFFFF tells the
        // caller that there is no such property.
        if (!g_level || subtype >= 4) return 0xFFFFFFFFu;
        return g_level->tables.class_net_prop(mp_class, place[subtype]);
    }
    // This is wider than network(): a running session counts even while the engine's network flag
    // is 0.
    bool network_game() override { return network() || g_net_session.running(); }
    bool store_player_stats() override { return cloud_config_save(); }
    uint32_t ui_clone(uint32_t mp_class, uint8_t subtype, uint32_t item, const weak_ref& player) override {
        return g_net_session.ui_clone(mp_class, subtype, item, player);
    }
    void make_ready(uint32_t slot, bool remove_from_team) override {
        if (network()) g_net_session.release_player(slot, remove_from_team);
    }
    uint32_t team_size(uint8_t team) override { return network() ? g_net_session.team_members(team) : 0u; }
    int32_t team_value(uint8_t team, uint32_t prop) override {
        const net_prop_store* p = network() ? g_net_session.team_props(team) : nullptr;
        return p ? int32_t(p->value(prop)) : 0;
    }
    // Single player answers 0, the same slot that slot_of gives for the level's player.
    uint32_t current_slot() override { return network() ? g_net_session.current_player_slot() : 0u; }
    str_shared slot_name(uint32_t slot) override {
        const net_prop_store* p = network() ? g_net_session.slot_props(slot) : nullptr;
        return p ? p->player_name : str_shared();
    }
    // The three tests run in order, and the last one makes the change. A client or a single-player
    // game therefore returns before any team is touched, and the log line appears only for a move
    // the session accepted.
    bool set_slot_team(uint32_t slot, uint8_t team) override {
        if (!network() || !g_net_session.is_hosting() || !g_net_session.set_slot_team(slot, team, false))
            return false;
        log_printf("* [net] slot %u joins team %u", slot, uint32_t(team));
        return true;
    }

  private:
    // The methods above use this flag to choose between the session and the single level player.
    // It is read afresh on each call, so the same object serves both kinds of game.
    static bool network() { return g_engine.network != 0; }
} g_level_net_props;

struct install_net_props {
    install_net_props() { vs_set_net_props(&g_level_net_props); }
} g_install_net_props;

// The level's multiplayer classes by id, from its class names (their list ends at a null name).
struct level_mp_classes final : vs_mp_classes {
    str_shared mp_class_name(uint32_t class_id) override {
        const value_name* n = g_level ? g_level->tables.class_type_names() : nullptr;
        // A null list, which is what no level gives, skips the loop. If an id appears twice the
        // first name wins, and an unknown id falls through to the empty string.
        for (; n && n->name; ++n)
            if (n->value == class_id) return str_shared(n->name);
        return str_shared();
    }
} g_level_mp_classes;

struct install_mp_classes {
    install_mp_classes() { vs_set_mp_classes(&g_level_mp_classes); }
} g_install_mp_classes;

} // namespace
