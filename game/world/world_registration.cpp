// The world family: particles, zones, props, vehicles, mounted guns and scripted objects.
#include "core/callbacks/member_callback_registry.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/crc/crc32.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/entity_class_registration.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/world/world_classes.h"

namespace {
// Saved games name the explosion's queued calls by these.
member_callback_registration explosion_explode_reg("explosion:do_on_explode",
                                                   member_function<&explosion::do_on_explode>(),
                                                   callback_kind::entity);
// These objects register from their constructors during static initialisation, so
// register_world_classes makes no call for them. The text is the key and the member function its
// target: the method can be renamed freely, but a changed text no longer matches a save that holds
// the old one.
member_callback_registration explosion_real_explode_reg("explosion:do_on_real_explode",
                                                        member_function<&explosion::do_on_real_explode>(),
                                                        callback_kind::entity);
member_callback_registration explosion_explode_end_reg("explosion:do_on_explode_end",
                                                       member_function<&explosion::do_on_explode_end>(),
                                                       callback_kind::entity);
member_callback_registration explosion_stop_light_reg("explosion:do_stop_light",
                                                      member_function<&explosion::do_stop_light>(),
                                                      callback_kind::entity);
} // namespace

// Ties class ids to the classes built for them, each with a net kind, a flag word, a parameter
// block and an initialiser. The last two go together: a class with a named section or parameter
// block of its own takes init_own_section, while plain uobject_block, plain centity_params or a
// numbered class_section goes with init_plain. A class that gains or loses its own section has to
// change both.
void register_world_classes() {
    {
        // Particles have a creator of their own instead of going through register_class, so the
        // type and the creator are registered in two separate calls. The creator is built with the
        // same id it is listed under.
        const uint32_t id = make_clsid("PARTICLES");
        uobject_type_register(uobject_type_of<uobject_particles>());
        register_creator(game_new<particles_creator>(8, id), id);
    }
    register_class<waterzone, net_kind::position, 0, uobject_block, init_plain>(class_id::o_waterzone);
    register_class<claymore_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::claymore_zone);
    register_class<heap_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::heap_zone);
    register_class<explosion, net_kind::position, 0, with_section<uobject_block, explosion_class_section>,
                   init_own_section>(class_id::o_explosion);
    // One class serves four ids: this one, the player's hands, the player's knife and the hands
    // for the drezina. A change to anim_object therefore reaches all of them.
    register_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::anim_object);
    register_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(
        class_id::players_hands);
    register_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(
        class_id::players_knife);
    register_class<patrol_point, net_kind::position, 0, uobject_block, init_plain>(class_id::patrol_point);
    register_class<drezina_moto, net_kind::position, 0, with_section<centity_params, drezina_moto_section>,
                   init_own_section>(class_id::drezina_moto);
    register_class<drezina_hand, net_kind::position, 0, with_section<centity_params, drezina_hand_section>,
                   init_own_section>(class_id::drezina_hand);
    register_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(
        class_id::hands_for_drezina);
    // kulemet_params is passed whole rather than put together by with_section, yet it is the
    // class's own block and so takes init_own_section; web below does the same.
    register_class<kulemet, net_kind::position, 0, kulemet_params, init_own_section>(class_id::kulemet);
    register_class<station_stand, net_kind::position, 0, centity_params, init_plain>(class_id::station_stand);
    register_class<ladder, net_kind::position, 0, with_section<uobject_block, ladder_class_section>,
                   init_own_section>(class_id::ladder);
    // The numbered section extends centity_params without a named section type for the bomb, so
    // the initialiser stays init_plain, as with the stretchy objects.
    register_class<siege_bomb, net_kind::position, 0x2000, with_section<centity_params, class_section<5>>,
                   init_plain>(class_id::siege_bomb);
    // The one entry here with net_kind::progress; the other register_class calls use
    // net_kind::position.
    register_class<headquarter, net_kind::progress, 0x2000, with_section<centity_params, headquarter_section>,
                   init_own_section>(class_id::headquarter);
    register_class<bush, net_kind::position, 0x2000, with_section<centity_params, bush_section>,
                   init_own_section>(class_id::bush);
    register_class<bush_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::bush_zone);
    register_class<stretchy_object, net_kind::position, 0x2000,
                   with_section<centity_params, class_section<8>>, init_plain>(class_id::stretchy_man);
    register_class<stretchy_object, net_kind::position, 0x2000,
                   with_section<centity_params, class_section<8>>, init_plain>(class_id::stretchy_hand);
    register_class<stretchy_object, net_kind::position, 0x2000,
                   with_section<centity_params, class_section<8>>, init_plain>(class_id::stretchy_handleft);
    register_class<web, net_kind::position, 0x2000, web_params, init_own_section>(class_id::web);
    register_class<web_zone, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::web_zone);
    register_class<breakable_ice, net_kind::position, 0x2000,
                   with_section<uobject_block, breakable_ice_section>, init_own_section>(
        class_id::breakable_ice);
    register_class<breakable_advanced, net_kind::position, 0x2000,
                   with_section<uobject_block, breakable_advanced_section>, init_own_section>(
        class_id::breakable_advanced);
    // The ragdoll and the simple npc are the same class under two ids, with identical arguments.
    register_class<simple_npc, net_kind::position, 0x2000, centity_params, init_plain>(class_id::ragdoll);
    register_class<simple_npc, net_kind::position, 0x2000, centity_params, init_plain>(class_id::simple_npc);
    // From here on the ids are made from text instead of named in class_id, so the spelling of the
    // string is what identifies the class.
    register_class<entity_as, net_kind::position, 0x2000, centity_params, init_plain>(
        make_clsid("ANIMSCRIPT"));
    register_class<proxy, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("PROXY"));
    register_class<uobject_effect_multi, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("EFFECTM"));
    register_class<static_prop, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("STATICPROP"));
    register_class<uobject_static_breakable, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("STATICPROP_BREAKABLE"));
    register_class<soft_entity, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("SOFT_ENTITY"));
    register_class<soft_entity_inst, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("SOFT_ENTITY_INST"));
    register_class<force_field, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("FORCE_FIELD"));
    register_class<vs_holder, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("VISUALSCRIPT"));
    register_class<vs_holder_ref, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("VISUALSCRIPT_REF"));
    register_class<ai_point, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("O_AIPOINT"));
    register_class<interest_point, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("O_INTEREST"));
    register_class<base_zone, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("O_BASEZONE"));
}

// The object keeps no mark of its own: cplayer decides by the entity's address, not by the class
// id it was created under.
bool anim_object::is_players_hands() const {
    return cplayer::is_players_hands_entity(this);
}

// Stores a value by parameter name for the next update_animator to hand to the sequence player.
// False means that there is no skeleton, that the skeleton lacks the parameter, or that the array
// could not grow; in the first two cases nothing is changed.
bool anim_object::set_anim_param(const str_shared& param, float value) {
    const skeleton_instance* k = get_kinematics();
    // The word class is needed: inside anim_object the member named skeleton hides the type of
    // that name.
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    const uint16_t i = s ? s->find_param(param) : uint16_t(0xFFFF);
    // A missing skeleton also yields 0xFFFF, so the first test returns before s is dereferenced by
    // the second.
    if (i == 0xFFFF || i >= s->params().size()) return false;
    // Another visual brings another list: the old values do not belong to it.
    if (anim_params.size() != s->params().size()) {
        // Emptying first drops the old values, and the loop then zeroes the whole new array. Going
        // from 3 parameters to 5, all 5 start at 0, not just the added two.
        if (!anim_params.resize(0) || !anim_params.resize(s->params().size())) return false;
        for (uint32_t p = 0; p < anim_params.size(); ++p)
            anim_params[p].set_fp32(0.0f);
    }
    anim_params[i].set_fp32(value);
    return true;
}

// Follows the current visual, keeps the parameter array as long as the skeleton's list, falls back
// to the idle sequence and advances the player. It can be called with no visual, and then returns
// false.
bool anim_object::update_animator() {
    skeleton_instance* k = get_kinematics();
    // A new visual brings its own sequences: what played on the old one is forgotten.
    if (k != skeleton) {
        // Remembered even when null, so losing the visual also resets the player, and a later
        // visual counts as a change again.
        skeleton = k;
        sequence.set_visual();
        // The model's sequences, asked for once per visual (one without them says so once).
        if (simple_skeleton* s = k ? k->simple() : nullptr) s->sequence();
    }
    skeleton_sequence* q = sequence.sequence_object();
    const class skeleton* s = k ? k->get_skeleton() : nullptr;
    // Without a sequence object or a skeleton there is nothing to size the parameters by or to
    // play, so the call ends before idle is looked up.
    if (!q || !s) return false;
    if (anim_params.size() != s->params().size()) {
        if (!anim_params.resize(0) || !anim_params.resize(s->params().size())) return false;
        for (uint32_t p = 0; p < anim_params.size(); ++p)
            anim_params[p].set_fp32(0.0f);
    }
    // Static, so the shared string is built on the first call that gets here and not on every
    // update.
    static const str_shared idle_action("idle");
    // Idle starts only when the player has nothing running, so it does not cut off another
    // sequence. A model without an idle action is left as it is.
    if (sequence.idle()) {
        const int32_t idle = sequence.find_sequence_by_action(idle_action);
        if (idle >= 0) sequence.play(idle, 1.0f, true);
    }
    // Comes after the resize and the idle start, so the player gets an array that matches the
    // skeleton, and an idle begun in this call is already advanced by it.
    sequence.update(anim_params);
    return true;
}

bool anim_object::is_players_knife() const {
    return cplayer::is_players_knife_entity(this);
}
