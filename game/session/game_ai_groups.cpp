#include "game/session/game_ai_groups.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_groups.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/tasks/human/combat_cover_evaluator.h"
#include "core/archive/archive_stream.h"
#include "core/console/cmd_base.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_services.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/spatial_object.h"
#include "game/npc/npc_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "sound/manager/sound_manager.h"

namespace {

uint8_t g_log_groups = 0;
cmd_on_off log_groups_var("ai_log_groups", &g_log_groups);

// What the cover log last told of a character: the cover its lock held (0xFFFF none).
struct told_cover {
    uint16_t npc = 0xFFFF, cover = 0xFFFF;
};
std::vector<told_cover> g_told_covers;
std::vector<weak_ref> g_cover_npcs;
uint32_t g_cover_npcs_time = 0;

const char* held_cover_name(const base_npc& n, uint16_t id) {
    const ai_map_object* map = n.ai_map();
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    if (covers)
        for (const cover_name_entry& e : covers->names())
            if (e.id == id) return e.name.c_str();
    return "?";
}

const uobject* entity_of(const weak_ref& e) {
    const ref_counted* r = e.get<ref_counted>();
    return r ? static_cast<const uobject*>(static_cast<const spatial_object*>(r)) : nullptr;
}

class level_sound_paths final : public group_path_query {
  public:
    float path_distance(uint16_t sa, uint16_t sb, const vec3f& a, const vec3f& b, float max_distance,
                        float min_distance) const override {
        if (g_sound) return g_sound->path_distance(sa, sb, a, b, max_distance, min_distance, false);
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

class game_group_world final : public ai_group_world {
  public:
    uint32_t now_ms() const override { return g_engine.timer.game_ms; }
    vec3f object_position(const weak_ref& e) const override {
        const uobject* o = entity_of(e);
        return o ? vec3f{o->world.m[3][0], o->world.m[3][1], o->world.m[3][2]} : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool object_saved(const weak_ref& e) const override {
        const uobject* o = entity_of(e);
        return o && !(o->state_flags & uobject_sflag1);
    }
    void jobs_begin() const override {
        if (g_entity_manager) g_entity_manager->task_begin();
    }
    void jobs_end() const override {
        if (g_entity_manager) g_entity_manager->task_end();
    }
    // While a group task may read its members a removal waits for the registry's next frame step.
    bool removal_immediate() const override { return ai_groups::instance().tasks_in_flight() == 0; }
    void share_ranges(float& d20, float& d21, float& d22) const override {
        ai_group_world::share_ranges(d20, d21, d22);
        if (!g_game) return;
        const game_tables& t = g_game->tables;
        if (t.sound_type_at(20)) d20 = t.sound_type_range(20);
        if (t.sound_type_at(21)) d21 = t.sound_type_range(21);
        if (t.sound_type_at(22)) d22 = t.sound_type_range(22);
    }
    const group_path_query* paths() const override { return &paths_; }
    void cover_group_applied(const ai_group& g, const str_shared& name, uint8_t id) const override {
        if (g_log_groups)
            log_printf("* [ai] group: %s's cover group \"%s\" allowed %s, forbidden %s", g.name().c_str(),
                       name.c_str(), ai_group::bit(g.allow_group_set, id) ? "yes" : "no",
                       ai_group::bit(g.forbid_group_set, id) ? "yes" : "no");
    }

  private:
    level_sound_paths paths_;
};

game_group_world g_world;

const char* member_name(const ai_group_member& m) {
    const uobject* o = entity_of(m.member_entity());
    return o && o->name.c_str() ? o->name.c_str() : "?";
}

// Each group with its members and, for each member, whether its map queries reach every other
// group's members under its group's closed items.
void log_groups(const char*) {
    ai_groups& reg = ai_groups::instance();
    log_printf("* [ai] groups: %u groups after %u registry updates", reg.size(), reg.updates());
    for (uint32_t i = 0; i < reg.size(); ++i) {
        ai_group& g = *reg.at(i);
        log_printf("* [ai] group \"%s\": %u members, closed items %08x", g.name().c_str(), g.member_count(),
                   g.obstacle_items_set[0]);
        for (uint32_t k = 0; k < g.member_count(); ++k) {
            ai_group_member& m = *(*g.members)[k].npc;
            ai_map_object* mo = m.member_map();
            for (uint32_t j = 0; j < reg.size(); ++j) {
                ai_group& other = *reg.at(j);
                if (&other == &g) continue;
                for (uint32_t n = 0; n < other.member_count(); ++n) {
                    ai_map_object* to = (*other.members)[n].npc->member_map();
                    if (!mo || !to || !mo->is_on_map() || !to->is_on_map()) continue;
                    const bool linked = mo->regions_linked(mo->region(), to->region(), false, true, nullptr);
                    log_printf("* [ai] group \"%s\": %s -> %s %s", g.name().c_str(), member_name(m),
                               member_name(*(*other.members)[n].npc), linked ? "linked" : "unlinked");
                }
            }
        }
    }
}
cmd_func log_groups_cmd("ai_groups_list", &log_groups);

// "ai_group_obstacle <group> <item> <0|1>": switches the level's obstacle item for the group alone,
// at the next frame step where the group stands on the AI map (a start-up configuration may ask
// before the level exists), then lists the groups.
struct obstacle_request {
    char group[64] = {};
    char item[64] = {};
    int on = 0;
    bool pending = false;
} g_request;

void group_obstacle(const char* args) {
    obstacle_request r;
    if (!args || std::sscanf(args, "%63s %63s %d", r.group, r.item, &r.on) != 3) {
        log_printf("usage: ai_group_obstacle <group> <item> <0|1>");
        return;
    }
    r.pending = true;
    g_request = r;
}
cmd_func group_obstacle_cmd("ai_group_obstacle", &group_obstacle, cmd_enabled);

void apply_request() {
    if (!g_request.pending) return;
    ref_ptr<ai_group> g = ai_groups::instance().find(str_shared(g_request.group));
    if (!g || !g->member_graph()) return;
    g_request.pending = false;
    const uint32_t id = g->member_graph()->obstacle_item_index(g_request.item);
    const bool on = g_request.on != 0;
    const bool done =
        id < 255 && (on ? g->obstacle_items_on(uint8_t(id), true) : g->obstacle_items_off(uint8_t(id)));
    log_printf("* [ai] group \"%s\" switches \"%s\" %s: %s", g_request.group, g_request.item,
               on ? "on" : "off", done ? "done" : "refused");
    log_groups("");
}

// "ai_noise <x> <y> <z> <sound type> [<entity>]": a sound of that type at the point, posted to the
// level's sound events once the squads stand (a start-up configuration may ask before the level
// exists). With an entity the sound follows it, as an entity's own sounds do: it is heard where the
// entity is, and a name no entity has stands for an emitter gone while its sound plays. Up to four
// wait, each 100 level updates after the one before, so the brains think in between.
struct noise_request {
    vec3f at{0.0f, 0.0f, 0.0f};
    uint32_t kind = 0;
    char follow[64] = {};
};
constexpr uint32_t noise_requests_max = 4;
noise_request g_noise[noise_requests_max];
uint32_t g_noise_count = 0, g_noise_next_update = 10;
const void* g_noise_level = nullptr; // whose updates the next one counts

void noise(const char* args) {
    noise_request r;
    const int n =
        args ? std::sscanf(args, "%f %f %f %u %63s", &r.at.x, &r.at.y, &r.at.z, &r.kind, r.follow) : 0;
    if (n < 4) {
        log_printf("usage: ai_noise <x> <y> <z> <sound type> [<entity>]");
        return;
    }
    if (g_noise_count >= noise_requests_max) {
        log_printf("! ai_noise: %u noises wait already", noise_requests_max);
        return;
    }
    g_noise[g_noise_count++] = r;
}
cmd_func noise_cmd("ai_noise", &noise, cmd_enabled);

void apply_noise() {
    if (g_level != g_noise_level) {
        g_noise_level = g_level;
        g_noise_next_update = 10;
    }
    // The brains think from the level's fifth update on.
    if (!g_noise_count || !g_level || g_level->update_count() < g_noise_next_update ||
        ai_groups::instance().size() == 0)
        return;
    const noise_request r = g_noise[0];
    for (uint32_t i = 1; i < g_noise_count; ++i)
        g_noise[i - 1] = g_noise[i];
    --g_noise_count;
    g_noise_next_update = g_level->update_count() + 100;
    uobject* followed = nullptr;
    if (r.follow[0] && g_entity_manager)
        followed = g_entity_manager->find_by_name(str_shared(r.follow)).get<uobject>();
    sound_event e;
    // Hearings tell what a sound was by its source record.
    ref_ptr<sound_anchor> a =
        ref_ptr<sound_anchor>::adopt(sound_anchor::create(followed, r.at, nullptr, r.kind, 1000, "ai_noise"));
    if (!a) return;
    e.source = ref_ptr<ref_counted>(a.get());
    e.kind = uint16_t(r.kind);
    e.a = e.b = r.at;
    e.follows = r.follow[0] ? 1 : 0;
    e.level = 1.0f;
    e.start_time = int32_t(g_engine.timer.game_ms);
    e.end_time = e.start_time + 1000;
    g_level->sound_events.add(e);
    const str_shared& name = g_game ? g_game->tables.sound_type_name(r.kind) : str_shared();
    if (r.follow[0])
        log_printf("* [ai] noise \"%s\" at %.1f %.1f %.1f, following %s%s", name.c_str() ? name.c_str() : "?",
                   r.at.x, r.at.y, r.at.z, r.follow, followed ? "" : " (gone)");
    else
        log_printf("* [ai] noise \"%s\" at %.1f %.1f %.1f", name.c_str() ? name.c_str() : "?", r.at.x, r.at.y,
                   r.at.z);
}

// "ai_light_at <x> <y> <z>": the light level at the point as sight and scripts read it, logged once
// the level stands (a start-up configuration may ask before it exists). Up to four points wait;
// a fifth is refused rather than dropping one asked for earlier.
struct light_request {
    vec3f at{0.0f, 0.0f, 0.0f};
};
constexpr uint32_t light_requests_max = 4;
light_request g_light[light_requests_max];
uint32_t g_light_count = 0;

void light_at(const char* args) {
    light_request r;
    if (!args || std::sscanf(args, "%f %f %f", &r.at.x, &r.at.y, &r.at.z) != 3) {
        log_printf("usage: ai_light_at <x> <y> <z>");
        return;
    }
    if (g_light_count >= light_requests_max) {
        log_printf("! ai_light_at: %u points wait already", light_requests_max);
        return;
    }
    g_light[g_light_count++] = r;
}
cmd_func light_at_cmd("ai_light_at", &light_at, cmd_enabled);

void apply_light() {
    // The environment's values reach the level's light from its first frames on.
    if (!g_light_count || !g_level || g_level->update_count() < 10) return;
    for (uint32_t i = 0; i < g_light_count; ++i) {
        int32_t seed = 1;
        const vec3f& at = g_light[i].at;
        const float level = g_level->lighting.level_at(at, 0.0f, 0xFFFF, nullptr, seed);
        log_printf("* [ai] light at %.2f %.2f %.2f: %.3f", at.x, at.y, at.z, level);
    }
    g_light_count = 0;
}

// The registry's state as a plain archive written now, for comparing a save with its load.
uint32_t registry_digest() {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), 0);
        if (!w) return 0;
        ai_groups::instance().save(*w, 0);
        w->finish();
    }
    return crc32(out->bytes(), out->content_length());
}

} // namespace

bool ai_groups_record::io_active(archive_stream& ar, uint16_t version) {
    ai_groups& reg = ai_groups::instance();
    if (ar.is_writer()) {
        reg.save(ar, g_engine.network ? 1 : 0);
        if (g_log_groups) log_printf("* [ai] groups saved: %u, state %08x", reg.size(), registry_digest());
        return true;
    }
    const bool ok = reg.load(ar, version);
    if (g_log_groups)
        log_printf("* [ai] groups loaded: %u, %s, state %08x", reg.size(), ok ? "whole" : "damaged",
                   registry_digest());
    return ok;
}

bool game_ai_groups_logging() {
    return g_log_groups != 0;
}

namespace {

// The human NPCs' combat cover scores read the game's behaviour types.
struct behaviour_scoring final : combat_scoring_source {
    bool scoring_of(uint32_t index, combat_cover_scoring& s) const override {
        const behaviour_type* b = g_game ? g_game->tables.behaviour_at(index) : nullptr;
        if (!b) return false;
        float* const out[behaviour_type::value_count] = {
            &s.in_cover,    &s.in_cover_dist, &s.friend_close, &s.member_dist, &s.eff_near,
            &s.eff_far,     &s.eff_per_m,     &s.closed,       &s.closed_eff,  &s.no_line,
            &s.no_line_eff, &s.dir,           &s.dir_cos,      &s.enemy_per_m, &s.not_ahead,
            &s.move_near,   &s.move_far,      &s.move_per_m,   &s.walk_dot,    &s.walk,
            &s.eff_min,     &s.eff_max,       &s.move_min,     &s.move_max,    &s.max_schema};
        for (uint32_t i = 0; i < behaviour_type::value_count; ++i)
            *out[i] = b->values[i];
        return true;
    }
};
const behaviour_scoring g_behaviour_scoring;

} // namespace

void game_ai_groups_install(bool on) {
    ai_groups::instance().set_world(on ? &g_world : nullptr);
    set_combat_scoring_source(on ? &g_behaviour_scoring : nullptr);
}

void game_ai_groups_frame() {
    ai_groups& reg = ai_groups::instance();
    const uint32_t before = reg.updates();
    reg.update(&g_engine.tasks);
    apply_request();
    apply_noise();
    apply_light();
    // Every 20th, beside the level's own update count: the two counts move together.
    if (g_log_groups && (before == 0 || (before + 1) % 20 == 0))
        log_printf("* [ai] groups: registry update %u at level update %u, %u groups", before + 1,
                   g_level ? g_level->update_count() : 0u, reg.size());
}

void game_log_held_covers() {
    // The level's cover log switch ("ai_log_covers") tells the holds too.
    if (!g_ai_log_covers || !g_entity_manager) {
        g_told_covers.clear();
        g_cover_npcs.clear();
        return;
    }
    // The characters are gathered once a second: the entity table's walk holds its lock, which
    // the workers' lookups wait for.
    const uint32_t now = g_engine.timer.game_ms;
    if (g_cover_npcs.empty() || now - g_cover_npcs_time >= 1000u) {
        g_cover_npcs_time = now;
        g_cover_npcs.clear();
        u_vector32<ref_ptr<uobject>> all;
        g_entity_manager->numbered_entities(all);
        for (const ref_ptr<uobject>& o : all)
            if (uobject_cast<base_npc>(o.get())) {
                weak_ref r;
                r.set_object(o.get());
                g_cover_npcs.push_back(r);
            }
    }
    // Who holds each cover this frame, for the clash test.
    struct holder {
        uint16_t cover;
        const base_npc* npc;
    };
    std::vector<holder> holders;
    for (const weak_ref& r : g_cover_npcs) {
        const base_npc* n = uobject_cast<base_npc>(r.get<uobject>());
        ai_brain_unit* b = n && n->brain ? n->brain->as_ai_brain() : nullptr;
        if (!b) continue;
        const cover_record* c = b->held_cover.holds() ? b->held_cover.cover() : nullptr;
        const uint16_t now_held = c ? c->id : uint16_t(0xFFFF);
        const uint16_t id = n->id;
        told_cover* t = nullptr;
        for (told_cover& k : g_told_covers)
            if (k.npc == id) t = &k;
        if (!t) {
            g_told_covers.push_back(told_cover{id, 0xFFFF});
            t = &g_told_covers.back();
        }
        if (t->cover != now_held) {
            if (t->cover != 0xFFFF)
                log_printf("* [ai] cover: %s lets go %s", n->ai_npc_name(), held_cover_name(*n, t->cover));
            if (c) log_printf("* [ai] cover: %s holds %s", n->ai_npc_name(), held_cover_name(*n, now_held));
            t->cover = now_held;
        }
        if (!c) continue;
        for (const holder& h : holders)
            if (h.cover == now_held)
                log_printf("!G cover %s held by both %s and %s", held_cover_name(*n, now_held),
                           h.npc->ai_npc_name(), n->ai_npc_name());
        holders.push_back(holder{now_held, n});
    }
}
