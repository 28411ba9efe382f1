/*
 * Answers what the physics world and its characters ask about the game, by reading the engine,
 * level, game and entity manager globals at the moment of the call. An owner or weak reference is
 * first resolved to a live entity, and a missing one yields a neutral answer such as null, false,
 * zero or identity. The accessors at the end hand out the file's service, impact and character
 * objects; the bone field answers are reached through the character host. The one piece of state
 * kept here is the material table used while no game exists.
 */
#include "game/session/physics_glue.h"

#include "core/async/async_queue.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "animation/skeleton/skeleton.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/world/impact_effects.h"
#include "game/session/cgame.h"
#include "game/session/camera/camera_manager.h"
#include "physics/world/contact_impacts.h"
#include "game/session/entities/entity_manager.h"
#include "physics/u_character/physics_character.h"
#include "physics/world/physics_services.h"
#include "game/player/player_classes.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_element.h"
#include "physics/world/queries/raycast_scene.h"
#include "physics/world/forms/shape_desc.h"

#include <cmath>

#include <cstdio>

namespace {

class engine_physics_services final : public physics_services {
  public:
    bool paused() const override { return g_engine.is_paused(); }
    float frame_seconds() const override { return g_engine.timer.frame_seconds; }
    uint32_t engine_ms() const override { return g_engine.timer.game_ms; }
    uint32_t frame_counter() const override { return g_engine.frame; }
    float time_scale() const override { return g_engine.timer.time_scale(); }
    const char* command_line() const override { return ::command_line(); }
    uint32_t logical_processors() const override { return g_core.logical_processors(); }
    // Lends the engine's own pool; the caller does not own it.
    taskpool* tasks() const override { return &g_engine.tasks; }
    // Entities do not answer as physics owners yet, so no owner is the level's player.
    const physics_owner* level_player() const override { return nullptr; }

    bool level_exists() const override { return g_level != nullptr; }
    const char* current_level_path() const override {
        const char* p = ::current_level_path.c_str();
        return p ? p : "";
    }
    const char* level_name() const override { return g_level ? g_level->name.c_str() : ""; }
    // The game object's table; without a game (tools, tests) one of the process's own.
    engine_material_source* engine_material_lookup() const override {
        // The cast gives both branches one pointer type. The fallback table is a mutable member,
        // which lets this const method hand it out for filling.
        return g_game ? static_cast<engine_material_source*>(&g_game->engine_materials) : &materials;
    }
    // The level's render geometry is not loaded yet, so it names no materials.
    uint16_t level_geometry_materials() const override { return 0; }
    bool form_owner_model(const weak_ref& owner, char (&model)[260], matrix& world) const override {
        uobject* o = owner.get<uobject>();
        if (!o) return false;
        // Props name no visual of their own: their model's name is the form's.
        str_shared name = o->get_visual_name();
        // A null text and an empty text both count as no name, so the model name gets its turn in
        // either case.
        if (!name.c_str() || !*name.c_str()) name = o->get_model_name();
        if (!name.c_str() || !*name.c_str()) return false;
        // Names longer than 259 characters are cut to fit the buffer, and the result is terminated
        // even then.
        std::snprintf(model, sizeof model, "%s", name.c_str());
        o->get_xform(world);
        return true;
    }

    // The visual's data names no physics model of its own yet, so the visual's name is the physics
    // model's; the sphere holds every bone's bind place with half a metre to spare.
    bool form_owner_visual(const weak_ref& owner, raycast_visual& visual, vec4f& sphere) const override {
        uobject* o = owner.get<uobject>();
        skeleton_instance* k = o ? o->get_kinematics() : nullptr;
        const skeleton* sk = k ? k->get_skeleton() : nullptr;
        // Without bones there would be no points to build the sphere from, so the visual is
        // refused before any output is written.
        if (!sk || sk->bone_count() == 0) return false;
        // Characters, like props, may name no visual of their own: their model's name is the pair's.
        visual.name = o->get_visual_name();
        if (visual.name.is_null() || visual.name.empty()) visual.name = o->get_model_name();
        visual.physics_name = str_shared("");
        visual.bones = sk;
        vec3f lo{0, 0, 0}, hi{0, 0, 0};
        for (uint16_t i = 0; i < sk->bone_count(); ++i) {
            // Row 3 of a matrix holds its translation, here the bone's bind position in the model.
            const matrix& r = sk->bone_at(i)->rest;
            const vec3f p{r[3][0], r[3][1], r[3][2]};
            // The first bone seeds the box. Starting from the zero vectors would pull the origin
            // in: bones at x 2 and 4 must give 2 to 4, not 0 to 4.
            lo = i ? vec3f{std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)} : p;
            hi = i ? vec3f{std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)} : p;
        }
        const vec3f c = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
        // The radius is half the box's diagonal plus the margin. Corners (0,0,0) and (2,4,4) give
        // centre (1,2,2), half extents (1,2,2) of length 3, and a radius of 3.5.
        sphere = {c.x, c.y, c.z, std::sqrt(dot(half, half)) + 0.5f};
        return true;
    }
    bool form_owner_bone(const weak_ref& owner, uint16_t bone, matrix& model_space) const override {
        uobject* o = owner.get<uobject>();
        skeleton_instance* k = o ? o->get_kinematics() : nullptr;
        // Bone numbers run from 0 to the count less one, so a number equal to the count is refused
        // too. The output is left alone on failure.
        if (!k || !k->get_skeleton() || bone >= k->get_skeleton()->bone_count()) return false;
        model_space = k->bone_matrix(bone);
        return true;
    }
    // Relaxed order is enough for the value itself, but it promises nothing about other data
    // written before the state changed.
    uint32_t engine_state() const override { return g_engine.state.load(std::memory_order_relaxed); }
    // A queue that exists but is not running is reported as none, so callers have a single case to
    // handle.
    async_queue* io_queue() const override { return g_async && g_async->running() ? g_async : nullptr; }
    bool camera_position(vec3f& out) const override {
        // Taken from the engine's view, which needs no game object, so this answer never fails.
        // The impact and character answers below read the game's camera manager instead and can
        // fail.
        out = g_engine.view.position;
        return true;
    }

    // Filled as surfaces are met; the game materials' own records come first once the materials
    // file is read.
    mutable engine_material_table materials{&g_game_mtl_library};
};

const engine_physics_services services;

// The entities' answers to the world's contact impacts.
class game_impact_entities final : public impact_entities {
  public:
    bool accepts_impact_from(const weak_ref& entity, const weak_ref& from) const override {
        const uobject* o = entity.get<uobject>();
        // An entity that is gone accepts nothing; the two queries below follow the same rule.
        return o && o->accepts_impact_from(from);
    }
    bool impacts_at_any_distance(const weak_ref& entity) const override {
        const uobject* o = entity.get<uobject>();
        return o && o->impacts_at_any_distance();
    }
    bool accepts_hits(const weak_ref& entity) const override {
        const uobject* o = entity.get<uobject>();
        return o && o->accepts_hits();
    }
    void adjust_impact(const weak_ref& entity, uint16_t element, float& power,
                       float& impulse) const override {
        // When the entity is gone, power and impulse keep the values the caller passed in.
        if (const uobject* o = entity.get<uobject>()) o->adjust_impact(element, power, impulse);
    }
    bool same_root(const weak_ref& a, const weak_ref& b) const override {
        uobject* x = a.get<uobject>();
        uobject* y = b.get<uobject>();
        // With one reference dead the answer is false. With both dead the two null pointers
        // compare equal, so the answer is true.
        return x && y ? x->root_parent() == y->root_parent() : x == y;
    }
    bool is_self_or_parent(const weak_ref& entity, const weak_ref& initiator) const override {
        const uobject* o = entity.get<uobject>();
        const uobject* i = initiator.get<uobject>();
        // Looks one level up and no further: the entity's direct parent counts as the initiator, a
        // grandparent does not.
        return o && i && (o == i || o->parent.get<uobject>() == i);
    }
    void notify_manager(const weak_ref& entity, const pending_impact& impact) const override {
        uobject* o = entity.get<uobject>();
        if (o && impact_effects::logging())
            impact_effects::log_hit(o->name.c_str(), impact.hit, impact.material_second,
                                    impact.material_first, g_game_mtl_library);
        // Forwarded even when the entity is gone, with a null pointer; only the log line above
        // needs a live one.
        uobject::notify_manager(o, impact.hit);
    }
    bool camera_position(vec3f& out) const override {
        const camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
        if (!cams) return false;
        out = cams->position;
        return true;
    }
};

game_impact_entities impact_answers;

// The entity behind a physics owner; null for one that is no entity.
centity* entity_of(const physics_owner* owner) {
    // Two steps can each give null: the owner's link may no longer lead to a live object, and the
    // object may not be a centity.
    uobject* o = owner ? owner->owner_link().get<uobject>() : nullptr;
    return o ? uobject_cast<centity>(o) : nullptr;
}

// A character's bone force fields ask its entity's model: bones by their ids, locators numbered
// after the bones.
class game_bone_fields final : public bone_field_host {
  public:
    bool owner_has_model(const physics_owner* owner) const override { return skeleton_of(owner) != nullptr; }
    int32_t find(const physics_owner* owner, const char* name, bool is_bone) const override {
        const skeleton_instance* k = skeleton_of(owner);
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        if (!s) return -1;
        const str_shared n(name);
        const uint16_t id = is_bone ? s->find_bone(n) : s->find_locator(n);
        // Must be tested before the bone count is added below, or the sentinel would turn into an
        // ordinary looking number.
        if (id == bone_none) return -1;
        // With 30 bones, bone 2 is numbered 2 and locator 2 is numbered 32. bone_matrix undoes
        // this with the same bone count.
        return is_bone ? int32_t(id) : int32_t(s->bone_count()) + id;
    }
    const char* model_name(const physics_owner* owner) const override {
        const centity* e = entity_of(owner);
        const char* name = e ? e->get_model_name().c_str() : nullptr;
        return name ? name : "";
    }
    bool bone_matrix(const physics_owner* owner, uint16_t id, matrix& out) const override {
        const skeleton_instance* k = skeleton_of(owner);
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        if (!s) return false;
        if (id < s->bone_count()) {
            out = k->bone_matrix(id);
            return true;
        }
        // Numbers from the bone count up are locators: 32 with 30 bones asks for locator 2.
        // Whether that locator exists is left to this call's result.
        return k->calc_locator_xform(uint16_t(id - s->bone_count()), out);
    }
    matrix owner_world(const physics_owner* owner) const override {
        const centity* e = entity_of(owner);
        return e ? e->world : matrix::identity();
    }
    bool view_position(vec3f& out) const override {
        const camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
        if (!cams) return false;
        out = cams->position;
        return true;
    }
    bool sphere_visible(const vec3f& c, float radius) const override {
        return g_engine.view.sees_sphere({c.x, c.y, c.z, radius});
    }

  private:
    static const skeleton_instance* skeleton_of(const physics_owner* owner) {
        const centity* e = entity_of(owner);
        return e ? e->get_kinematics() : nullptr;
    }
};

// Defined ahead of the character host because bone_fields returns its address.
const game_bone_fields bone_field_answers;

class game_character_host_impl final : public character_host {
  public:
    const bone_field_host* bone_fields() const override { return &bone_field_answers; }
    vec3f owner_position(const physics_owner* owner) const override {
        uobject* o = owner ? owner->owner_link().get<uobject>() : nullptr;
        // A missing owner reads as the origin, which a caller cannot tell from an entity standing
        // there.
        return o ? vec3f{o->world[3][0], o->world[3][1], o->world[3][2]} : vec3f{0, 0, 0};
    }
    // The characters (the player and the NPCs) answer through their bodies, other entities as
    // their shells' owner.
    physics_owner* entity_by_id(uint16_t id) const override {
        uobject* o = g_entity_manager ? g_entity_manager->get_by_id(id).get<uobject>() : nullptr;
        // Asked before the centity case, because an entity that is both would otherwise answer
        // with its shell link instead of its own body.
        if (base_npc* npc = o ? uobject_cast<base_npc>(o) : nullptr) return npc->physics_self();
        centity* e = o ? uobject_cast<centity>(o) : nullptr;
        return e ? e->shell_owner_link.physics_self() : nullptr;
    }
    uint16_t entity_id(const physics_owner* entity) const override {
        uobject* o = entity ? entity->owner_link().get<uobject>() : nullptr;
        // The id 0xFFFF stands for no entity, so it must not be taken for a real one.
        return o ? o->id : uint16_t(0xFFFF);
    }
    uint32_t frame() const override { return g_engine.frame; }
    uint32_t game_ms() const override { return g_engine.timer.game_ms; }
    bool level_exists() const override { return g_level != nullptr; }
    const physics_owner* level_player() const override {
        uobject* e = g_level ? g_level->player_entity() : nullptr;
        // A level may have a player entity that is not a cplayer; that gives null, just as a
        // missing level or player does.
        cplayer* p = e ? uobject_cast<cplayer>(e) : nullptr;
        return p ? &p->body_owner : nullptr;
    }
    bool multiplayer() const override { return g_engine.network != 0; }
    void adjust_walk_velocity(physics_owner* owner, vec3f& velocity) const override {
        if (centity* e = entity_of(owner)) e->adjust_walk_velocity(velocity);
    }
    // A character that walked into another: both hear of it at the manager's next notifications.
    // Called from whichever thread moved them, so the owners are only named here; the manager
    // reads them on the game thread.
    void queue_touch(physics_owner* a, physics_owner* b) const override {
        // A touch needs both parties and a manager to hold it; lacking any of them it is dropped
        // silently.
        if (!g_entity_manager || !a || !b) return;
        g_entity_manager->queue_touch(a->owner_link(), b->owner_link());
    }
    bool filter_character_pair(physics_owner* owner, physics_owner* other, bool verdict) const override {
        centity* e = entity_of(owner);
        // Without an entity the caller's verdict passes through unchanged. A missing other party
        // is handed on as an empty reference, so the entity still gets its say.
        return e ? e->filter_character_pair(other ? other->owner_link() : weak_ref(), verdict) : verdict;
    }
    int16_t owner_material_id(const physics_owner* owner) const override {
        const centity* e = entity_of(owner);
        return e ? e->physics_description().material_id : int16_t(-1);
    }
    uint32_t owner_material_flags(const physics_owner* owner) const override {
        const centity* e = entity_of(owner);
        return e ? e->physics_description().material_flags : 0u;
    }
    int16_t default_material_id() const override {
        const uint16_t m = g_game_mtl_library.find(uobject::default_object_name());
        // The library's own marker for not found is turned into -1, the value owner_material_id
        // also uses for no material.
        return m == game_mtl_none ? int16_t(-1) : int16_t(m);
    }
    bool owner_on_platform(const physics_owner* owner) const override {
        const centity* e = entity_of(owner);
        // The platform link alone is not enough: the platform must still be alive, and the entity
        // may refuse platforms at the moment.
        return e && e->platform_link.platform.is_alive() && !e->refuses_platform();
    }
    bool platform_pose(const physics_owner* platform, px::transform& out) const override {
        const centity* e = entity_of(platform);
        if (!e) return false;
        // Works on a copy, so the entity's own matrix keeps its scale.
        matrix m = e->world;
        // Brings the three axis rows to length 1, since a PhysX transform holds a rotation and a
        // position but no scale. A row (0,0,2) becomes (0,0,1).
        for (int r = 0; r < 3; ++r) {
            const float l = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
            // A zero length would divide by zero below. Written as a negated comparison, the test
            // also turns away NaN, for which every ordered comparison is false.
            if (!(l > 0.0f)) return false;
            for (int c = 0; c < 3; ++c)
                m.m[r][c] /= l;
        }
        out = matrix_to_pxtransform(m);
        return true;
    }
    uint32_t platform_actors(const physics_owner* part, px::rigid_actor** out,
                             uint32_t capacity) const override {
        const centity* e = entity_of(part);
        if (!e) return 0;
        uint32_t n = 0;
        // The shell takes precedence: the movement controller is asked only when the entity has no
        // shell, even if that shell yields no actors.
        if (const cphysics_shell* s = e->get_physics_shell()) {
            // Elements without an actor are passed over and take up no room in out. The count
            // returned can therefore be below the element count, and it stops at capacity without
            // saying that more exist.
            for (uint32_t i = 0; i < s->element_count() && n < capacity; ++i)
                if (px::rigid_actor* a = s->element(i)->actor()) out[n++] = a;
        } else if (const movement_controller* c = e->get_movement_controller()) {
            // Tests capacity as well, because with a capacity of 0 out may not be written at all.
            if (px::rigid_actor* a = c->controller_actor(); a && capacity) out[n++] = a;
        }
        return n;
    }
    bool view_position(vec3f& out) const override {
        const camera_manager* cams = g_game ? g_game->records.cameras : nullptr;
        if (!cams) return false;
        out = cams->position;
        return true;
    }
};

const game_character_host_impl character_hosts;

} // namespace

const character_host& game_character_host() {
    return character_hosts;
}

impact_entities& game_impact_answers() {
    return impact_answers;
}

physics_services& game_physics_services() {
    // The object is defined const while the interface hands out a plain reference. This holds as
    // long as the methods are const and the one member written to is mutable; writing any other
    // member through the reference would be undefined behaviour.
    return const_cast<engine_physics_services&>(services);
}
