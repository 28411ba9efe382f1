// The registration of the game's classes: one creator per class id, in the fixed order of the
// class-id table. Ids on one line of the catalogue share a creator class (one constructor and one
// block type) but every id has a creator object of its own, hence a cache of its own and records
// named after its own id. Generated from the catalogue; the order is part of it.
#include "game/object/game_classes.h"

#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/game_ui.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_ids.h"
#include "game/object/net_final.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/hud_interface.h"
#include "game/world/world_classes.h"

namespace {

// Creators come from the engine heap (8-byte aligned); a creator that cannot be made is not
// registered, and creating its class then finds no creator.
template <class C> object_creator* creator_maker(uint32_t id) {
    // The concrete creator comes back as its object_creator base, so add needs no template of its
    // own; a null from game_new passes through and is dealt with there.
    return game_new<C>(8, id);
}

// Takes over c: either the factory accepts it or it is deleted here. The id comes as a separate
// argument because a null creator could not supply it for the log line. Failure is not returned,
// so the caller simply goes on to the next class.
void add(object_creator* c, uint32_t id) {
    if (!c) {
        log_printf("!G register_game_classes: out of memory for the creator of class %08X", id);
        return;
    }
    if (!object_factory_register(c)) delete c;
}

// An entity class: its final type with the replicated kind and mask, its block and binder.
template <class T, net_kind Kind, uint32_t Mask, class Block, class Init> void add_class(uint32_t id) {
    // Everything but the id is a template argument, so calls that agree in all five share one
    // creator class and differ at run time just by the id. For example, anim_object is added for
    // four ids with equal arguments: one instantiation, four creator objects.
    add(creator_maker<class_creator<net_final<T, Kind, Mask>, Block, Init>>(id), id);
}

// A carried item: the world item bound to its HUD item, which the creator makes beside it.
template <class T, class Block, net_kind Kind, uint32_t Mask, class Init, class Hud>
void add_item(uint32_t id) {
    // Block is named once and used twice, in the binding and as the creator's block, so the two
    // cannot disagree. Mind the argument order: here Block comes before Kind and Mask, in
    // add_class after them.
    add(creator_maker<item_creator<net_final<hud_item_binding<T, Block>, Kind, Mask>, Block, Init, Hud>>(id),
        id);
}

void* make_level() {
    return make_plain_object<igame_level>(16);
}
void* make_game() {
    return make_plain_object<cgame>(16);
}
void* make_hud() {
    // Registration passes just this function's address, so the UI module is looked up when the
    // function is called, not when the class is registered. Without a module the caller gets null
    // and a log line instead of a call through a null pointer.
    game_ui* ui = game_ui_installed();
    if (!ui) {
        log_printf("!G no HUD manager maker: the UI module is not registered");
        return nullptr;
    }
    return ui->make_hud_manager();
}
void* make_camera_track() {
    return make_plain_object<camera_track_player>(8);
}

} // namespace

// Each add stands alone: a failed one is logged, the rest still run, and nothing reports the
// failure to the caller. If two lines gave the same id the earlier one would win, because the
// factory refuses a second creator for a taken id, so the order would decide the clash.
void register_game_classes() {
    // "G_LEVEL "
    {
        // The trailing space belongs to the text from which the id is made, so it has to stay,
        // here and wherever the same id is built from text.
        const uint32_t id = make_clsid("G_LEVEL ");
        add(game_new<direct_creator>(8, id, &make_level), id);
    }
    // "G_PERSIS"
    {
        const uint32_t id = make_clsid("G_PERSIS");
        add(game_new<direct_creator>(8, id, &make_game), id);
    }
    // "HUD_MNGR"
    {
        const uint32_t id = make_clsid("HUD_MNGR");
        add(game_new<direct_creator>(8, id, &make_hud), id);
    }
    // "CAM_TRACK"
    {
        const uint32_t id = make_clsid("CAM_TRACK");
        add(game_new<direct_creator>(8, id, &make_camera_track), id);
    }
    // "PARTICLES"
    {
        const uint32_t id = make_clsid("PARTICLES");
        // particles_creator gets the id alone; no maker function is passed, unlike the four
        // registrations before it.
        add(game_new<particles_creator>(8, id), id);
    }
    // The number in class_section is a template argument and makes each numbered section a type of
    // its own. It goes with the class, not with the place in the list: 17 to 20 come first and 1
    // appears much later. Moving a line must leave its number alone, and reusing a number would
    // give two classes the same section type.
    add_class<lian, net_kind::position, 0x2000, with_section<centity_params, class_section<17>>,
              init_own_section>(class_id::lian);
    add_class<broadened_lian, net_kind::position, 0x2000, with_section<centity_params, class_section<18>>,
              init_own_section>(class_id::broadened_lian);
    add_class<biomass_large, net_kind::position, 0x2000, with_section<centity_params, class_section<19>>,
              init_own_section>(class_id::biomass_large);
    // flower has a section like the three classes before it but takes init_plain, so the binder
    // does not follow from the block and has to be picked for each class.
    add_class<flower, net_kind::position, 0x2000, with_section<centity_params, class_section<20>>,
              init_plain>(class_id::flower);
    // ammo and arrow go through add_class, so no HUD item type is given for them, although arrow
    // uses init_item, a binder that many add_item lines take too.
    add_class<ammo, net_kind::position, 0x2000, ammo_params, init_ammo>(class_id::ammo);
    add_class<arrow, net_kind::position, 0, arrow_params, init_item>(class_id::helsing_arrow);
    // centity itself is the class behind three ids, o_entity here and gateway and o_physics
    // further down, with equal arguments. A change to centity or its block reaches all three; a
    // change to one id's settings belongs on that id's line.
    add_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::o_entity);
    add_class<canimated_entity, net_kind::position, 0x2000, canimated_entity_params, init_plain>(
        class_id::o_anim_entity);
    // These three zones pass mask 0, as bush_zone does, while web_zone and base_zone pass 0x2000.
    // The mask is chosen per class, so it cannot be inferred from a neighbouring zone.
    add_class<waterzone, net_kind::position, 0, uobject_block, init_plain>(class_id::o_waterzone);
    add_class<claymore_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::claymore_zone);
    add_class<heap_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::heap_zone);
    add_class<lamp, net_kind::position, 0x2000, with_section<centity_params, class_section<13>>, init_plain>(
        class_id::o_hlamp);
    add_class<torch, net_kind::position, 0x2000, with_section<centity_params, class_section<14>>, init_plain>(
        class_id::torch);
    add_class<explosion, net_kind::position, 0, with_section<uobject_block, class_section<12>>,
              init_own_section>(class_id::o_explosion);
    add_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::anim_object);
    add_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::players_hands);
    add_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::players_knife);
    add_class<player_timer, net_kind::position, 0x2000, with_section<uobject_block, class_section<15>>,
              init_plain>(class_id::player_timer);
    // player_timer_animated extends centity_params where player_timer extends uobject_block, so
    // the two need different section types even though both are timers: 16 here, 15 there.
    add_class<player_timer_animated, net_kind::position, 0x2000,
              with_section<centity_params, class_section<16>>, init_plain>(class_id::player_timer_ulmar);
    add_class<patrol_point, net_kind::position, 0, uobject_block, init_plain>(class_id::patrol_point);
    add_class<drezina_moto, net_kind::position, 0, with_section<centity_params, class_section<1>>,
              init_plain>(class_id::drezina_moto);
    add_class<drezina_hand, net_kind::position, 0, with_section<centity_params, class_section<2>>,
              init_plain>(class_id::drezina_hand);
    add_class<anim_object, net_kind::position, 0x2000, uobject_block, init_plain>(
        class_id::hands_for_drezina);
    add_class<kulemet, net_kind::position, 0, with_section<centity_params, class_section<3>>,
              init_own_section>(class_id::kulemet);
    add_class<station_stand, net_kind::position, 0, centity_params, init_plain>(class_id::station_stand);
    add_class<ladder, net_kind::position, 0, with_section<uobject_block, class_section<4>>, init_plain>(
        class_id::ladder);
    add_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::gateway);
    add_class<siege_bomb, net_kind::position, 0x2000, with_section<centity_params, class_section<5>>,
              init_plain>(class_id::siege_bomb);
    // The one class of kind progress: net_io_state handles that kind with a single quantised value
    // and returns before the position, so the position is not part of this state.
    add_class<headquarter, net_kind::progress, 0x2000, with_section<centity_params, class_section<6>>,
              init_plain>(class_id::headquarter);
    add_class<bush, net_kind::position, 0x2000, with_section<centity_params, class_section<7>>, init_plain>(
        class_id::bush);
    add_class<bush_zone, net_kind::position, 0, uobject_block, init_plain>(class_id::bush_zone);
    // The three stretchy ids all carry section number 8, which keeps them on one block type and
    // one creator class; a new number on one of the lines would split them.
    add_class<stretchy_object, net_kind::position, 0x2000, with_section<centity_params, class_section<8>>,
              init_plain>(class_id::stretchy_man);
    add_class<stretchy_object, net_kind::position, 0x2000, with_section<centity_params, class_section<8>>,
              init_plain>(class_id::stretchy_hand);
    add_class<stretchy_object, net_kind::position, 0x2000, with_section<centity_params, class_section<8>>,
              init_plain>(class_id::stretchy_handleft);
    add_class<web, net_kind::position, 0x2000, with_section<centity_params, class_section<9>>, init_plain>(
        class_id::web);
    add_class<web_zone, net_kind::position, 0x2000, uobject_block, init_plain>(class_id::web_zone);
    add_class<breakable_ice, net_kind::position, 0x2000, with_section<uobject_block, class_section<10>>,
              init_plain>(class_id::breakable_ice);
    add_class<breakable_advanced, net_kind::position, 0x2000, with_section<uobject_block, class_section<11>>,
              init_plain>(class_id::breakable_advanced);
    // ragdoll here and simple_npc further down are the same class with equal arguments. Their kind
    // is position, so net_io_state carries no heading or pitch for them, unlike the actors that
    // follow.
    add_class<simple_npc, net_kind::position, 0x2000, centity_params, init_plain>(class_id::ragdoll);
    // For kind player net_io_state carries position, heading, pitch, luminosity, health, a packed
    // word and an inventory byte. The ids s_actor and player both make player_new with the same
    // settings.
    add_class<player_new, net_kind::player, 0, cplayer_params, init_class_binder>(class_id::s_actor);
    // Kind actor adds heading, pitch and two brain words to the position. The actor lines below
    // keep mask 0 and init_class_binder and differ in class and block. human_npc stands behind
    // npc, npc_fx and human alike.
    add_class<human_npc, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::npc);
    add_class<player_new, net_kind::player, 0, cplayer_params, init_class_binder>(class_id::player);
    add_class<human_npc, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::npc_fx);
    add_class<human_npc, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::human);
    // librarian also serves the id monster, as dark serves simple_monster and nosalis_female
    // serves nosach. The name of an id does not tell its class, and a change to one of these
    // classes reaches both of its ids.
    add_class<librarian, net_kind::actor, 0, monster_params, init_class_binder>(class_id::librarian);
    add_class<nosalis, net_kind::actor, 0, monster_params, init_class_binder>(class_id::nosalis);
    add_class<nosalis_female, net_kind::actor, 0, monster_params, init_class_binder>(
        class_id::nosalis_female);
    // ameba names a block of its own, as do lurker, watchman, aqua_male_small and aqua_female.
    // Many other creatures name monster_params directly, so a field added there enlarges the block
    // of each of them.
    add_class<ameba, net_kind::actor, 0, ameba_params, init_class_binder>(class_id::ameba);
    add_class<simple_brain_npc, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::simple);
    add_class<dark, net_kind::actor, 0, monster_params, init_class_binder>(class_id::dark);
    add_class<rat, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::rat);
    // kid is the class behind kid, woman and woman_strip, with equal arguments, so code that must
    // tell them apart cannot go by the class.
    add_class<kid, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::kid);
    add_class<darkchild, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::darkchild);
    add_class<kid, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::woman);
    add_class<kid, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::woman_strip);
    add_class<anomaly, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::anomaly);
    add_class<harpy, net_kind::actor, 0, monster_params, init_class_binder>(class_id::harpy);
    add_class<lurker, net_kind::actor, 0, lurker_params, init_class_binder>(class_id::lurker);
    add_class<watchman, net_kind::actor, 0, watchman_params, init_class_binder>(class_id::watchman);
    add_class<big_mother, net_kind::actor, 0, monster_params, init_class_binder>(class_id::big_mother);
    add_class<arahind, net_kind::actor, 0, monster_params, init_class_binder>(class_id::arahind);
    add_class<aqua_male_big, net_kind::actor, 0, monster_params, init_class_binder>(class_id::aqua_male_big);
    add_class<aqua_male_small, net_kind::actor, 0, aqua_male_small_params, init_class_binder>(
        class_id::aqua_male_small);
    add_class<aqua_female, net_kind::actor, 0, aqua_female_params, init_class_binder>(class_id::aqua_female);
    add_class<grizly, net_kind::actor, 0, monster_params, init_class_binder>(class_id::grizly);
    add_class<librarian, net_kind::actor, 0, monster_params, init_class_binder>(class_id::monster);
    add_class<simple_brain_npc, net_kind::actor, 0, base_npc_params, init_class_binder>(class_id::dummy_npc);
    add_class<dark, net_kind::actor, 0, monster_params, init_class_binder>(class_id::simple_monster);
    // These two lines interrupt the actors with kind position, mask 0x2000 and init_plain; nosach
    // then returns to the actor settings.
    add_class<centity, net_kind::position, 0x2000, centity_params, init_plain>(class_id::o_physics);
    add_class<simple_npc, net_kind::position, 0x2000, centity_params, init_plain>(class_id::simple_npc);
    add_class<nosalis_female, net_kind::actor, 0, monster_params, init_class_binder>(class_id::nosach);
    // Carried items start here. In net_io_state kind item carries just the position, exactly like
    // kind position. The number in class_hud_item makes a separate HUD type: magazined_hud_item
    // uses 1 to 17, weapon_hud_item 20 to 24 and chud_item 30 to 35. These numbers are independent
    // of those in class_section, so 1 may occur in both.
    add_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_ak74);
    // Mind the ids: weapon_ak74 above is made as weapon_ubludok, while weapon_ak74_test here and
    // weapon_ak_74 further down are made as weapon_ak_74. A single underscore separates two ids
    // with different classes.
    add_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_ak74_test);
    add_item<weapon, weapon_params, net_kind::item, 0x2000, init_weapon, hud_maker<weapon_hud_item>>(
        class_id::weapon);
    // weapon_ak_74, weapon_aksu and weapon_rpk repeat every template argument of weapon_ak74_test,
    // HUD number 2 included, so the four ids run on one creator class.
    add_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_ak_74);
    add_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_aksu);
    add_item<weapon_ak_74, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 2>>>(class_id::weapon_rpk);
    // weapon_magazined_params is also the block of tihar, helsing, uboynicheg, duplet, revolver,
    // abzac and hellbreath, so a change to it touches all these weapons together.
    add_item<weapon_ashot, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 3>>>(class_id::weapon_ashot);
    // HUD number 4 serves both weapon_vsv and weapon_saiga, so a HUD number is not unique to a
    // weapon class. Both also use weapon_ak_74_params, as does weapon_2012, so that block cannot
    // be changed for one weapon alone.
    add_item<weapon_vsv, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 4>>>(class_id::weapon_vsv);
    add_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_ventil);
    add_item<weapon_padonag, weapon_padonag_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 6>>>(class_id::weapon_padonag);
    // weapon_preved and weapon_vyhlop are made exactly as weapon_ventil is, with the same block
    // and HUD number 5.
    add_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_preved);
    add_item<weapon_ventil, weapon_ventil_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 5>>>(class_id::weapon_vyhlop);
    add_item<weapon_saiga, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 4>>>(class_id::weapon_saiga);
    add_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_tumak);
    add_item<weapon_2012, weapon_ak_74_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 7>>>(class_id::weapon_2012);
    add_item<weapon_gatling, weapon_gatling_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 8>>>(class_id::weapon_gatling);
    add_item<weapon_tihar, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 9>>>(class_id::weapon_tihar);
    add_item<weapon_helsing, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 10>>>(class_id::weapon_helsing);
    add_item<weapon_medved, weapon_medved_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 11>>>(class_id::weapon_medved);
    add_item<weapon_flamethrower, weapon_flamethrower_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 12>>>(class_id::weapon_flamethrower);
    add_item<weapon_uboynicheg, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 13>>>(class_id::weapon_uboynicheg);
    add_item<weapon_uboynicheg, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 13>>>(class_id::weapon_bigun);
    add_item<weapon_duplet, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 14>>>(class_id::weapon_duplet);
    add_item<weapon_revolver, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 15>>>(class_id::weapon_revolver);
    add_item<weapon_abzac, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 16>>>(class_id::weapon_abzac);
    add_item<weapon_hellbreath, weapon_magazined_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 17>>>(class_id::weapon_hellbreath);
    // The dynamites take init_item_binder instead of init_weapon, and weapon_hud_item instead of
    // magazined_hud_item. The class dynamite stands behind weapon_dynamite, weapon_flame_dynamite
    // and weapon_launcher_time, all with HUD number 20, while the sticky and c4 classes have their
    // own blocks and numbers 21 and 22.
    add_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
             hud_maker<class_hud_item<weapon_hud_item, 20>>>(class_id::weapon_dynamite);
    add_item<sticky_dynamite, sticky_dynamite_params, net_kind::item, 0x2000, init_item_binder,
             hud_maker<class_hud_item<weapon_hud_item, 21>>>(class_id::weapon_sticky_dynamite);
    add_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
             hud_maker<class_hud_item<weapon_hud_item, 20>>>(class_id::weapon_flame_dynamite);
    add_item<c4_dynamite, c4_dynamite_params, net_kind::item, 0x2000, init_item_binder,
             hud_maker<class_hud_item<weapon_hud_item, 22>>>(class_id::weapon_c4_dynamite);
    // The one class of kind mine: net_io_state adds the heading to the position, so the direction
    // travels too, in one byte. With kind item, as on the neighbouring lines, the heading would be
    // left out.
    add_item<claymore, claymore_params, net_kind::mine, 0x2000, init_item_binder, hud_maker<chud_item>>(
        class_id::weapon_claymore);
    add_item<macheta, macheta_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<weapon_hud_item, 23>>>(class_id::weapon_macheta);
    add_item<dagger, dagger_params, net_kind::item, 0x2000, init_weapon_with_section,
             hud_maker<class_hud_item<weapon_hud_item, 24>>>(class_id::weapon_dagger);
    add_item<weapon_ubludok, weapon_ubludok_params, net_kind::item, 0x2000, init_weapon,
             hud_maker<class_hud_item<magazined_hud_item, 1>>>(class_id::weapon_ubludok);
    add_item<dynamite, dynamite_params, net_kind::item, 0x2000, init_item_binder,
             hud_maker<class_hud_item<weapon_hud_item, 20>>>(class_id::weapon_launcher_time);
    add_item<player_map, player_map_params, net_kind::item, 0x2000, init_item,
             hud_maker<class_hud_item<chud_item, 30>>>(class_id::player_map);
    add_item<heap, heap_params, net_kind::item, 0x2000, init_item_with_section,
             hud_maker<class_hud_item<chud_item, 31>>>(class_id::heap);
    add_item<lighter, lighter_params, net_kind::item, 0x2000, init_item,
             hud_maker<class_hud_item<chud_item, 32>>>(class_id::lighter);
    add_item<shield, shield_params, net_kind::item, 0x2000, init_item,
             hud_maker<class_hud_item<chud_item, 33>>>(class_id::shield);
    add_item<gasmask, gasmask_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::gasmask);
    add_item<device, device_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::device);
    add_item<weapon_item, weapon_item_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::weapon_item);
    // weapon_item_laser shares weapon_item_params with weapon_item yet takes
    // init_item_with_section and a numbered HUD type, so sharing a block does not mean sharing a
    // binder.
    add_item<weapon_item_laser, weapon_item_params, net_kind::item, 0x2000, init_item_with_section,
             hud_maker<class_hud_item<chud_item, 34>>>(class_id::weapon_item_laser);
    add_item<weapon_item_noobetube, noobetube_params, net_kind::item, 0x2000, init_item,
             hud_maker<chud_item>>(class_id::weapon_item_noobetube);
    add_item<weapon_item_noobegun, noobegun_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::weapon_item_noobegun);
    add_item<medkit, medkit_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::medkit);
    // filter reuses device_params, so a change made to that block for device reaches filter as
    // well.
    add_item<filter, device_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::filter);
    add_item<charger, charger_params, net_kind::item, 0x2000, init_item,
             hud_maker<class_hud_item<chud_item, 35>>>(class_id::charger);
    add_item<nightvision, nightvision_params, net_kind::item, 0x2000, init_item, hud_maker<chud_item>>(
        class_id::nightvision);
    // From here on the ids are made from text on the spot instead of being taken from class_id. A
    // misspelt text still compiles and registers the class under the wrong id. These lines share
    // kind position, mask 0x2000 and init_plain; entity_as alone uses centity_params, the rest
    // uobject_block.
    add_class<entity_as, net_kind::position, 0x2000, centity_params, init_plain>(make_clsid("ANIMSCRIPT"));
    add_class<proxy, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("PROXY"));
    add_class<uobject_effect, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("EFFECT"));
    // EFFECT and EFFECTM differ by one letter but name two classes, so a slip in the text picks
    // the other class.
    add_class<effectm, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("EFFECTM"));
    add_class<static_prop, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("STATICPROP"));
    add_class<uobject_static_breakable, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("STATICPROP_BREAKABLE"));
    add_class<soft_entity, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("SOFT_ENTITY"));
    add_class<soft_entity_inst, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("SOFT_ENTITY_INST"));
    add_class<force_field, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("FORCE_FIELD"));
    add_class<vs_object, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("VISUALSCRIPT"));
    add_class<vs_object_ref, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("VISUALSCRIPT_REF"));
    add_class<ai_point, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("O_AIPOINT"));
    add_class<interest_point, net_kind::position, 0x2000, uobject_block, init_plain>(
        make_clsid("O_INTEREST"));
    add_class<base_zone, net_kind::position, 0x2000, uobject_block, init_plain>(make_clsid("O_BASEZONE"));
}
