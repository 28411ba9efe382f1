// The lamp's switch as its relations see it: a master whose switch and animation its slaves copy,
// the backlight chain an animation climbs, the light bones a shot puts out, and death.
#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "sound/manager/sound_manager.h"
#include "game/session/color_anim.h"
#include "physics/world/hit_desc.h"
#include "urender/models/render_model.h"
#include "urender/scene/lighting/light_desc.h"

#include <cmath>

namespace {

const char* lamp_name(const lamp* l) {
    return l->name.is_null() ? "" : l->name.c_str();
}

// Null when the link finds no object or one that is not a lamp, so callers can treat a missing
// relation and a wrong one alike.
lamp* linked_lamp(uobject_link& link) {
    return link.resolve() ? uobject_cast<lamp>(link.link.get<uobject>()) : nullptr;
}

// A bone, else a locator, else an aux bone of the model by that name; none without either.
uint16_t model_locator(const render_model* model, const str_shared& name) {
    if (!model || name.is_null() || name.empty()) return 0xFFFF;
    const skeleton_instance* k = model->get_skeleton();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!s) return 0xFFFF;
    uint16_t id = s->find_bone(name);
    if (id == bone_none) id = s->find_locator(name);
    if (id == bone_none) id = s->find_aux_bone(name);
    return id;
}

} // namespace

// Keeps the size at least 0.1 inside the range, then between the least for the type and 10. With
// range 3 a near plane of 5 gives 2.9; with range 20 one of 15 gives 10; a shadowed light with 0
// gives 0.05.
float lamp::inner_size(float nearplane, float range, uint8_t type) {
    float n = nearplane;
    if (n + 0.1f > range) n = range - 0.1f;
    const float least = light_type_shadowed(type) ? 0.05f : 0.01f;
    // NaN takes the least, as a size below it does.
    if (!(n >= least)) n = least;
    return n > 10.0f ? 10.0f : n;
}

// Turns the record's names and ids into bones, an animation and links. The master is only noted
// here: joining it waits for update_post, which master_pending and the scheduled update lead to.
void lamp::bind_relations() {
    main_bone = model_locator(model.get(), light_config.main_bone);
    dark_bone = model_locator(model.get(), light_config.dark_bone);
    main_parent_bone = 0xFFFF;
    if (main_bone != 0xFFFF && model && model->get_skeleton() && model->get_skeleton()->get_skeleton()) {
        // The root has no parent: its hits still count as the light's.
        if (const skeleton::bone* b = model->get_skeleton()->get_skeleton()->bone_at(main_bone))
            main_parent_bone = b->parent_id;
    }
    color_animator =
        light_config.color_animator.empty() ? nullptr : g_color_anims.find(light_config.color_animator);
    // The moment the animation counts from. It is handed on together with the animation, so lamps
    // sharing one run in step.
    animation_start = g_engine.timer.game_ms;
    if (light) {
        light->begin_edit();
        light->params.animation = color_animator;
        light->params.animation_start = animation_start;
    }
    backlight = light_config.backlight;
    backlight_ref.load_id(light_config.backlight_ref);
    // A lamp never follows itself.
    master.reset();
    master.load_id(light_config.master != id ? light_config.master : uint16_t(0xFFFF));
    master_pending = master.valid != 0;
    if (master_pending) schedule_world_update();
}

// The wish to be on together with a light to show it; light->params.enabled() is what the light
// does now, and apply_switch brings the two together.
bool lamp::is_lit() const {
    return turned_on && light;
}

// False only when a lamp with a light but no health is asked to go on. It then leaves before
// apply_switch, so neither the light nor the slaves are touched.
bool lamp::set_on(bool on) {
    turned_on = on;
    if (on && light && health <= 0.0f) {
        turned_on = false;
        return false;
    }
    apply_switch();
    return true;
}

// Bones and log change only when the light really switches, so repeated calls are cheap; the
// slaves are synced each time all the same. The main bone shows while lit, the dark bone while
// out, and a lamp without health shows neither. Without a light it returns before the slaves are
// told.
void lamp::apply_switch() {
    const bool lit = is_lit();
    if (!light) return;
    if (lit != light->params.enabled()) {
        light->set_enabled(lit);
        log_printf("* [lamp] %s: turned %s", lamp_name(this), lit ? "on" : "off");
        if (skeleton_instance* k = get_kinematics()) {
            if (main_bone != 0xFFFF) k->set_bone_visible(main_bone, lit);
            if (dark_bone != 0xFFFF) k->set_bone_visible(dark_bone, !lit && health > 0.0f);
        }
    }
    sync_slaves();
}

// Copies this light's state and animation to the slaves. Their set_on comes back here for their
// own slaves, so the syncing flag is what ends a ring: with A and B slaves of each other, A tells
// B, and B skips A.
void lamp::sync_slaves() {
    if (syncing) return;
    syncing = true;
    u_vector<uobject_link> live;
    {
        // The list is copied so that the lock is not held while the slaves run their own code.
        lock_guard<spin_lock> g(slaves_lock);
        if (!slaves.empty()) live.assign(slaves.data(), slaves.data() + slaves.size());
    }
    const bool on = light && light->params.enabled();
    for (uobject_link& l : live) {
        lamp* s = linked_lamp(l);
        if (!s || s == this || s->syncing) continue;
        // A refused switch is no reason to stop: a broken slave stays dark and still takes the
        // animation.
        s->set_on(on);
        s->set_coloranim(color_animator, animation_start);
        s->schedule_world_update();
    }
    syncing = false;
}

// Sets the animation on this lamp, then climbs from each lamp to its backlight_ref while backlight
// is set, syncing the slaves of every lamp passed. For A lit by B lit by A, both are set once and
// the walk ends at B with a log line.
void lamp::set_coloranim(const color_anim* anim, uint32_t start) {
    // The walk keeps the lamps it passed: a chain that comes back to one of them ends there.
    u_vector<lamp*> visited;
    for (lamp* l = this; l;) {
        l->color_animator = anim;
        l->animation_start = start;
        if (l->light) {
            l->light->begin_edit();
            l->light->params.animation = anim;
            l->light->params.animation_start = start;
        }
        l->sync_slaves();
        // A lamp that could not be remembered ends the walk, as a ring through it would go
        // unnoticed.
        if (!visited.push_back(l) || !l->backlight) break;
        lamp* source = linked_lamp(l->backlight_ref);
        if (!source) break;
        bool seen = false;
        for (lamp* v : visited)
            seen = seen || v == source;
        if (seen) {
            log_printf("!G Backlight [%s] cannot be backlight of light [%s]", lamp_name(l),
                       lamp_name(source));
            break;
        }
        l = source;
    }
}

// A slave that has joined takes its master's channel bits as they stand; other lamps compute
// theirs from the light's colour times the animation at this moment. The lamp's own aux_base_bit
// is kept either way.
void lamp::sync_aux_colour(uint32_t now) {
    uint64_t channels;
    lamp* m = master_pending ? nullptr : linked_lamp(master);
    if (m) {
        channels = m->aux_render_value & ~aux_base_bit;
    } else {
        vec4f c = light ? light->params.colour : light_config.color;
        if (color_animator) {
            const vec4f k = color_animator->evaluate(float(now - animation_start));
            c = {c.x * k.x, c.y * k.y, c.z * k.z, c.w * k.w};
        }
        channels = aux_channels({c.x, c.y, c.z});
    }
    aux_render_value = (aux_render_value & aux_base_bit) | channels;
}

void lamp::update_post(uint32_t time) {
    centity::update_post(time);
    if (light_config.sync_color_to_aux) sync_aux_colour(g_engine.timer.game_ms);
    if (!master_pending) return;
    // Cleared before the lookup, so a master that is not found is not looked for again on later
    // frames.
    master_pending = false;
    lamp* m = linked_lamp(master);
    if (!m || m == this) return;
    {
        lock_guard<spin_lock> g(m->slaves_lock);
        bool listed = false;
        for (const uobject_link& l : m->slaves)
            listed = listed || l.is(this);
        if (!listed) {
            uobject_link self;
            self.set(this);
            m->slaves.push_back(self);
        }
    }
    // Copied after listing: a switch the master makes from then on arrives through sync_slaves, so
    // none falls between.
    set_on(m->light && m->light->params.enabled());
    set_coloranim(m->color_animator, m->animation_start);
}

uint32_t lamp::update_mask(uint32_t time) {
    // The auxiliary colour follows an animation frame by frame while lit.
    const uint32_t syncing_colour = light_config.sync_color_to_aux && is_lit() && health > 0.0f ? 0x40u : 0u;
    return centity::update_mask(time) | (master_pending ? 0x20u : 0u) | syncing_colour;
}

bool lamp::hit(hit_desc& h) {
    // The 0xFFFF test matters, as a light bone that was not found has that value too and would
    // match a hit without a bone.
    const bool light_bone =
        h.bone != 0xFFFF && (h.bone == main_bone || h.bone == dark_bone || h.bone == main_parent_bone);
    if (light_bone && h.type != 1 && h.type != 2) {
        h.power = 100.0f;
        h.flags = uint16_t(h.flags | 0x2u);
    } else {
        // Other hits count a tenth: a power of 50 becomes 5. Types 1 and 2 are weakened even on
        // the light's bones.
        h.power *= 0.1f;
    }
    return centity::hit(h);
}

void lamp::die_of(const hit_desc& h) {
    // Both are read before the base class handles the death, so they tell the state the lamp died
    // in.
    const bool alive = health > 0.0f;
    const bool was_lit = light && light->params.enabled();
    centity::die_of(h);
    // A lamp dies once: a second death neither switches nor tells anyone.
    if (!alive) return;
    const vec3f at = get_center();
    if (g_sound && !light_config.die_sound.empty()) {
        die_sound.release();
        sound_find(die_sound, light_config.die_sound);
        sound_params p;
        sound_params_init_pos(p, weak_ref(), at, false, 0, light_config.die_sound_type);
        g_sound->play(die_sound, p, 0, get_self_ref());
    }
    // Only a light that was on shows its glass breaking.
    if (was_lit && g_level && !light_config.die_particle.empty())
        g_level->spawn_particles(world, {0.0f, 0.0f, 0.0f}, light_config.die_particle);
    // Goes through apply_switch so that the slaves of a lamp with a light go dark too.
    turned_on = false;
    apply_switch();
    schedule_world_update();
    // The death listeners hear of a broken lamp as of a death, with its killer.
    if (g_game) g_game->notify_death(get_self_ref(), h.initiator, false, false);
}

// Takes this lamp off its master's list under the master's lock. One entry at most is there, since
// update_post lists a lamp once, so erasing inside the loop can stop at it.
void lamp::leave_master() {
    if (lamp* m = linked_lamp(master)) {
        lock_guard<spin_lock> g(m->slaves_lock);
        for (uint32_t i = 0; i < m->slaves.size(); ++i)
            if (m->slaves[i].is(this)) {
                m->slaves.erase(i);
                break;
            }
    }
    master.reset();
    master_pending = false;
}

void lamp::destroy() {
    // The light is switched off directly, not by apply_switch, so the slaves are not told and keep
    // their state.
    turned_on = false;
    if (light && light->params.enabled()) {
        light->begin_edit();
        light->set_enabled(false);
    }
    // Left before the base class tears the lamp down, so the master's next walk does not meet it.
    leave_master();
    {
        lock_guard<spin_lock> g(slaves_lock);
        slaves.clear();
    }
    die_sound.release();
    centity::destroy();
}
