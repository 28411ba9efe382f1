// What an NPC's brain remembers, on the game's side: the ears the level's sounds reach it through
// (each heard sound becomes a sound of the brain's hearing, its kind and position timeout from the
// game's sound types), the answers its memory asks of the entities it remembers, and the
// "ai_log_groups" lines of what it heard and which danger it chose, and the "ai_log_enemy" lines
// of the enemies its brain locks and loses. "ai_memory <npc> <object>" prints what the NPC's
// memory holds of the object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/brain/ai_brain_unit.h"
#include "ai/brain/condition_set.h"
#include "ai/brain/memory_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/look/ai_look_manager.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/interest_params.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/events/level_sound_events.h"
#include "game/level/igame_level.h"
#include "game/level/spatial_object.h"
#include "game/npc/npc_classes.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/game_ai_groups.h"
#include "game/weapons/weapon_classes.h"
#include "game/entity/entity_services.h"
#include "sound/manager/sound_placement.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

uint8_t g_log_enemy = 0;
cmd_on_off log_enemy_var("ai_log_enemy", &g_log_enemy);
uint8_t g_log_mental = 0;
cmd_on_off log_mental_var("ai_log_mental", &g_log_mental);
uint8_t g_log_look = 0;
cmd_on_off log_look_var("ai_log_look", &g_log_look);

// The console's ask, taken by the named NPC's next update on the game thread.
struct memory_request {
    char npc[64] = {};
    char object[64] = {};
    bool pending = false;
};
spin_lock g_memory_lock;
memory_request g_memory_request;

void memory_cmd(const char* args) {
    memory_request r;
    if (!args || std::sscanf(args, "%63s %63s", r.npc, r.object) < 2) {
        log_printf("usage: ai_memory <npc> <object>");
        return;
    }
    r.pending = true;
    lock_guard<spin_lock> hold(g_memory_lock);
    g_memory_request = r;
}
cmd_func memory_command("ai_memory", &memory_cmd, cmd_enabled);

uobject* entity_of(const weak_ref& o) {
    ref_counted* r = o.get<ref_counted>();
    return r ? static_cast<uobject*>(static_cast<spatial_object*>(r)) : nullptr;
}

// The entities as the memories of every NPC see them.
class game_memory_world final : public memory_world {
  public:
    bool object_alive(const weak_ref& o) const override {
        uobject* e = entity_of(o);
        const centity* c = e ? uobject_cast<centity>(e) : nullptr;
        return e && (!c || c->health > 0.0f);
    }
    vec3f object_position(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        return e ? vec3f{e->world.m[3][0], e->world.m[3][1], e->world.m[3][2]} : vec3f{0.0f, 0.0f, 0.0f};
    }
    // Friend types decide: entities of different ones fight, the fifth fights everyone.
    bool is_enemy(const ai_npc& npc, const weak_ref& o) const override {
        uobject* self = entity_of(npc.ai_self());
        uobject* other = entity_of(o);
        const centity* c = self ? uobject_cast<centity>(self) : nullptr;
        return c && other && c->is_enemy(other);
    }
    bool is_friend(const ai_npc& npc, const weak_ref& o) const override {
        uobject* self = entity_of(npc.ai_self());
        uobject* other = entity_of(o);
        const centity* c = self ? uobject_cast<centity>(self) : nullptr;
        return c && other && other != self && c->is_friend(other);
    }
    const base_brain_unit* brain_of(const weak_ref& o) const override {
        uobject* e = entity_of(o);
        const base_npc* n = e ? uobject_cast<base_npc>(e) : nullptr;
        return n ? n->brain : nullptr;
    }
    bool is_npc(const weak_ref& o) const override {
        uobject* e = entity_of(o);
        return e && uobject_cast<base_npc>(e);
    }
    vec3f view_direction(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        return e ? vec3f{e->world.m[2][0], e->world.m[2][1], e->world.m[2][2]} : vec3f{0.0f, 0.0f, 0.0f};
    }
    weak_ref level_player() const override {
        weak_ref r;
        if (uobject* p = g_level ? g_level->player_entity() : nullptr)
            r.set_object(static_cast<spatial_object*>(p));
        return r;
    }
    weak_ref melee_lock_holder(const weak_ref& o) const override {
        uobject* e = entity_of(o);
        const base_npc* n = e ? uobject_cast<base_npc>(e) : nullptr;
        return n && n->brain ? n->brain->owner_as_enemy : weak_ref();
    }
    const char* object_name(const weak_ref& o) const override {
        const uobject* e = entity_of(o);
        return e && e->name.c_str() ? e->name.c_str() : "";
    }
};

const game_memory_world g_memory_world;

// A position timeout from the sound type's "feel2real": 0 the felt place stays, 1 the real one is
// known at once, anything else moves from felt to real over a second.
uint32_t position_timeout_of(uint32_t feel2real) {
    return feel2real == 0 ? 0u : feel2real == 1 ? 0xFFFFFFFFu : 1000u;
}

} // namespace

bool base_npc::log_mental_on() {
    return g_log_mental != 0;
}

struct npc_ears final : sound_hearer {
    explicit npc_ears(base_npc& n) : npc(n) {}
    base_npc& npc;

    bool can_hear() const override { return npc.brain && npc.health > 0.0f; }
    void hear(const sound_event& e, float loudness, float distance) override {
        (void)distance;
        ai_brain_unit* b = npc.brain;
        if (!b || !b->memory.all_components_set()) return;
        const auto* placement = static_cast<const sound_placement*>(e.source.get());
        const sound_anchor* anchor = placement && placement->placement_kind() == sound_anchor::kind
                                         ? static_cast<const sound_anchor*>(placement)
                                         : nullptr;
        vec3f at = e.a;
        weak_ref source;
        if (anchor && !npc.hears_from(*anchor, e.follows != 0, at, source)) {
            // A followed sound outlives its emitter: what is left of it is nobody's to chase.
            if (e.follows && !anchor->entity.get<uobject>() && game_ai_groups_logging() &&
                npc.unheard_logged < 3) {
                ++npc.unheard_logged;
                const str_shared& kind = g_game ? g_game->tables.sound_type_name(e.kind) : str_shared();
                log_printf("* [ai] memory: %s does not hear \"%s\": its source is gone", npc.ai_npc_name(),
                           kind.c_str() ? kind.c_str() : "?");
            }
            return;
        }
        const uint32_t now = npc.ai_clock_ms();
        const uint8_t type = g_game ? g_game->tables.sound_type_kind(e.kind) : 0;
        const uint32_t timeout =
            position_timeout_of(g_game ? g_game->tables.sound_type_feel2real(e.kind) : 0);
        const uint32_t until = e.end_time > int32_t(now) ? uint32_t(e.end_time) : now;
        const float power = loudness * (e.level > 0.0f ? e.level : 1.0f);
        // The game's sound sources are placements: their caller's tag says what the memory heard.
        const char* tag = placement && placement->caller_tag() ? placement->caller_tag() : "";
        const uint32_t heard = b->on_sound(source, nullptr, at, timeout, until, type, power, str_shared(tag));
        npc.hurry_brain("on_sound");
        if (heard && npc.hearing_watched && npc.heard_reports.size() < base_npc::heard_reports_max)
            npc.heard_reports.push_back(base_npc::heard_report{source, power});
        // A burst from one shooter (or one walker's steps) drifts a little between sounds: within a
        // metre it is the same news. The cap leaves room for a fight's sounds before a run's own.
        const vec3f moved = at - npc.last_logged_sound_at;
        const bool repeated = e.kind == npc.last_logged_sound && dot(moved, moved) < 1.0f;
        if (heard && game_ai_groups_logging() && npc.sounds_logged < 16 && !repeated) {
            ++npc.sounds_logged;
            npc.last_logged_sound = e.kind;
            npc.last_logged_sound_at = at;
            const str_shared& kind = g_game ? g_game->tables.sound_type_name(e.kind) : str_shared();
            log_printf("* [ai] memory: %s hears \"%s\" at %.1f %.1f %.1f, power %.2f", npc.ai_npc_name(),
                       kind.c_str() ? kind.c_str() : "?", at.x, at.y, at.z, power);
        }
    }
};

bool base_npc::hears_from(const sound_anchor& a, bool follows, vec3f& at, weak_ref& source) const {
    source.reset();
    // A sound started before the last load belongs to the world that was left.
    if (a.load_parity() != (g_engine.load_parity & 1u)) return false;
    // The creature behind the sound is the emitter, else the first creature it hangs from: the
    // sound is its own when that creature is this NPC.
    // The hearing job runs while the world stands still: plain links, no counted hold.
    uobject* emitter = a.entity.get<uobject>();
    uobject* creature = nullptr;
    for (uobject* o = emitter; o; o = o->parent.get<uobject>()) {
        if (o == this) return false;
        if (uobject_cast<centity>(o)) {
            creature = o;
            break;
        }
    }
    // A followed sound without its emitter would reach the brain sourceless, which it takes for
    // the player's.
    if (follows && !emitter) return false;
    // A sound of nobody's (a door, a fall) is its object's; the brain takes one without a live
    // source as the player's.
    uobject* s = creature ? creature : emitter;
    if (s) source.set_object(static_cast<spatial_object*>(s));
    if (follows && s) at = {s->world.m[3][0], s->world.m[3][1], s->world.m[3][2]};
    return true;
}

float base_npc::ai_camera_distance_sq() const {
    const vec3f c = g_engine.view.position;
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    const float x = c.x - at.x, y = c.y - at.y, z = c.z - at.z;
    return x * x + y * y + z * z;
}

void base_npc::ai_look_target_changed(const weak_ref& o) {
    if (!g_log_look) return;
    uobject* e = entity_of(o);
    if (!e) {
        log_printf("* [ai] look: %s looks at nothing", ai_npc_name());
    } else if (e == this) {
        log_printf("* [ai] look: %s looks ahead", ai_npc_name());
    } else {
        const vec3f at{e->world.m[3][0], e->world.m[3][1], e->world.m[3][2]};
        log_printf("* [ai] look: %s looks at %s at %.1f %.1f %.1f", ai_npc_name(),
                   g_memory_world.object_name(o), at.x, at.y, at.z);
    }
}

// A point at one of the places on its own body is told as such.
void base_npc::ai_look_point_taken(const vec3f& p) {
    if (!g_log_look) return;
    vec3f me[5];
    const uint32_t n = ai_look_me_points(me);
    for (uint32_t k = 0; k < n; ++k) {
        const float x = me[k].x - p.x, y = me[k].y - p.y, z = me[k].z - p.z;
        if (x * x + y * y + z * z < 0.25f * 0.25f) {
            log_printf("* [ai] look: %s glances at its own body at %.1f %.1f %.1f", ai_npc_name(), p.x, p.y,
                       p.z);
            return;
        }
    }
    log_printf("* [ai] look: %s looks at %.1f %.1f %.1f", ai_npc_name(), p.x, p.y, p.z);
}

namespace {

// A loud object (by its class's own rule: the player's differs) that no creature holds: its root is
// itself or no character.
interest_params* interest_of(uobject* e) {
    if (!e || !e->is_loud()) return nullptr;
    auto* i = static_cast<interest_params*>(e->get_interest_record());
    if (!i) return nullptr;
    uobject* root = e->root_parent();
    if (root && root != e && uobject_cast<base_npc>(root)) return nullptr;
    return i;
}

struct interest_gather {
    u_vector<weak_ref>* out;
    static bool take(void* user, spatial_proxy* p) {
        auto* g = static_cast<interest_gather*>(user);
        uobject* e = static_cast<uobject*>(static_cast<spatial_object*>(p));
        if (interest_of(e)) {
            weak_ref r;
            r.set_object(static_cast<spatial_object*>(e));
            g->out->push_back(r);
        }
        return false;
    }
};

} // namespace

void base_npc::ai_collect_interest(const vec3f& centre, float half_extent, u_vector<weak_ref>& out) const {
    if (!g_spatial_db) return;
    interest_gather g{&out};
    g_spatial_db->box_query(spatial_callback{&g, &interest_gather::take}, 0, spatial_loudness, centre,
                            vec3f{half_extent, half_extent, half_extent});
}

bool base_npc::ai_interest_of(const weak_ref& o, look_interest_info& out) const {
    uobject* e = entity_of(o);
    const interest_params* i = interest_of(e);
    if (!i) return false;
    out.last_look_time = i->last_look_time;
    // The record's u16 value is the glance distance, its u8 value the head speed.
    out.distance = i->speed_value();
    out.speed = i->distance_value();
    out.importance_ms = float(i->importance);
    out.duration = i->duration;
    out.interest_type = i->interest_type;
    out.point = e->get_center();
    return true;
}

uint32_t base_npc::ai_look_me_points(vec3f (&out)[5]) const {
    const skeleton_instance* k = get_kinematics();
    if (!k) return 0;
    uint32_t n = 0;
    for (uint16_t id : look_me_locators) {
        matrix local;
        if (id == 0xFFFF || !k->locator_xform(id, local)) continue;
        const matrix w = matrix_mul(local, world);
        out[n++] = vec3f{w.m[3][0], w.m[3][1], w.m[3][2]};
    }
    return n;
}

void base_npc::ai_interest_looked_at(const weak_ref& o, uint32_t now) const {
    uobject* e = entity_of(o);
    auto* i = e ? static_cast<interest_params*>(e->get_interest_record()) : nullptr;
    if (!i) return;
    // The time is the object's, whoever looked: the glance rules keep everyone off it for a while.
    // Characters are looked at for what they do, not for their interest: only things are told.
    if (g_log_look && !uobject_cast<centity>(e)) {
        if (i->last_look_time)
            log_printf("* [ai] look: %s turns to %s, %u ms after anyone last looked at it", ai_npc_name(),
                       g_memory_world.object_name(o), now - i->last_look_time);
        else
            log_printf("* [ai] look: %s turns to %s, the first to look at it", ai_npc_name(),
                       g_memory_world.object_name(o));
    }
    i->last_look_time = now;
}

bool base_npc::mental_state(uint8_t& state) const {
    if (!brain) return false;
    state = brain->mental_state;
    return true;
}

void base_npc::ai_tell_level_mental(uint8_t state, bool quiet) {
    if (g_level) g_level->mental_state_set(ai_self(), state, quiet);
}

void base_npc::ai_leave_level_mental() {
    if (g_level) g_level->mental_state_remove(ai_self());
}

// The brain's adopted state: told to the scripts' triggers on this NPC and, with "ai_log_mental",
// logged with what the senses chose it by.
void base_npc::follow_mental_state() {
    const uint8_t now_state = brain->mental_state;
    if (now_state == mental_state_told) return;
    const uint8_t was = mental_state_told;
    mental_state_told = now_state;
    if (g_log_mental) {
        const mental_state_selector* d = brain->memory.dangers();
        const place_item* i = d->selected_item();
        if (i) {
            const vec3f at = i->record.position(ai_clock_ms());
            log_printf("* [ai] mental: %s %s -> %s, target %s at %.1f %.1f %.1f", ai_npc_name(),
                       mental_state_selector::state_name(was), mental_state_selector::state_name(now_state),
                       i->record.obj.is_alive() ? g_memory_world.object_name(i->record.obj) : "(a place)",
                       at.x, at.y, at.z);
        } else {
            log_printf("* [ai] mental: %s %s -> %s", ai_npc_name(), mental_state_selector::state_name(was),
                       mental_state_selector::state_name(now_state));
        }
    }
    if (g_level) {
        weak_ref self;
        self.set_object(static_cast<spatial_object*>(this));
        g_level->script_events.report_entity_event(self, entity_event_kind::npc_mental_state, self, false);
    }
}

int32_t base_npc::script_in_cover() const {
    if (!brain) return -1;
    const cover_record* c = brain->cover_held ? brain->held_cover_record() : nullptr;
    if (!c) return 0;
    const float reach = std::max(c->radius_m(), 1.0f);
    const vec3f at{world.m[3][0], world.m[3][1], world.m[3][2]};
    const vec3f d = at - c->position;
    return dot(d, d) <= reach * reach ? 1 : 0;
}

void base_npc::follow_wounds_for_scripts() {
    if (!g_level || !brain || brain->kind() != brain_kind::human) return;
    const bool wounded = static_cast<const human_brain_unit*>(brain)->wounded != 0;
    if (wounded == wounded_told) return;
    wounded_told = wounded;
    weak_ref self;
    self.set_object(static_cast<spatial_object*>(this));
    g_level->script_events.report_entity_event(self, entity_event_kind::npc_wounded, self, !wounded);
}

void base_npc::follow_senses_for_scripts() {
    if (!g_level || !brain) return;
    level_script_events& events = g_level->script_events;
    weak_ref self;
    self.set_object(static_cast<spatial_object*>(this));
    if (brain->enemy_changes != enemy_changes_told) {
        enemy_changes_told = brain->enemy_changes;
        if (brain->enemy.is_alive())
            events.report_entity_event(self, entity_event_kind::npc_enemy, brain->enemy, false);
        else
            events.report_entity_event(self, entity_event_kind::npc_enemy, brain->prv_enemy, true);
    }
    if (brain->enemy.is_alive() &&
        events.has_entity_event_listener(self, entity_event_kind::npc_enemy_close)) {
        const vec3f d =
            g_memory_world.object_position(brain->enemy) - vec3f{world.m[3][0], world.m[3][1], world.m[3][2]};
        events.report_perception(self, entity_event_kind::npc_enemy_close, brain->enemy, length(d));
    }
    // The danger level's steps: a threat felt from none, none left, and an uber one from below it.
    if (const mental_state_selector* d = brain->memory.dangers()) {
        const uint8_t was = threat_level_told, now = d->mental_state;
        if (now != was) {
            threat_level_told = now;
            const place_item* i = d->selected_item();
            if (i && i->record.obj.is_alive()) threat_told = i->record.obj;
            if (was == 0)
                events.report_entity_event(self, entity_event_kind::npc_threat, threat_told, false);
            else if (now == 0)
                events.report_entity_event(self, entity_event_kind::npc_threat, threat_told, true);
            if (was < mental_state_selector::state_uber_alert &&
                now >= mental_state_selector::state_uber_alert)
                events.report_entity_event(self, entity_event_kind::npc_threat_uber, threat_told, false);
        }
    }
    const int32_t in_cover = script_in_cover();
    if (in_cover >= 0 && in_cover != in_cover_told) {
        in_cover_told = in_cover;
        events.report_entity_event(self, entity_event_kind::npc_in_cover, self, in_cover == 0);
    }
    if (events.has_entity_event_listener(self, entity_event_kind::ammo_spend)) {
        const human* h = uobject_cast<human>(static_cast<uobject*>(this));
        const weapon* w = h ? h->active_weapon() : nullptr;
        const auto* m = w ? uobject_cast<weapon_magazined_base>(const_cast<weapon*>(w)) : nullptr;
        if (m)
            events.report_perception(self, entity_event_kind::ammo_spend, self, float(m->get_loaded(false)));
    }
    vision_sensor* eyes = brain->memory.vision();
    if (eyes && events.has_entity_event_listener(self, entity_event_kind::vision)) {
        u_vector<vision_point> seen;
        eyes->in_view(seen);
        const float full = eyes->parameters.full();
        for (const vision_point& p : seen) {
            float v = 0.0f;
            if (!p.object.is_alive() || !eyes->visibility_value(p.object, v) || full <= 0.0f) continue;
            events.report_perception(self, entity_event_kind::vision, p.object, v / full * 100.0f);
        }
    }
    // Sounds heard before a trigger listened are not kept; one that stops listening drops the rest.
    if (!heard_reports.empty()) {
        u_vector<heard_report> told;
        told.swap(heard_reports);
        for (const heard_report& h : told)
            events.report_perception(self, entity_event_kind::hearing, h.source, h.power);
    }
    hearing_watched = events.has_entity_event_listener(self, entity_event_kind::hearing);
}

sound_hearer* base_npc::hearing_interface() {
    if (!ears) ears = game_new<npc_ears>(alignof(npc_ears), *this);
    return ears;
}

void base_npc::release_ears() {
    game_delete(ears);
    ears = nullptr;
}

const memory_world* base_npc::ai_memory_world() const {
    return &g_memory_world;
}

void base_npc::follow_memory() {
    if (!brain || !brain->memory.all_components_set()) return;
    // The level's hearing gathers the entities that carry this flag.
    if (!(spatial_flags() & spatial_spawned)) set_spatial_flags(spatial_spawned, 0);
    if (g_log_enemy && !sensor_jobs_logged && brain->sensor_jobs_run.load(std::memory_order_relaxed) != 0) {
        sensor_jobs_logged = true;
        log_printf("* [ai] enemy: %s's senses run as jobs of the task pool", ai_npc_name());
    }
    if (g_log_enemy && brain->enemy_changes != enemy_changes_seen) {
        enemy_changes_seen = brain->enemy_changes;
        if (brain->enemy.is_alive()) {
            const vec3f at = brain->enemy_position();
            log_printf("* [ai] enemy: %s locks %s at %.1f %.1f %.1f", ai_npc_name(),
                       g_memory_world.object_name(brain->enemy), at.x, at.y, at.z);
        } else {
            log_printf("* [ai] enemy: %s loses %s", ai_npc_name(),
                       g_memory_world.object_name(brain->prv_enemy));
        }
    }
    // Out of sight the enemy is placed where the brain believes it is, not where it stands.
    if (g_log_enemy && brain->enemy.is_alive()) {
        const bool seen = condition_set::test(brain->preconds, ai_precond_ids::precond_see_enemy);
        const vec3f at = brain->enemy_position(), real = g_memory_world.object_position(brain->enemy);
        // Said as sight comes and goes, and once more in a spell out of sight when the enemy has
        // gone a metre from where it is believed (sight is lost a moment after it was last seen).
        const float dx = at.x - real.x, dy = at.y - real.y, dz = at.z - real.z;
        const bool moved = !seen && !enemy_moved_logged && dx * dx + dy * dy + dz * dz > 1.0f;
        if (seen != enemy_seen_logged || moved) {
            if (seen != enemy_seen_logged) enemy_moved_logged = false;
            if (moved) enemy_moved_logged = true;
            enemy_seen_logged = seen;
            log_printf("* [ai] enemy: %s %s %s at %.1f %.1f %.1f, standing at %.1f %.1f %.1f", ai_npc_name(),
                       seen ? "sees" : "believes", g_memory_world.object_name(brain->enemy), at.x, at.y, at.z,
                       real.x, real.y, real.z);
        }
    } else {
        enemy_seen_logged = false;
        enemy_moved_logged = false;
    }
    // The probe's answer as it changes: what stands between the character and its enemy.
    const uint32_t probes = brain->probes_run.load(std::memory_order_acquire);
    if (g_log_enemy && brain->enemy.is_alive() && !brain->probe_pending() && probes != probes_logged) {
        probes_logged = probes;
        const uint8_t clear = uint8_t(brain->probe.clear.load(std::memory_order_relaxed));
        if (clear != probe_clear_logged && brain->probe.target.cell() == brain->enemy.cell()) {
            probe_clear_logged = clear;
            const vec3f real = g_memory_world.object_position(brain->enemy);
            const char* by =
                brain->probe.blocker.is_alive() ? g_memory_world.object_name(brain->probe.blocker) : "";
            log_printf("* [ai] enemy: %s's line to %s is %s%s%s, standing at %.1f %.1f %.1f", ai_npc_name(),
                       g_memory_world.object_name(brain->enemy), clear ? "clear" : "blocked",
                       *by ? " by " : "", by, real.x, real.y, real.z);
        }
    } else if (!brain->enemy.is_alive()) {
        probe_clear_logged = 2;
    }
    follow_mental_state();
    follow_senses_for_scripts();
    if (!game_ai_groups_logging()) return;
    const mental_state_selector* d = brain->memory.dangers();
    if (d->changes == danger_changes_seen) return;
    danger_changes_seen = d->changes;
    const place_item* i = d->selected_item();
    if (!i) {
        log_printf("* [ai] memory: %s has no danger", ai_npc_name());
        return;
    }
    const vec3f at = i->record.position(ai_clock_ms());
    const memory_record& r = i->record;
    log_printf("* [ai] memory: %s's danger is at %.1f %.1f %.1f (%s%s%s), squad mask %u", ai_npc_name(), at.x,
               at.y, at.z, r.visual_info ? "seen " : "", r.sound_info ? "heard" : "",
               r.hit_info ? " felt" : "", r.squad_mask);
}

void base_npc::take_memory_request() {
    memory_request r;
    {
        lock_guard<spin_lock> hold(g_memory_lock);
        if (!g_memory_request.pending || std::strcmp(g_memory_request.npc, ai_npc_name()) != 0) return;
        r = g_memory_request;
        g_memory_request.pending = false;
    }
    const weak_ref target =
        g_entity_manager ? g_entity_manager->find_by_name(str_shared(r.object)) : weak_ref();
    if (!brain || !target.is_alive()) {
        log_printf("! ai_memory: %s knows no \"%s\"", ai_npc_name(), r.object);
        return;
    }
    uint32_t known = 0;
    const char* text = brain->memory_text(target, known);
    log_printf("* [ai] memory: %s %s: %s", ai_npc_name(), known ? "knows" : "forgot", text);
}
