// The exploding monster: its class record, its explosion and its suicide.
#include <type_traits>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/monsters/monster_classes.h"
#include "game/object/param_reader.h"
#include "game/level/igame_level.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_parts.h"
#include "physics/world/hit_desc.h"

// ---- the class record --------------------------------------------------------------------------

namespace {

// The exploding monster's fields once, for the class loader and the writer; records before
// version 27 named the ammunition's class instead of storing its id (read only).
template <class A> void io_ameba_block(A& ar, ameba_class_params& a, uint16_t version) {
    io(ar, "fire_tag", a.fire_tag);
    io(ar, "death_bone0", a.death_bone0);
    io(ar, "death_bone1", a.death_bone1);
    io(ar, "root_bone", a.root_bone);
    if constexpr (std::is_same_v<A, param_reader>) {
        if (version > 26) {
            io(ar, "ammo_class", a.ammo_class);
        } else {
            // The old form is a class name; make_clsid turns it into the id that newer records
            // store directly. A null or empty name gives 0xFFFFFFFF instead of the id of an empty
            // text.
            str_shared name;
            ar.read_stringz("ammo_class", name);
            a.ammo_class = name.is_null() || name.empty() ? 0xFFFFFFFFu : make_clsid(name.c_str());
        }
        // The key "ammo_class" serves twice: once for the id above and once for the section with
        // the ammunition's own values.
        param_reader ammo = ar.section("ammo_class");
        a.ammo.load(ammo, g_game_mtl_library);
        // The key is set after the section is loaded, so the id read above has the last word over
        // whatever load put there.
        a.ammo.ammo_key = a.ammo_class;
    } else {
        (void)version;
        // The writer has one form only, the id followed by the section, whatever version it is
        // handed.
        io(ar, "ammo_class", a.ammo_class);
        ar.write_section(0, "ammo_class");
        a.ammo.save(ar, g_game_mtl_library);
    }
    io(ar, "fire_power", a.fire_power);
    io(ar, "fire_impulse", a.fire_impulse);
    io(ar, "fire_speed", a.fire_speed);
    io(ar, "fire_distance", a.fire_distance);
    io(ar, "speed_clamp_falloff", a.speed_clamp_falloff);
    io(ar, "speed_clamp_mul_coef", a.speed_clamp_mul_coef);
    io(ar, "suicide_radius", a.suicide_radius);
}

} // namespace

void load_ameba_block(ameba_class_params& a, param_reader& r, uint16_t version) {
    io_ameba_block(r, a, version);
}

void save_ameba_block(const ameba_class_params& a, archive_stream& w) {
    // The cast is needed because one template serves both directions and takes the fields by
    // reference; with an archive_stream they are only written out. The version 0 is ignored on
    // this path.
    io_ameba_block(w, const_cast<ameba_class_params&>(a), 0);
}

void ameba_params::load_block(ameba_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    b.presentation.load(r);
    load_ameba_block(b.ameba, r, version);
    b.blast.load(r);
}

// ---- the entity --------------------------------------------------------------------------------

ameba::ameba() {
    // The explosion calls back into this entity through these delegates and the hooks pointer, so
    // it must be torn down before the entity goes; destroy keeps that order.
    explosive.set_calls(make_member_delegate<&ameba::do_on_explode>(this, delegate::tag_entity),
                        make_member_delegate<&ameba::do_on_real_explode>(this, delegate::tag_entity),
                        make_member_delegate<&ameba::do_on_explode_end>(this, delegate::tag_entity));
    explosive.hooks = this;
}

// The explosive points into the block rather than holding a copy, so the block must outlive the
// binding. A null block clears both pointers.
void ameba::bind_class_params(ameba_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    ameba_block = b;
    explosive.class_params = b ? &b->presentation : nullptr;
    explosive.params = b ? &b->blast : nullptr;
}

bool ameba::load_config(archive_stream& ar, uint16_t version) {
    if (!monster::load_config(ar, version)) return false;
    explosive.reset();
    // Cleared flags let the configured entity die and blow up afresh: die_of acts on the first
    // death only, and ameba_suicide refuses a second call.
    suicided = death_handled = false;
    if (ameba_brain_unit* b = ameba_brain()) {
        b->set_host(this);
        if (ameba_block)
            b->set_ameba_values(ameba_block->ameba.speed_clamp_mul_coef,
                                ameba_block->ameba.speed_clamp_falloff, ameba_block->ameba.suicide_radius);
    }
    // 0xFFFF means no bone. It stays when there is no class block or no skeleton, and hide_bone
    // and save_state both check for it.
    death_bones[0] = death_bones[1] = root_bone = 0xFFFF;
    if (skeleton_instance* k = ameba_block ? get_kinematics() : nullptr) {
        death_bones[0] = k->find_bone_id(ameba_block->ameba.death_bone0);
        death_bones[1] = k->find_bone_id(ameba_block->ameba.death_bone1);
        root_bone = k->find_bone_id(ameba_block->ameba.root_bone);
    }
    return true;
}

bool ameba::load_state(archive_stream& ar, uint16_t version) {
    if (!monster::load_state(ar, version)) return false;
    if (!explosive.load_state(ar, version)) return false;
    // Both bones count as shown until the stream says otherwise, and nothing is hidden until both
    // reads have succeeded. The bone ids must already have been found by load_config.
    bool shown[2] = {true, true};
    io(ar, "bone_0", shown[0]);
    io(ar, "bone_1", shown[1]);
    if (ar.failed()) return false;
    for (uint32_t i = 0; i < 2; ++i)
        if (!shown[i]) hide_bone(death_bones[i]);
    return true;
}

void ameba::save_state(archive_stream& ar) {
    monster::save_state(ar);
    explosive.save_state(ar);
    const skeleton_instance* k = get_kinematics();
    for (uint32_t i = 0; i < 2; ++i) {
        // A bone that cannot be looked up is saved as shown, so loading it hides nothing.
        bool shown = !k || death_bones[i] == 0xFFFF || k->bone_visible(death_bones[i]);
        io(ar, i == 0 ? "bone_0" : "bone_1", shown);
    }
}

void ameba::update_post(uint32_t time) {
    monster::update_post(time);
    explosive.update_light(time);
}

void ameba::destroy() {
    explosive.teardown();
    monster::destroy();
}

bool ameba::hit(hit_desc& h) {
    // Health is read before the base deals the damage, so even the killing blow loses its impulse.
    // Hits on the body afterwards keep theirs.
    if (health > 0.0f) h.impulse = 0.0f;
    return monster::hit(h);
}

void ameba::die_of(const hit_desc& h) {
    // The flag is taken and set before the base runs, so a death reported again from inside that
    // call would not count as the first. Repeated deaths still reach the base but neither detonate
    // nor hide bones again.
    const bool first = !death_handled;
    death_handled = true;
    monster::die_of(h);
    if (!first) return;
    // A suicide ends in the explosion and leaves the bones alone; another death hides the two
    // death bones and does not detonate here.
    if (suicided) {
        detonate();
        return;
    }
    hide_bone(death_bones[0]);
    hide_bone(death_bones[1]);
}

bool ameba::ameba_suicide(const weak_ref& by) {
    if (health <= 0.0f || suicided) return false;
    // Set before the health drops and before die_of, which reads it to choose the explosion.
    suicided = true;
    set_health(health - 1.0f);
    // A body of more than one point of health goes all the same: the suicide is a death.
    if (health > 0.0f) set_health(0.0f);
    // The obstacle is recorded as the initiator of the death. The record goes straight to die_of,
    // so the impulse rule in hit does not touch it.
    hit_desc h;
    h.initiator = by;
    h.power = 1.0f;
    die_of(h);
    return true;
}

void ameba::on_movement_hit(const weak_ref& obstacle) {
    monster::on_movement_hit(obstacle);
    const uobject* o = obstacle.get<uobject>();
    // Touching an enemy is enough to set off the suicide. Because is_enemy below also accepts the
    // current prey, running into the prey counts even if the base would not call it an enemy.
    if (o && is_enemy(o)) ameba_suicide(obstacle);
}

bool ameba::is_enemy(const uobject* other) const {
    if (other && other != this && prey.is_alive() && prey.get<uobject>() == other) return true;
    return monster::is_enemy(other);
}

void ameba::hide_bone(uint16_t bone) {
    if (bone == 0xFFFF) return;
    if (skeleton_instance* k = get_kinematics()) k->set_bone_visible(bone, false);
}

// ---- the volley --------------------------------------------------------------------------------

void ameba::volley_values(const ameba_class_params& a, weapon_bullet_params& out) {
    // The output is reset first, so nothing the caller had in it survives. Every value then starts
    // at 1, and only the four the class record supplies are replaced.
    out = weapon_bullet_params();
    for (float& v : out.values)
        v = 1.0f;
    out.values[0] = a.fire_power;
    out.values[1] = a.fire_impulse;
    out.values[4] = a.fire_speed;
    out.values[8] = a.fire_distance;
}

uint32_t ameba::fire_volley() {
    if (!ameba_block || !g_level || health <= 0.0f) return 0;
    const int32_t n = ameba_block->ameba.ammo.buck_shot;
    if (n <= 0) return 0;
    vec3f at, dir;
    // The origin and direction are asked for once, and every bullet of the volley starts with the
    // same pair.
    throw_origin(at, dir);
    weapon_bullet_params bp;
    volley_values(ameba_block->ameba, bp);
    // The cap matches the size of the two stack arrays: a buck_shot of 40 fires 32 bullets, one of
    // 8 fires 8. Zero and negative counts have already returned, so the unsigned casts cannot
    // wrap.
    constexpr uint32_t most = 32;
    const uint32_t count = uint32_t(n) < most ? uint32_t(n) : most;
    vec3f starts[most], dirs[most];
    for (uint32_t i = 0; i < count; ++i)
        starts[i] = at, dirs[i] = dir;
    const weak_ref self = get_self_ref();
    // The entity's own reference is passed in both reference arguments. The last argument is true
    // unless this entity is the player's.
    g_level->bullets.fire(starts, dirs, count, bp, ameba_block->ameba.ammo, self, self, 0,
                          g_level->player_entity() != this);
    log_printf("* [ai] ameba %s fires a volley of %u", name.is_null() ? "" : name.c_str(), count);
    return count;
}

void ameba::on_anim_event(const str_shared& event) {
    // A null or empty fire_tag matches no event, so everything then goes to the base. A matching
    // event stops here even if fire_volley returns 0.
    if (ameba_block && !event.is_null() && !ameba_block->ameba.fire_tag.is_null() &&
        !ameba_block->ameba.fire_tag.empty() && event == ameba_block->ameba.fire_tag) {
        fire_volley();
        return;
    }
    monster::on_anim_event(event);
}
