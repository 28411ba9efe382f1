// The game's side of the AI map: the level folder, files and shape tables it is built from, the
// entities' kit shapes, the NPCs' first demand for the map, and the "ai_log_nav" diagnostic.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ai/brain/player_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_entity.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_lock.h"
#include "ai/covers/cover_strategy.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/game_ai_groups.h"
#include "vs/blocks/cover_choice_blocks.h"

namespace {

// Off until the console variable turns it on. While it is zero, join_nav_map skips log_placement
// altogether, so the path and region queries made for the log cost nothing.
uint8_t g_log_nav = 0;
cmd_on_off log_nav_var("ai_log_nav", &g_log_nav);

// The map code reaches the game through this interface alone: it asks for a folder, file bytes and
// shape numbers, and gets neutral answers (an empty list, -1) while no game exists.
class level_nav_map_host final : public nav_map_host {
  public:
    std::string level_folder() const override {
        // The loaded level's own folder wins. Without a level, or with its folder empty, the path
        // of the current level stands in. A null c_str() becomes "" because a std::string must not
        // be built from a null pointer.
        if (g_level && !g_level->folder.empty()) return g_level->folder;
        return current_level_path.c_str() ? current_level_path.c_str() : "";
    }
    // The bytes are copied into the caller's vector, so they outlive the level_file, which ends
    // with this call. When the file does not open, out keeps whatever it held.
    bool read_file(const std::string& path, std::vector<uint8_t>& out) const override {
        level_file f;
        if (!f.open(path)) return false;
        out.assign(f.data(), f.data() + f.size());
        return true;
    }
    // The place in the list is the inner shape index, the same number inner_shape_index gives for
    // a type. ai_agent_radius looks radii up that way, so the list must keep its order and have no
    // gaps.
    std::vector<float> inner_shape_radii() const override {
        std::vector<float> r;
        if (!g_game) return r;
        for (uint32_t i = 0; i < g_game->inner_shape_count(); ++i)
            r.push_back(g_game->inner_shape_radius(i));
        return r;
    }
    int32_t inner_shape_index(int32_t shape_type) const override {
        return g_game ? g_game->inner_shape_index(shape_type) : -1;
    }
} g_host;

// Its constructor runs during static initialisation and publishes g_host. It must stay below
// g_host, since objects in one source file are constructed in the order they are defined.
struct install {
    install() { g_nav_map_host.store(&g_host); }
} g_install;

// Goes from shape type to inner shape index to the manager's shape. A negative type means the
// object has no such shape and gives null before the manager is asked.
const plat::pathkit::shape* shape_of_type(int32_t type) {
    nav_map_manager* m = nav_map_manager::instance();
    return type < 0 ? nullptr : m->shape_for_type(g_host.inner_shape_index(type));
}

// Where the NPCs that loaded on the current map stand: with "ai_log_nav" each one after the first
// logs the path from the first.
struct placed_npc {
    std::string name;
    map_position at;
};
// Positions hold cell numbers, which mean something only on the graph they were taken from. The
// list is therefore tied to g_placed_on and emptied once another graph has been made.
std::vector<placed_npc> g_placed;
uint32_t g_placed_on = 0; // the manager's count of graphs made when the list began

// The regions each of the level's cover path links joins for the NPC's shape, with every obstacle
// polygon closed: linked through the link, unlinked when a handler refuses it.
void log_cover_links(const base_npc& npc, const ground::graph& g, const plat::pathkit::shape* s) {
    // Runs two region queries per usable link, which differ only in the refusing handler.
    // Comparing them tells whether a link matters: linked with it and unlinked without it means
    // that nothing else joins the two regions.
    const cover_manager* covers = g.covers();
    if (!covers) return;
    int32_t first_type = -1, second_type = -1;
    npc.shape_types(first_type, second_type);
    const int32_t index = g_host.inner_shape_index(first_type);
    auto name_of = [covers](uint16_t id) {
        for (const cover_name_entry& e : covers->names())
            if (e.id == id && e.name.c_str()) return e.name.c_str();
        return "?";
    };
    // Projects the cover's position onto the map for this shape and gives its region. It stays -1
    // when the cover has no record or its position finds no place on the map, and the loop then
    // passes over the link.
    auto region_at = [&](const cover_record* c) {
        map_position at;
        int32_t r = -1;
        if (c && g.position_for_point(at, c->position, 0.6f, nullptr, s, 1.0f, nullptr, -1.0f))
            g.region_of(r, at, nullptr, s, nullptr, false);
        return r;
    };
    // One bit per obstacle polygon, 8 words of 32 bits or 256 in all. A set bit closes the
    // polygon, so ~0u in each word closes them all; log_placement uses zeros for all open.
    uint32_t closed[8];
    std::fill(std::begin(closed), std::end(closed), ~0u);
    for (const cover_path_link& l : covers->path_links()) {
        if (!l.from.valid || !l.to.valid) continue;
        // Both ends must lie in a region, and in different ones. With a equal to b the regions are
        // joined trivially and the answer would say nothing about the link.
        const int32_t a = region_at(covers->record(l.from.id)), b = region_at(covers->record(l.to.id));
        if (a < 0 || b < 0 || a == b) continue;
        struct refusal {
            int32_t from, to;
        } refused{int32_t(l.from.id), int32_t(l.to.id)};
        // The handler gets its data through a plain pointer to refused, which lives on this stack
        // frame. That holds because regions_connected uses it during the call, within the same
        // loop pass.
        ground::connection_handler refuse;
        refuse.user = &refused;
        // Refuses just the one link in its own direction. For a link from 12 to 15, the pair 12,
        // 15 gives 0 and is refused, while 15, 12 and any other pair give 1.
        refuse.allows = [](void* user, int32_t from, int32_t to) {
            const refusal* r = static_cast<const refusal*>(user);
            return r->from == from && r->to == to ? 0 : 1;
        };
        const bool with =
            g.regions_connected(a, b, nullptr, closed, nullptr, nullptr, s, first_type, index, nullptr);
        const bool without =
            g.regions_connected(a, b, nullptr, closed, nullptr, nullptr, s, first_type, index, &refuse);
        log_printf("* [ai] nav map cover link %s -> %s: regions %d -> %d, %s through it, %s without it",
                   name_of(l.from.id), name_of(l.to.id), a, b, with ? "linked" : "unlinked",
                   without ? "linked" : "unlinked");
    }
}

// Places the NPC on the map, logs its cell and region, and then measures from the first NPC in
// g_placed. An NPC without a shape or off the map returns early and is not listed, so it cannot
// become the starting point for the others.
void log_placement(const base_npc& npc, ground::graph& g) {
    const uint32_t made = nav_map_manager::instance()->graphs_made();
    // A changed count of graphs means the listed positions belong to an earlier map. They are
    // dropped before anything reads them, and the next NPC to be placed becomes the first of the
    // new list.
    if (made != g_placed_on) {
        g_placed.clear();
        g_placed_on = made;
    }
    const plat::pathkit::shape* s = npc.agent_shape();
    if (!s) return;
    const char* name = npc.name.c_str() ? npc.name.c_str() : "?";
    map_position m;
    // Row 3 of the world matrix holds the translation, which is the NPC's position in the world.
    const vec3f p{npc.world.m[3][0], npc.world.m[3][1], npc.world.m[3][2]};
    if (!g.position_for_point(m, p, 0.6f, nullptr, s, 1.0f, nullptr, -1.0f)) {
        log_printf("* [ai] nav map: %s at %.2f %.2f %.2f is off the map", name, p.x, p.y, p.z);
        return;
    }
    int32_t region = -1;
    g.region_of(region, m, nullptr, s, &npc, false);
    log_printf("* [ai] nav map: %s stands in cell %d, region %d", name, m.cell, region);
    // The list is still empty only for the first NPC placed on a graph, so the cover links are
    // logged once per graph, for that NPC's shape. This relies on the push_back coming at the end.
    if (g_placed.empty()) log_cover_links(npc, g, s);
    if (!g_placed.empty()) {
        const placed_npc& first = g_placed.front();
        const std::vector<map_position> path = g.find_path(s, nullptr, first.at, m, 0, 0, nullptr);
        double length = 0.0;
        // Sums the flat distance between neighbouring points; height is left out. The factor 0.001
        // turns map units into the metres that are printed: from (0, 0) to (3000, 4000) is 5000
        // units, or 5.0 m. A path of one point has length 0.
        for (size_t i = 1; i < path.size(); ++i)
            length +=
                std::hypot(double(path[i].x - path[i - 1].x), double(path[i].y - path[i - 1].y)) * 0.001;
        if (path.empty())
            log_printf("* [ai] nav map path %s -> %s: none", first.name.c_str(), name);
        else
            log_printf("* [ai] nav map path %s -> %s: %u points, %.1f m", first.name.c_str(), name,
                       uint32_t(path.size()), length);
        // The regions through the level's connections, with every obstacle polygon open and closed.
        int32_t from_region = -1, first_type = -1, second_type = -1;
        npc.shape_types(first_type, second_type);
        const int32_t index = g_host.inner_shape_index(first_type);
        // The first NPC's region is worked out again for this NPC's shape, because regions depend
        // on the shape and the two NPCs may differ in theirs. Without a region at either end there
        // is nothing to compare.
        if (region >= 0 && g.region_of(from_region, first.at, nullptr, s, nullptr, false)) {
            uint32_t polygons[8] = {};
            const bool open = g.regions_connected(from_region, region, nullptr, polygons, nullptr, nullptr, s,
                                                  first_type, index, nullptr);
            std::fill(std::begin(polygons), std::end(polygons), ~0u);
            const bool closed = g.regions_connected(from_region, region, nullptr, polygons, nullptr, nullptr,
                                                    s, first_type, index, nullptr);
            log_printf(
                "* [ai] nav map regions %d -> %d: %s with the obstacle polygons open, %s with them closed",
                from_region, region, open ? "linked" : "unlinked", closed ? "linked" : "unlinked");
        }
    }
    // Listed even when no path was found, but only the front entry is read later as the start of
    // paths.
    g_placed.push_back(placed_npc{name, m});
}

} // namespace

// Both types start at -1, so an object whose shape_types leaves them alone ends up with no shape,
// which is null here. second_agent_shape works the same way with the other type.
const plat::pathkit::shape* uobject::agent_shape() const {
    int32_t first = -1, second = -1;
    shape_types(first, second);
    return shape_of_type(first);
}

const plat::pathkit::shape* uobject::second_agent_shape() const {
    int32_t first = -1, second = -1;
    shape_types(first, second);
    return shape_of_type(second);
}

// How an NPC stands on the AI map: the entity side the map object reads, and the object.
struct npc_map_link final : ai_entity {
    // Keeps a reference to the NPC, and the map object keeps a pointer to this link, so neither
    // may outlive its owner. The NPC owns the link through map_link and deletes it in
    // leave_nav_map.
    explicit npc_map_link(base_npc& n) : npc(n) {}
    base_npc& npc;
    ai_kit_slots kit;
    brain_map_object object;
    // Set once follow_nav_map has logged the kit agent. It lives in the link, so an NPC that joins
    // a map again is reported again.
    bool told = false;

    bool ai_alive() const override { return npc.health > 0.0f; }
    // The rest counter's bits are masked out first: an NPC whose state_flags hold nothing but that
    // counter reads as having no flags.
    bool ai_state_flags() const override { return (npc.state_flags & ~uobject_rest_counter) != 0; }
    vec3f ai_world_position() const override {
        return {npc.world.m[3][0], npc.world.m[3][1], npc.world.m[3][2]};
    }
    vec3f ai_velocity() const override {
        // Starts at zero so that the answer is defined even if get_velocity leaves v unwritten.
        vec3f v{0.0f, 0.0f, 0.0f};
        npc.get_velocity(v);
        return v;
    }
    void ai_shape_types(int32_t& first, int32_t& second) const override { npc.shape_types(first, second); }
    // No movement controller predicts yet.
    bool ai_predicted_position(const vec3f&, map_position&) const override { return false; }
    void ai_place_personal_obstacles(ground::graph& g, plat::pathkit::obstacle_set* first,
                                     plat::pathkit::obstacle_set* set_c, plat::pathkit::obstacle_set* second,
                                     const map_position& m) override {
        npc.add_avoid_costs(g, first, set_c, second, m);
    }
    bool ai_has_personal_obstacles() const override { return true; }
    bool ai_personal_obstacles_active() const override { return npc.health > 0.0f; }
    const char* ai_name() const override { return npc.name.c_str() ? npc.name.c_str() : "?"; }
    uint32_t ai_now_ms() const override { return g_engine.timer.game_ms; }
    ai_kit_slots& ai_kit() override { return kit; }
    // Cast to uobject* before it becomes void*. Whoever reads it back must cast to uobject* too,
    // because a void* forgets the type and a base class part may lie at another address than the
    // whole object.
    void* ai_user_data() override { return static_cast<uobject*>(&npc); }
};

void release_level_nav_map() {
    nav_map_manager* nav = nav_map_manager::instance();
    // Read before the graph is retired, since afterwards the question whether there was a map
    // could no longer be answered for the log.
    const bool had = nav->current_graph() != nullptr;
    // The groups are told first, while the graph still exists, so they can let go of it. Then the
    // graph is retired and destroyed, and the path kit goes last, after the graph built on it.
    ai_groups::instance().map_ends(nav->current_graph());
    nav->retire_graph();
    nav->destroy_retired_graph();
    nav->release_path_kit();
    if (had && g_log_nav) log_printf("* [ai] nav map released with its level");
}

void base_npc::leave_nav_map() {
    if (!map_link) return;
    // A graph retired meanwhile took the agents with it: only the current one is told.
    if (map_link->object.graph() != nav_map_manager::instance()->current_graph()) {
        // The lock is part of the link that is about to be deleted, so this block must close, and
        // release it, before the delete. The pointers are cleared so that the link's destruction
        // finds no agents that went with the old graph.
        lock_guard<named_lock> hold(map_link->kit.lock);
        map_link->kit.agent = nullptr;
        map_link->kit.personal[0] = map_link->kit.personal[1] = nullptr;
    }
    // Setting the pointer to null afterwards marks the NPC as off the map, which the queries below
    // test first, and lets leave_nav_map be called again without effect.
    delete map_link;
    map_link = nullptr;
}

// The per-frame part: it refreshes the personal obstacles while the link still belongs to the
// current graph. The cover search log comes before the map test, so it also runs for an NPC with
// no link.
void base_npc::follow_nav_map() {
    if (g_ai_log_covers && !cover_search_told) log_cover_search();
    if (!map_link) return;
    ground::graph* g = map_link->object.graph();
    // A link to a graph that is no longer current is left untouched: its obstacles would be placed
    // on a map that has been replaced or retired.
    if (!g || g != nav_map_manager::instance()->current_graph()) return;
    map_link->object.update_personal_obstacles();
    if (!g_log_nav || map_link->told) return;
    // Once the frame's apply step has put the kit agent in the NPCs' set.
    ai_kit_slots& k = map_link->kit;
    // Held to the end of the function, so the agent and the two obstacle sets cannot be swapped by
    // other holders of the lock between the test, the count and the log.
    lock_guard<named_lock> hold(k.lock);
    if (!k.agent || !g->set(3) || !g->set(3)->includes(k.agent)) return;
    const int32_t rings =
        (k.personal[0] ? k.personal[0]->count() : 0) + (k.personal[1] ? k.personal[1]->count() : 0);
    map_link->told = true;
    log_printf("* [ai] nav map: %s has its kit agent and %d personal obstacles", map_link->ai_name(), rings);
}

// The first NPC to need a map has it created; later ones find it current. When there is no graph
// or it has no mesh, the function leaves without touching an existing link.
void base_npc::join_nav_map() {
    nav_map_manager* m = nav_map_manager::instance();
    ground::graph* g = m->current_graph();
    if (!g) g = m->create_graph();
    if (!g || !g->mesh()) return;
    // Cover links between regions are judged by the level's covers.
    if (g_level && !g->covers()) g->set_covers(&g_level->covers);
    for (const plat::pathkit::shape* s : {agent_shape(), second_agent_shape()})
        if (ground::shape_record* r = g->record_of(s)) r->used_by_npcs = 1;
    // Comes after the covers are set, because log_cover_links reads them from the graph and would
    // return at once without them.
    if (g_log_nav) log_placement(*this, *g);
    // Any earlier link goes before the new one is stored, otherwise it would leak and its object
    // would stay behind on the map.
    leave_nav_map();
    map_link = new npc_map_link(*this);
    // The object gets the address of the brain pointer, not the brain, so a brain made or
    // exchanged later is seen without binding again.
    map_link->object.brain_slot = &brain;
    map_link->object.bind(map_link, g);
}

ai_map_object* base_npc::ai_map() const {
    return map_link ? &map_link->object : nullptr;
}

// The NPC cast comes first because NPCs keep their map object in map_link, while other objects
// carry it in the ai_map field. Null means a dead link or an object that is not on the map.
ai_map_object* base_npc::ai_map_of(const weak_ref& o) const {
    uobject* u = o.get<uobject>();
    if (!u) return nullptr;
    if (const base_npc* n = uobject_cast<base_npc>(u)) return n->ai_map();
    return u->ai_map;
}

// A dead NPC yields no brain here, unlike ai_enemy, which still hands out an enemy that has died.
base_brain_unit* base_npc::ai_brain_of(const weak_ref& o) const {
    const base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
    return n && n->is_alive() ? n->brain : nullptr;
}

const ai_npc* base_npc::ai_enemy() const {
    // Dead too: the brain thinks at once when its enemy dies.
    return brain ? uobject_cast<base_npc>(brain->enemy.get<uobject>()) : nullptr;
}

// The pointer leads into the NPC itself, to the word that owner_lock_scope locks, and is valid
// only as long as that NPC exists.
std::atomic<uint32_t>* base_npc::ai_owner_lock_of(const weak_ref& o) const {
    base_npc* n = uobject_cast<base_npc>(o.get<uobject>());
    return n ? &n->owner_thread : nullptr;
}

// Writes r only on success. With three radii, indices 0 to 2 succeed, while 3 and -1 fail. Without
// a game the index is -1, so the answer is false.
bool base_npc::ai_agent_radius(float& r) const {
    int32_t first = -1, second = -1;
    shape_types(first, second);
    const int32_t index = g_host.inner_shape_index(first);
    const std::vector<float> radii = g_host.inner_shape_radii();
    if (index < 0 || size_t(index) >= radii.size()) return false;
    r = radii[size_t(index)];
    return true;
}

void base_npc::join_brain_group() {
    // Only a configuration that puts the brain in its squad joins it.
    if (!brain || !brain->in_group) return;
    // The join comes first in the condition, so it happens whether or not logging is on. Past this
    // line it has succeeded, and the membership and its group can be read.
    if (!brain->join_group(ai_groups::instance()) || !game_ai_groups_logging()) return;
    const ai_group* g = brain->membership()->group();
    log_printf("* [ai] group: %s joins \"%s\" as member %d of %u", ai_npc_name(), g->name().c_str(),
               g->members ? g->members->index_of(&brain->membership()->member()) : -1, g->member_count());
}

namespace {

// The brains' jobs count on the entity manager's tasks, which the frame waits for.
struct entity_job_counter final : ai_job_counter {
    // Each begin must be matched by one job_end, since the frame's wait depends on the entity
    // manager's count coming back down.
    void job_begin() override { g_entity_manager->task_begin(); }
    void job_end() override { g_entity_manager->task_end(); }
};

// One counter for all brains, kept for the life of the program, so a job on a worker thread can
// hold the reference after update_brain has returned.
ai_job_counter& brain_jobs() {
    static entity_job_counter counter;
    return counter;
}

} // namespace

uint32_t base_npc::ai_level_updates() const {
    return g_level ? g_level->update_count() : 0u;
}

void base_npc::update_brain(uint32_t dt) {
    // A frame without elapsed time does nothing at all: it is not counted in frames_before_think
    // and queues no jobs.
    if (!brain || !dt) return;
    // Taken before the update so that the step from 0 to 1 can be recognised below. Read later,
    // the first heavy update could not be told from the ones after it.
    const uint32_t before = brain->heavy_updates;
    take_script_request();
    // A game loaded with the step-planned motor current walks on by steps.
    follow_step_motor();
    // Counts the frames up to and including the one with the first heavy update. If that happens
    // in the third call, the log says frame 3.
    if (before == 0) ++frames_before_think;
    brain->update(dt);
    finish_step_walk(dt);
    follow_ground_walk();
    log_movement();
    follow_memory();
    follow_wounds_for_scripts();
    // Last: the senses' job may run on a worker at once, and the frame waits for it.
    if (g_entity_manager) {
        brain->queue_sensor_update(g_engine.tasks, brain_jobs());
        brain->queue_reach_query(dt, g_engine.tasks, brain_jobs());
        brain->request_enemy_los_probe(g_engine.tasks, brain_jobs());
    }
    // The first heavy update after a load or a configuration, once.
    if (before == 0 && brain->heavy_updates == 1) {
        if (game_ai_groups_logging())
            log_printf(
                "* [ai] brain: %s thinks at level update %u, %u ms after the last, in frame %u of its game "
                "time",
                ai_npc_name(), ai_level_updates(), brain->last_heavy_elapsed, frames_before_think);
        // Reset whether or not logging is on, so that the next brain or configuration counts from
        // zero.
        frames_before_think = 0;
    }
    // The player's own brain, at its first think: the few tasks the player lets it have, its
    // animation mode and sight (danger and the player's own once its senses are whole), its states
    // those of the player's graph.
    if (before == 0 && brain->heavy_updates == 1 && brain->is_player_driven() && game_ai_groups_logging()) {
        // The cast is unchecked and relies on is_player_driven() being true only for a
        // player_brain_unit.
        const player_brain_unit* pb = static_cast<const player_brain_unit*>(brain);
        char list[256] = "none";
        size_t at = 0;
        for (uint32_t i = 0; i < brain->tasks.size() && at < sizeof list; ++i) {
            const int n =
                std::snprintf(list + at, sizeof list - at, "%s%s", i ? ", " : "", brain->tasks[i]->name());
            if (n < 0) break;
            // snprintf returns the length it wanted, not the length it wrote. With at 250 and 10
            // characters wanted, at becomes 260 and the loop ends on its bound, so the size passed
            // never wraps below zero. The text is cut but still terminated.
            at += size_t(n);
        }
        const str_shared crouch = brain->translate_anim_state(str_shared("crouch_idle_gun"));
        log_printf(
            "* [ai] brain: %s is the player's: tasks %s, animation mode %u, sight %s, senses' jobs %u, "
            "\"crouch_idle_gun\" plays \"%s\"",
            ai_npc_name(), list, unsigned(brain->anim_state), pb->sight_is_own() ? "its own" : "the sensor's",
            unsigned(brain->sensor_jobs_run.load(std::memory_order_relaxed)),
            crouch.c_str() ? crouch.c_str() : "-");
    }
}

bool base_npc::ai_map_position_test(const vec3f& at, float first, float second) const {
    (void)at, (void)first, (void)second;
    // Off the map there is no position to leave.
    if (!map_link) return true;
    // The point and both distances play no part: the answer depends only on whether the NPC
    // currently has a cell, -1 meaning none.
    return map_link->object.current_map_position().cell != -1;
}

// ---- the NPC as the cover searches see it --------------------------------------------------------------

bool base_npc::ai_cover_test(const cover_record& c, bool skip_reachability) const {
    // The group filter applies only when both its sets exist, and it comes before the route test
    // because it needs no map search. With skip_reachability an NPC without a map link passes;
    // otherwise it fails.
    const ai_map_object* o = map_link ? &map_link->object : nullptr;
    if (o && o->group_allow_set() && o->group_forbid_set() &&
        !c.group_filter(o->group_allow_set(), o->group_forbid_set()))
        return false;
    if (skip_reachability) return true;
    if (!o || !o->is_on_map()) return false;
    return map_link->object.is_region_reachable(c.conn_reg, map_link->object.map_pos(), false, false,
                                                nullptr);
}

bool base_npc::ai_direct_path(const map_position& to) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    ground::graph* g = map_link->object.graph();
    // Starts from map_pos(), whereas map_line_to and the other point queries start from
    // current_map_position().
    return g->line_free(map_link->object.map_pos(), to, nullptr, agent_shape(), nullptr);
}

void base_npc::add_avoid_costs(ground::graph& g, plat::pathkit::obstacle_set* first,
                               plat::pathkit::obstacle_set* set_c, plat::pathkit::obstacle_set* second,
                               const map_position& m) {
    // Without tuning no obstacles are placed, so the NPC adds no avoidance of its own to the map.
    const npc_tuning* t = tuning();
    if (!t) return;
    // The four rows of the table take the even numbers 6, 8, 10 and 12, from 2 * i + 6. The second
    // set uses the same numbers with the move_avoid rows and has no companion set.
    for (int i = 0; i < 4; ++i)
        g.place_personal_obstacle(first, set_c, m, t->pathfind_avoid[i][0], 2 * i + 6,
                                  t->pathfind_avoid[i][1], this);
    if (second)
        for (int i = 0; i < 4; ++i)
            g.place_personal_obstacle(second, nullptr, m, t->move_avoid[i][0], 2 * i + 6, t->move_avoid[i][1],
                                      this);
}

bool base_npc::map_line_to(const vec3f& point, map_position* reached) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    const map_position here = map_link->object.current_map_position();
    if (here.cell < 0) return false;
    map_position end;
    const ground::kit_callback cb = map_link->object.query_callback();
    const bool ok = map_link->object.graph()->line_free_to(here, end, point, nullptr, agent_shape(), &cb);
    // The end point is handed out even when the line is blocked, so the caller must go by the
    // return value. After the early returns above, reached is left as it was.
    if (reached) *reached = end;
    return ok;
}

bool base_npc::map_line_from(const map_position& from, const vec3f& point, map_position& reached) const {
    if (!map_link || !map_link->object.is_on_map() || from.cell < 0) return false;
    const ground::kit_callback cb = map_link->object.query_callback();
    return map_link->object.graph()->line_free_to(from, reached, point, nullptr, agent_shape(), &cb);
}

// The same line as map_line_from but with no callback, so the NPC's own query filter has no say in
// what blocks it.
bool base_npc::map_line_unfiltered(const map_position& from, const vec3f& point,
                                   map_position& reached) const {
    if (!map_link || !map_link->object.is_on_map() || from.cell < 0) return false;
    return map_link->object.graph()->line_free_to(from, reached, point, nullptr, agent_shape(), nullptr);
}

bool base_npc::map_position_valid(const map_position& m) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    map_link->object.current_map_position();
    const ground::graph* g = map_link->object.graph();
    const ground::kit_callback cb = map_link->object.query_callback();
    // The validity test must come first: the && keeps is_free from being asked about a position
    // that is not on this graph.
    return g->is_valid_position(m) && g->is_free(m, nullptr, agent_shape(), &cb);
}

bool base_npc::resolve_map_position(const vec3f& point, map_position& out) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    const ai_map_object& o = map_link->object;
    // Projected into a local, so out keeps its old value when the point finds no place on the map.
    // Tolerance and search range come from the map object, unlike the fixed ones in log_placement.
    map_position m;
    if (!o.graph()->position_for_point(m, point, o.height_tolerance(), o.projection_context(), agent_shape(),
                                       o.search_range_factor(), nullptr, -1.0f))
        return false;
    out = m;
    return true;
}

bool base_npc::map_to_world(const map_position& m, vec3f& out) const {
    if (!map_link || !map_link->object.is_on_map() || m.cell == -1) return false;
    const vec4f w = map_link->object.graph()->to_world(m);
    out = {w.x, w.y, w.z};
    return true;
}

bool base_npc::probe_to_point(const vec3f& point, map_position& out) {
    // The probes run through the brain's movement, so they need a brain as well as a place on the
    // map.
    if (!brain || !map_link || !map_link->object.is_on_map()) return false;
    return brain->movement.probe_to_point(point, out);
}

bool base_npc::probe_from(const map_position& from, const vec3f& point, map_position& out) {
    if (!brain || !map_link || !map_link->object.is_on_map()) return false;
    return brain->movement.trace_from(from, point, out);
}

bool base_npc::can_reach_point(const vec3f& point) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    const map_position here = map_link->object.current_map_position();
    map_position there;
    // Both ends must be on the map before a route is asked for; a point that does not project
    // counts as unreachable.
    if (here.cell < 0 || !resolve_map_position(point, there)) return false;
    return map_link->object.is_reachable(here, there, false, true, nullptr);
}

bool base_npc::can_reach_cover(const cover_record& c, bool force) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    // The brain keeps to no restrictor volumes yet: only the force switch and the route decide.
    if (force) return true;
    // The route ends in the cover's own region, as the cover searches judge it: a cover beside a
    // wall need not project for the NPC's shape.
    const map_position here = map_link->object.current_map_position();
    // A negative conn_reg means the cover belongs to no region, so no route could end there. Note
    // that force has been answered already, but only for an NPC that is on the map.
    if (here.cell < 0 || c.conn_reg < 0) return false;
    return map_link->object.is_region_reachable(c.conn_reg, here, false, false, nullptr);
}

bool base_npc::ai_reachable(const map_position& from, const map_position& to) const {
    if (!map_link || !map_link->object.is_on_map()) return false;
    return map_link->object.is_reachable(from, to, false, true, nullptr);
}

weak_ref base_npc::ai_self() const {
    weak_ref r;
    // The const is cast away because the link takes a plain pointer; the NPC is not changed
    // through it here.
    r.set_object(const_cast<base_npc*>(this));
    return r;
}

uint32_t base_npc::ai_clock_ms() const {
    return g_engine.timer.game_ms;
}

void base_npc::log_cover_search() {
    // Set before the early returns, so the search is tried once per NPC even if there is no level
    // at that moment.
    cover_search_told = true;
    if (!g_level) return;
    cover_manager& covers = g_level->covers;
    const char* who = name.c_str() ? name.c_str() : "?";
    // The search works on its own copy of the default rule.
    std::unique_ptr<cover_strategy> rule = make_cover_strategy("nearest");
    if (!rule) return;
    // Sets the same 20 m limit that the radius search below is given, with no target and a minimum
    // of 0.
    rule->set_context(this, nullptr, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 20.0f, 0);
    cover_search_filter filter;
    filter.flags = cover_search_filter::need_free;
    cover_record* found = nullptr;
    covers.find_best_in_radius(found, this, ai_npc_position(), 20.0f, rule->callback(), filter);
    if (!found) {
        log_printf("* [ai] covers: %s finds no cover within 20 m", who);
        return;
    }
    const char* cover_name = "";
    for (const cover_name_entry& e : covers.names())
        if (e.id == found->id && e.name.c_str()) cover_name = e.name.c_str();
    const cover_type* t = covers.type_of(*found);
    log_printf("* [ai] covers: %s takes cover %u \"%s\" of type \"%s\" at %.2f %.2f %.2f", who,
               unsigned(found->id), cover_name, t && t->name.c_str() ? t->name.c_str() : "",
               found->position.x, found->position.y, found->position.z);
}

// ---- the script blocks' questions of the AI map -----------------------------------------------

namespace {

// Counts no character's body: only the map's own walls and obstacles stand in the way.
bool no_agent_blocks(void*, const plat::pathkit::agent*) {
    return false;
}

} // namespace

bool base_npc::can_move_to(const vec3f& point, bool check_npc) {
    if (!map_link || !map_link->object.is_on_map()) return false;
    const map_position here = map_link->object.current_map_position();
    if (here.cell < 0) return false;
    // With check_npc the NPC's own query callback decides which characters block the line. Without
    // it, no_agent_blocks answers false for each of them. The callback is a local, passed by
    // address just for the call below.
    const ground::kit_callback cb =
        check_npc ? map_link->object.query_callback() : ground::kit_callback{nullptr, &no_agent_blocks};
    map_position end;
    return map_link->object.graph()->line_free_to(here, end, point, nullptr, agent_shape(), &cb);
}

base_npc::group_obstacle_answer base_npc::vs_group_obstacle(const str_shared& name, bool add,
                                                            bool check_objects) {
    if (!brain || health <= 0.0f) return group_obstacle_answer::skipped;
    ai_group* g = brain->membership() ? brain->membership()->group() : nullptr;
    ground::graph* map = g ? g->member_graph() : nullptr;
    // 255 stands for no such obstacle and also covers a missing group, map or name. All of these
    // answer skipped, while failed is kept for a group that refuses the change.
    const uint8_t item = map && name.c_str() ? map->obstacle_item_index(name.c_str()) : uint8_t(255);
    if (item == 255) return group_obstacle_answer::skipped;
    // Taken after the lookups and held until the return, so the change to the group is made as the
    // owner of this NPC. check_objects matters only when switching on.
    owner_lock_scope lock(owner_thread);
    const bool done = add ? g->obstacle_items_on(item, check_objects) : g->obstacle_items_off(item);
    if (game_ai_groups_logging())
        log_printf("* [ai] group: %s's obstacle \"%s\" %s: %s", g->name().c_str(), name.c_str(),
                   add ? "on" : "off", done ? "done" : "refused");
    return done ? group_obstacle_answer::done : group_obstacle_answer::failed;
}

uint16_t base_npc::vs_choose_cover(const cover_evaluator& chooser, const weak_ref& target, float min,
                                   float max, uint32_t mode) {
    // Every failure here, like a search without result, gives link_no_id, so callers have a single
    // value to test.
    if (!g_level || health <= 0.0f) return link_no_id;
    std::unique_ptr<cover_strategy> s = make_cover_strategy(chooser);
    if (!s) return link_no_id;
    // "nearest"'s own maximum distance narrows the caller's window; 0 leaves it.
    if (chooser.kind() == cover_strategy_kind::nearest && chooser.nearest.max_distance > 0.0f)
        max = std::min(max, chooser.nearest.max_distance);
    const uobject* t = target.get<uobject>();
    // The search is centred on the target when its link is alive, otherwise on the NPC itself. A
    // target that is not an NPC still gives its position, but the cast leaves the strategy without
    // a target character.
    const vec3f at = t ? vec3f{t->world.m[3][0], t->world.m[3][1], t->world.m[3][2]} : ai_npc_position();
    s->set_context(this, uobject_cast<base_npc>(const_cast<uobject*>(t)), vec4f{at.x, at.y, at.z, 1.0f}, min,
                   max, mode);
    cover_search_filter f;
    f.flags = uint8_t(cover_search_filter::need_shape | cover_search_filter::need_free |
                      cover_search_filter::npc_test);
    const cover_record* found = g_level->covers.best_cover_now(*this, s->callback(), f);
    const uint16_t id = found ? found->id : link_no_id;
    if (g_ai_log_covers) {
        const char* taken = found ? "(unnamed)" : "no cover";
        for (const cover_name_entry& e : g_level->covers.names())
            if (found && e.id == id && e.name.c_str()) taken = e.name.c_str();
        log_printf("* [ai] covers: %s's \"%s\" chooser within %g m takes %s",
                   name.c_str() ? name.c_str() : "?", chooser.name(), double(max), taken);
    }
    return id;
}

base_npc::hide_cover_answer base_npc::vs_set_hide_cover(uint16_t cover, const cover_evaluator* chooser,
                                                        const delegate& on_reached) {
    if (!brain || health <= 0.0f || !brain->enemy.is_alive()) return hide_cover_answer::skipped;
    const char* me = name.c_str() ? name.c_str() : "?";
    // Tested before the chooser runs, so an NPC that already has a hiding place neither searches
    // nor replaces it.
    if (brain->hide_cover != link_no_id) {
        if (g_ai_log_covers) log_printf("* [ai] covers: %s holds a hide cover already", me);
        return hide_cover_answer::failed;
    }
    // Far from the enemy: the window a hiding place is looked for in.
    if (cover == link_no_id && chooser) cover = vs_choose_cover(*chooser, brain->enemy, 30.0f, 50.0f, 0);
    // Also checks an id given by the caller, which may match no cover in this level. A given id
    // wins over the chooser, which is consulted only when there is none.
    if (cover == link_no_id || !g_level || !g_level->covers.record(cover)) {
        if (g_ai_log_covers) log_printf("* [ai] covers: %s finds no cover to hide in", me);
        return hide_cover_answer::failed;
    }
    // Taken only after the search is over. The cover and its handler are then set under one lock,
    // so another holder cannot see the new cover without its handler.
    owner_lock_scope lock(owner_thread);
    brain->set_hide_cover(cover, -3.4028235e38f, true);
    brain->on_hide_cover_reached(on_reached);
    if (g_ai_log_covers) {
        const char* taken = "(unnamed)";
        for (const cover_name_entry& e : g_level->covers.names())
            if (e.id == cover && e.name.c_str()) taken = e.name.c_str();
        log_printf("* [ai] covers: %s hides from its enemy in %s", me, taken);
    }
    return hide_cover_answer::taken;
}
