// The creature family, and the growths (lian, biomass, flower).
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_families.h"
#include "game/object/class_ids.h"
#include "game/object/entity_class_registration.h"

namespace {
// Saved games name the blast's light-out call by this.
member_callback_registration ameba_stop_light_reg("ameba:do_stop_light",
                                                  member_function<&ameba::do_stop_light>(),
                                                  callback_kind::entity);
// The string is the lookup key and the member function is what it resolves to, so the C++ method
// can be renamed freely while the string must stay as it is. The entity kind matches the tag the
// plants put on their own delegates.
member_callback_registration
    ameba_explode_reg("ameba:do_on_explode", member_function<&ameba::do_on_explode>(), callback_kind::entity);
member_callback_registration ameba_real_explode_reg("ameba:do_on_real_explode",
                                                    member_function<&ameba::do_on_real_explode>(),
                                                    callback_kind::entity);
member_callback_registration ameba_explode_end_reg("ameba:do_on_explode_end",
                                                   member_function<&ameba::do_on_explode_end>(),
                                                   callback_kind::entity);
} // namespace

// Each call ties one class id, the run-time argument, to a C++ class, a net kind, a flag word, a
// parameter type and an init function, all fixed at compile time. The id is what tells entries
// apart, so one C++ class may stand behind several ids.
void register_monster_classes() {
    // The growths are registered by position with flag 0x2000, and their parameters are the common
    // entity section joined with a section of their own. The section type here has to be the one
    // the class reads back through its block, for the lian lian_class_params.
    register_class<lian, net_kind::position, 0x2000, with_section<centity_params, lian_class_params>,
                   init_own_section>(class_id::lian);
    register_class<broadened_lian, net_kind::position, 0x2000,
                   with_section<centity_params, broadened_lian_class_params>, init_own_section>(
        class_id::broadened_lian);
    register_class<biomass_large, net_kind::position, 0x2000,
                   with_section<centity_params, biomass_class_params>, init_own_section>(
        class_id::biomass_large);
    // The flower shares the net kind and flag of the three plants above but takes init_plain where
    // they take init_own_section.
    register_class<flower, net_kind::position, 0x2000, with_section<centity_params, class_section<20>>,
                   init_plain>(class_id::flower);
    // From here on the entries are actors with no flags and init_class_binder. What varies is the
    // C++ class and its parameter type, so a creature that needs fields of its own gets its own
    // parameter type here, as nosalis_female does.
    register_class<librarian, net_kind::actor, 0, monster_params, init_class_binder>(class_id::librarian);
    register_class<nosalis, net_kind::actor, 0, monster_params, init_class_binder>(class_id::nosalis);
    register_class<nosalis_female, net_kind::actor, 0, nosalis_female_params, init_class_binder>(
        class_id::nosalis_female);
    register_class<ameba, net_kind::actor, 0, ameba_params, init_class_binder>(class_id::ameba);
    register_class<simple_brain_npc, net_kind::actor, 0, npc_static_params, init_class_binder>(
        class_id::simple);
    register_class<dark, net_kind::actor, 0, monster_params, init_class_binder>(class_id::dark);
    register_class<rat, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::rat);
    register_class<kid, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::kid);
    register_class<darkchild, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::darkchild);
    // The ids woman and woman_strip reuse the kid class with the same parameters, so code in kid
    // must not take its id to be class_id::kid.
    register_class<kid, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::woman);
    register_class<kid, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::woman_strip);
    register_class<anomaly, net_kind::actor, 0, npc_static_params, init_class_binder>(class_id::anomaly);
    register_class<harpy, net_kind::actor, 0, harpy_params, init_class_binder>(class_id::harpy);
    register_class<lurker, net_kind::actor, 0, lurker_params, init_class_binder>(class_id::lurker);
    register_class<watchman, net_kind::actor, 0, watchman_params, init_class_binder>(class_id::watchman);
    register_class<big_mother, net_kind::actor, 0, monster_params, init_class_binder>(class_id::big_mother);
    register_class<arahind, net_kind::actor, 0, arahind_params, init_class_binder>(class_id::arahind);
    register_class<aqua_male_big, net_kind::actor, 0, aqua_male_big_params, init_class_binder>(
        class_id::aqua_male_big);
    register_class<aqua_male_small, net_kind::actor, 0, aqua_male_small_params, init_class_binder>(
        class_id::aqua_male_small);
    register_class<aqua_female, net_kind::actor, 0, aqua_female_params, init_class_binder>(
        class_id::aqua_female);
    register_class<grizly, net_kind::actor, 0, monster_params, init_class_binder>(class_id::grizly);
    // A second id for librarian, with the same parameters as its first entry. The remaining
    // entries do likewise for simple_brain_npc, dark and nosalis_female, so a change to one of
    // these classes reaches the creatures of both its ids.
    register_class<librarian, net_kind::actor, 0, monster_params, init_class_binder>(class_id::monster);
    register_class<simple_brain_npc, net_kind::actor, 0, npc_static_params, init_class_binder>(
        class_id::dummy_npc);
    register_class<dark, net_kind::actor, 0, monster_params, init_class_binder>(class_id::simple_monster);
    register_class<nosalis_female, net_kind::actor, 0, nosalis_female_params, init_class_binder>(
        class_id::nosach);
}
