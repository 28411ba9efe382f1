// The registration of the game's classes: one creator per class id, in the fixed order of the
// class-id table. Ids on one line of the catalogue share a creator class (one constructor and one
// block type) but every id has a creator object of its own, hence a cache of its own and records
// named after its own id. Generated from the catalogue; the order is part of it.
#include "game/object/game_classes.h"

#include "core/crc/crc32.h"
#include "game/devices/device_classes.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_ids.h"
#include "game/object/net_final.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/hud_interface.h"
#include "game/world/world_classes.h"

namespace {

// Creators come from the engine heap (8-byte aligned); a creator that cannot be made is not
// registered, and creating its class then finds no creator.
template <class C> object_creator* creator_maker(uint32_t id) {
    return game_new<C>(8, id);
}

void add(object_creator* c, uint32_t id) {
    if (!c) {
        log_printf("!G register_game_classes: out of memory for the creator of class %08X", id);
        return;
    }
    if (!object_factory_register(c)) delete c;
}

void* make_level() {
    return make_plain_object<igame_level>(16);
}
void* make_game() {
    return make_plain_object<cgame>(16);
}
void* make_hud() {
    hud_manager_maker m = hud_manager_get_maker();
    if (!m) {
        log_printf("!G no HUD manager maker: the UI module is not registered");
        return nullptr;
    }
    return m();
}
void* make_camera_track() {
    return make_plain_object<camera_track_player>(8);
}

} // namespace

void register_game_classes() {
    // "G_LEVEL "
    {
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
        add(game_new<particles_creator>(8, id), id);
    }
    // "LIAN"
    {
        const uint32_t id = class_id::lian;
        add(creator_maker<class_creator<net_final<lian, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<17>>, init_own_section>>(
                id),
            id);
    }
    // "BROADENED_LIAN"
    {
        const uint32_t id = class_id::broadened_lian;
        add(creator_maker<class_creator<net_final<broadened_lian, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<18>>, init_own_section>>(
                id),
            id);
    }
    // "BIOMASS_LARGE"
    {
        const uint32_t id = class_id::biomass_large;
        add(creator_maker<class_creator<net_final<biomass_large, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<19>>, init_own_section>>(
                id),
            id);
    }
    // "FLOWER"
    {
        const uint32_t id = class_id::flower;
        add(creator_maker<class_creator<net_final<flower, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<20>>, init_plain>>(id),
            id);
    }
    // "AMMO"
    {
        const uint32_t id = class_id::ammo;
        add(creator_maker<class_creator<net_final<ammo, net_kind::position, 0x2000>, ammo_params, init_ammo>>(
                id),
            id);
    }
    // "HELSING_ARROW"
    {
        const uint32_t id = class_id::helsing_arrow;
        add(creator_maker<class_creator<net_final<arrow, net_kind::position, 0>, arrow_params, init_item>>(
                id),
            id);
    }
    // "O_ENTITY"
    {
        const uint32_t id = class_id::o_entity;
        add(creator_maker<
                class_creator<net_final<centity, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "O_ANIM_ENTITY"
    {
        const uint32_t id = class_id::o_anim_entity;
        add(creator_maker<class_creator<net_final<canimated_entity, net_kind::position, 0x2000>,
                                        canimated_entity_params, init_plain>>(id),
            id);
    }
    // "O_WATERZONE"
    {
        const uint32_t id = class_id::o_waterzone;
        add(creator_maker<
                class_creator<net_final<waterzone, net_kind::position, 0>, uobject_block, init_plain>>(id),
            id);
    }
    // "CLAYMORE_ZONE"
    {
        const uint32_t id = class_id::claymore_zone;
        add(creator_maker<
                class_creator<net_final<claymore_zone, net_kind::position, 0>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "HEAP_ZONE"
    {
        const uint32_t id = class_id::heap_zone;
        add(creator_maker<
                class_creator<net_final<heap_zone, net_kind::position, 0>, uobject_block, init_plain>>(id),
            id);
    }
    // "o_hlamp"
    {
        const uint32_t id = class_id::o_hlamp;
        add(creator_maker<class_creator<net_final<lamp, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<13>>, init_plain>>(id),
            id);
    }
    // "TORCH"
    {
        const uint32_t id = class_id::torch;
        add(creator_maker<class_creator<net_final<torch, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<14>>, init_plain>>(id),
            id);
    }
    // "O_EXPLOSION"
    {
        const uint32_t id = class_id::o_explosion;
        add(creator_maker<class_creator<net_final<explosion, net_kind::position, 0>,
                                        with_section<uobject_block, class_section<12>>, init_own_section>>(
                id),
            id);
    }
    // "ANIM_OBJECT"
    {
        const uint32_t id = class_id::anim_object;
        add(creator_maker<
                class_creator<net_final<anim_object, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "PLAYERS_HANDS"
    {
        const uint32_t id = class_id::players_hands;
        add(creator_maker<
                class_creator<net_final<anim_object, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "PLAYERS_KNIFE"
    {
        const uint32_t id = class_id::players_knife;
        add(creator_maker<
                class_creator<net_final<anim_object, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "PLAYER_TIMER"
    {
        const uint32_t id = class_id::player_timer;
        add(creator_maker<class_creator<net_final<player_timer, net_kind::position, 0x2000>,
                                        with_section<uobject_block, class_section<15>>, init_plain>>(id),
            id);
    }
    // "PLAYER_TIMER_ULMAR"
    {
        const uint32_t id = class_id::player_timer_ulmar;
        add(creator_maker<class_creator<net_final<player_timer_animated, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<16>>, init_plain>>(id),
            id);
    }
    // "PATROL_POINT"
    {
        const uint32_t id = class_id::patrol_point;
        add(creator_maker<
                class_creator<net_final<patrol_point, net_kind::position, 0>, uobject_block, init_plain>>(id),
            id);
    }
    // "DREZINA_MOTO"
    {
        const uint32_t id = class_id::drezina_moto;
        add(creator_maker<class_creator<net_final<drezina_moto, net_kind::position, 0>,
                                        with_section<centity_params, class_section<1>>, init_plain>>(id),
            id);
    }
    // "DREZINA_HAND"
    {
        const uint32_t id = class_id::drezina_hand;
        add(creator_maker<class_creator<net_final<drezina_hand, net_kind::position, 0>,
                                        with_section<centity_params, class_section<2>>, init_plain>>(id),
            id);
    }
    // "HANDS_FOR_DREZINA"
    {
        const uint32_t id = class_id::hands_for_drezina;
        add(creator_maker<
                class_creator<net_final<anim_object, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "KULEMET"
    {
        const uint32_t id = class_id::kulemet;
        add(creator_maker<class_creator<net_final<kulemet, net_kind::position, 0>,
                                        with_section<centity_params, class_section<3>>, init_own_section>>(
                id),
            id);
    }
    // "STATION_STAND"
    {
        const uint32_t id = class_id::station_stand;
        add(creator_maker<
                class_creator<net_final<station_stand, net_kind::position, 0>, centity_params, init_plain>>(
                id),
            id);
    }
    // "LADDER"
    {
        const uint32_t id = class_id::ladder;
        add(creator_maker<class_creator<net_final<ladder, net_kind::position, 0>,
                                        with_section<uobject_block, class_section<4>>, init_plain>>(id),
            id);
    }
    // "GATEWAY"
    {
        const uint32_t id = class_id::gateway;
        add(creator_maker<
                class_creator<net_final<centity, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "siege_bomb"
    {
        const uint32_t id = class_id::siege_bomb;
        add(creator_maker<class_creator<net_final<siege_bomb, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<5>>, init_plain>>(id),
            id);
    }
    // "headquarter"
    {
        const uint32_t id = class_id::headquarter;
        add(creator_maker<class_creator<net_final<headquarter, net_kind::progress, 0x2000>,
                                        with_section<centity_params, class_section<6>>, init_plain>>(id),
            id);
    }
    // "BUSH"
    {
        const uint32_t id = class_id::bush;
        add(creator_maker<class_creator<net_final<bush, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<7>>, init_plain>>(id),
            id);
    }
    // "BUSH_ZONE"
    {
        const uint32_t id = class_id::bush_zone;
        add(creator_maker<
                class_creator<net_final<bush_zone, net_kind::position, 0>, uobject_block, init_plain>>(id),
            id);
    }
    // "STRETCHY_MAN"
    {
        const uint32_t id = class_id::stretchy_man;
        add(creator_maker<class_creator<net_final<stretchy_object, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<8>>, init_plain>>(id),
            id);
    }
    // "STRETCHY_HAND"
    {
        const uint32_t id = class_id::stretchy_hand;
        add(creator_maker<class_creator<net_final<stretchy_object, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<8>>, init_plain>>(id),
            id);
    }
    // "STRETCHY_HANDLEFT"
    {
        const uint32_t id = class_id::stretchy_handleft;
        add(creator_maker<class_creator<net_final<stretchy_object, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<8>>, init_plain>>(id),
            id);
    }
    // "WEB"
    {
        const uint32_t id = class_id::web;
        add(creator_maker<class_creator<net_final<web, net_kind::position, 0x2000>,
                                        with_section<centity_params, class_section<9>>, init_plain>>(id),
            id);
    }
    // "WEB_ZONE"
    {
        const uint32_t id = class_id::web_zone;
        add(creator_maker<
                class_creator<net_final<web_zone, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "BREAKABLE_ICE"
    {
        const uint32_t id = class_id::breakable_ice;
        add(creator_maker<class_creator<net_final<breakable_ice, net_kind::position, 0x2000>,
                                        with_section<uobject_block, class_section<10>>, init_plain>>(id),
            id);
    }
    // "BREAKABLE_ADVANCED"
    {
        const uint32_t id = class_id::breakable_advanced;
        add(creator_maker<class_creator<net_final<breakable_advanced, net_kind::position, 0x2000>,
                                        with_section<uobject_block, class_section<11>>, init_plain>>(id),
            id);
    }
    // "RAGDOLL"
    {
        const uint32_t id = class_id::ragdoll;
        add(creator_maker<
                class_creator<net_final<simple_npc, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "s_actor"
    {
        const uint32_t id = class_id::s_actor;
        add(creator_maker<
                class_creator<net_final<player_new, net_kind::player, 0>, cplayer_params, init_class_binder>>(
                id),
            id);
    }
    // "NPC"
    {
        const uint32_t id = class_id::npc;
        add(creator_maker<
                class_creator<net_final<human_npc, net_kind::actor, 0>, base_npc_params, init_class_binder>>(
                id),
            id);
    }
    // "PLAYER"
    {
        const uint32_t id = class_id::player;
        add(creator_maker<
                class_creator<net_final<player_new, net_kind::player, 0>, cplayer_params, init_class_binder>>(
                id),
            id);
    }
    // "NPC_FX"
    {
        const uint32_t id = class_id::npc_fx;
        add(creator_maker<
                class_creator<net_final<human_npc, net_kind::actor, 0>, base_npc_params, init_class_binder>>(
                id),
            id);
    }
    // "HUMAN"
    {
        const uint32_t id = class_id::human;
        add(creator_maker<
                class_creator<net_final<human_npc, net_kind::actor, 0>, base_npc_params, init_class_binder>>(
                id),
            id);
    }
    // "LIBRARIAN"
    {
        const uint32_t id = class_id::librarian;
        add(creator_maker<
                class_creator<net_final<librarian, net_kind::actor, 0>, monster_params, init_class_binder>>(
                id),
            id);
    }
    // "NOSALIS"
    {
        const uint32_t id = class_id::nosalis;
        add(creator_maker<
                class_creator<net_final<nosalis, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "NOSALIS_FEMALE"
    {
        const uint32_t id = class_id::nosalis_female;
        add(creator_maker<class_creator<net_final<nosalis_female, net_kind::actor, 0>, monster_params,
                                        init_class_binder>>(id),
            id);
    }
    // "AMEBA"
    {
        const uint32_t id = class_id::ameba;
        add(creator_maker<
                class_creator<net_final<ameba, net_kind::actor, 0>, ameba_params, init_class_binder>>(id),
            id);
    }
    // "SIMPLE"
    {
        const uint32_t id = class_id::simple;
        add(creator_maker<class_creator<net_final<simple_brain_npc, net_kind::actor, 0>, base_npc_params,
                                        init_class_binder>>(id),
            id);
    }
    // "DARK"
    {
        const uint32_t id = class_id::dark;
        add(creator_maker<
                class_creator<net_final<dark, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "RAT"
    {
        const uint32_t id = class_id::rat;
        add(creator_maker<
                class_creator<net_final<rat, net_kind::actor, 0>, base_npc_params, init_class_binder>>(id),
            id);
    }
    // "KID"
    {
        const uint32_t id = class_id::kid;
        add(creator_maker<
                class_creator<net_final<kid, net_kind::actor, 0>, base_npc_params, init_class_binder>>(id),
            id);
    }
    // "DARKCHILD"
    {
        const uint32_t id = class_id::darkchild;
        add(creator_maker<
                class_creator<net_final<darkchild, net_kind::actor, 0>, base_npc_params, init_class_binder>>(
                id),
            id);
    }
    // "WOMAN"
    {
        const uint32_t id = class_id::woman;
        add(creator_maker<
                class_creator<net_final<kid, net_kind::actor, 0>, base_npc_params, init_class_binder>>(id),
            id);
    }
    // "WOMAN_STRIP"
    {
        const uint32_t id = class_id::woman_strip;
        add(creator_maker<
                class_creator<net_final<kid, net_kind::actor, 0>, base_npc_params, init_class_binder>>(id),
            id);
    }
    // "ANOMALY"
    {
        const uint32_t id = class_id::anomaly;
        add(creator_maker<
                class_creator<net_final<anomaly, net_kind::actor, 0>, base_npc_params, init_class_binder>>(
                id),
            id);
    }
    // "HARPY"
    {
        const uint32_t id = class_id::harpy;
        add(creator_maker<
                class_creator<net_final<harpy, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "LURKER"
    {
        const uint32_t id = class_id::lurker;
        add(creator_maker<
                class_creator<net_final<lurker, net_kind::actor, 0>, lurker_params, init_class_binder>>(id),
            id);
    }
    // "WATCHMAN"
    {
        const uint32_t id = class_id::watchman;
        add(creator_maker<
                class_creator<net_final<watchman, net_kind::actor, 0>, watchman_params, init_class_binder>>(
                id),
            id);
    }
    // "BIG_MOTHER"
    {
        const uint32_t id = class_id::big_mother;
        add(creator_maker<
                class_creator<net_final<big_mother, net_kind::actor, 0>, monster_params, init_class_binder>>(
                id),
            id);
    }
    // "ARAHIND"
    {
        const uint32_t id = class_id::arahind;
        add(creator_maker<
                class_creator<net_final<arahind, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "AQUA_MALE_BIG"
    {
        const uint32_t id = class_id::aqua_male_big;
        add(creator_maker<class_creator<net_final<aqua_male_big, net_kind::actor, 0>, monster_params,
                                        init_class_binder>>(id),
            id);
    }
    // "AQUA_MALE_SMALL"
    {
        const uint32_t id = class_id::aqua_male_small;
        add(creator_maker<class_creator<net_final<aqua_male_small, net_kind::actor, 0>,
                                        aqua_male_small_params, init_class_binder>>(id),
            id);
    }
    // "AQUA_FEMALE"
    {
        const uint32_t id = class_id::aqua_female;
        add(creator_maker<class_creator<net_final<aqua_female, net_kind::actor, 0>, aqua_female_params,
                                        init_class_binder>>(id),
            id);
    }
    // "GRIZLY"
    {
        const uint32_t id = class_id::grizly;
        add(creator_maker<
                class_creator<net_final<grizly, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "MONSTER"
    {
        const uint32_t id = class_id::monster;
        add(creator_maker<
                class_creator<net_final<librarian, net_kind::actor, 0>, monster_params, init_class_binder>>(
                id),
            id);
    }
    // "DUMMY_NPC"
    {
        const uint32_t id = class_id::dummy_npc;
        add(creator_maker<class_creator<net_final<simple_brain_npc, net_kind::actor, 0>, base_npc_params,
                                        init_class_binder>>(id),
            id);
    }
    // "SIMPLE_MONSTER"
    {
        const uint32_t id = class_id::simple_monster;
        add(creator_maker<
                class_creator<net_final<dark, net_kind::actor, 0>, monster_params, init_class_binder>>(id),
            id);
    }
    // "O_PHYSICS"
    {
        const uint32_t id = class_id::o_physics;
        add(creator_maker<
                class_creator<net_final<centity, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "SIMPLE_NPC"
    {
        const uint32_t id = class_id::simple_npc;
        add(creator_maker<
                class_creator<net_final<simple_npc, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "NOSACH"
    {
        const uint32_t id = class_id::nosach;
        add(creator_maker<class_creator<net_final<nosalis_female, net_kind::actor, 0>, monster_params,
                                        init_class_binder>>(id),
            id);
    }
    // "WEAPON_AK74"
    {
        const uint32_t id = class_id::weapon_ak74;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ubludok, weapon_ubludok_params>, net_kind::item, 0x2000>,
                weapon_ubludok_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 1>>>>(id),
            id);
    }
    // "WEAPON_AK74_TEST"
    {
        const uint32_t id = class_id::weapon_ak74_test;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ak_74, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 2>>>>(id),
            id);
    }
    // "WEAPON"
    {
        const uint32_t id = class_id::weapon;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<weapon, weapon_params>, net_kind::item, 0x2000>,
                             weapon_params, init_weapon, hud_maker<weapon_hud_item>>>(id),
            id);
    }
    // "WEAPON_AK_74"
    {
        const uint32_t id = class_id::weapon_ak_74;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ak_74, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 2>>>>(id),
            id);
    }
    // "WEAPON_AKSU"
    {
        const uint32_t id = class_id::weapon_aksu;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ak_74, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 2>>>>(id),
            id);
    }
    // "WEAPON_RPK"
    {
        const uint32_t id = class_id::weapon_rpk;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ak_74, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 2>>>>(id),
            id);
    }
    // "WEAPON_ASHOT"
    {
        const uint32_t id = class_id::weapon_ashot;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ashot, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 3>>>>(id),
            id);
    }
    // "WEAPON_VSV"
    {
        const uint32_t id = class_id::weapon_vsv;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_vsv, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 4>>>>(id),
            id);
    }
    // "WEAPON_VENTIL"
    {
        const uint32_t id = class_id::weapon_ventil;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ventil, weapon_ventil_params>, net_kind::item, 0x2000>,
                weapon_ventil_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 5>>>>(id),
            id);
    }
    // "WEAPON_PADONAG"
    {
        const uint32_t id = class_id::weapon_padonag;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_padonag, weapon_padonag_params>, net_kind::item, 0x2000>,
                weapon_padonag_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 6>>>>(id),
            id);
    }
    // "WEAPON_PREVED"
    {
        const uint32_t id = class_id::weapon_preved;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ventil, weapon_ventil_params>, net_kind::item, 0x2000>,
                weapon_ventil_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 5>>>>(id),
            id);
    }
    // "WEAPON_VYHLOP"
    {
        const uint32_t id = class_id::weapon_vyhlop;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ventil, weapon_ventil_params>, net_kind::item, 0x2000>,
                weapon_ventil_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 5>>>>(id),
            id);
    }
    // "WEAPON_SAIGA"
    {
        const uint32_t id = class_id::weapon_saiga;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_saiga, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 4>>>>(id),
            id);
    }
    // "WEAPON_TUMAK"
    {
        const uint32_t id = class_id::weapon_tumak;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ubludok, weapon_ubludok_params>, net_kind::item, 0x2000>,
                weapon_ubludok_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 1>>>>(id),
            id);
    }
    // "WEAPON_2012"
    {
        const uint32_t id = class_id::weapon_2012;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_2012, weapon_ak_74_params>, net_kind::item, 0x2000>,
                weapon_ak_74_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 7>>>>(id),
            id);
    }
    // "WEAPON_GATLING"
    {
        const uint32_t id = class_id::weapon_gatling;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_gatling, weapon_gatling_params>, net_kind::item, 0x2000>,
                weapon_gatling_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 8>>>>(id),
            id);
    }
    // "WEAPON_TIHAR"
    {
        const uint32_t id = class_id::weapon_tihar;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_tihar, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 9>>>>(id),
            id);
    }
    // "WEAPON_HELSING"
    {
        const uint32_t id = class_id::weapon_helsing;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_helsing, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 10>>>>(id),
            id);
    }
    // "WEAPON_MEDVED"
    {
        const uint32_t id = class_id::weapon_medved;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_medved, weapon_medved_params>, net_kind::item, 0x2000>,
                weapon_medved_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 11>>>>(id),
            id);
    }
    // "WEAPON_FLAMETHROWER"
    {
        const uint32_t id = class_id::weapon_flamethrower;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_flamethrower, weapon_flamethrower_params>, net_kind::item,
                          0x2000>,
                weapon_flamethrower_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 12>>>>(
                id),
            id);
    }
    // "WEAPON_UBOYNICHEG"
    {
        const uint32_t id = class_id::weapon_uboynicheg;
        add(creator_maker<item_creator<net_final<hud_item_binding<weapon_uboynicheg, weapon_magazined_params>,
                                                 net_kind::item, 0x2000>,
                                       weapon_magazined_params, init_weapon,
                                       hud_maker<class_hud_item<magazined_hud_item, 13>>>>(id),
            id);
    }
    // "WEAPON_BIGUN"
    {
        const uint32_t id = class_id::weapon_bigun;
        add(creator_maker<item_creator<net_final<hud_item_binding<weapon_uboynicheg, weapon_magazined_params>,
                                                 net_kind::item, 0x2000>,
                                       weapon_magazined_params, init_weapon,
                                       hud_maker<class_hud_item<magazined_hud_item, 13>>>>(id),
            id);
    }
    // "WEAPON_DUPLET"
    {
        const uint32_t id = class_id::weapon_duplet;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_duplet, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 14>>>>(id),
            id);
    }
    // "WEAPON_REVOLVER"
    {
        const uint32_t id = class_id::weapon_revolver;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_revolver, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 15>>>>(id),
            id);
    }
    // "WEAPON_ABZAC"
    {
        const uint32_t id = class_id::weapon_abzac;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_abzac, weapon_magazined_params>, net_kind::item, 0x2000>,
                weapon_magazined_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 16>>>>(id),
            id);
    }
    // "WEAPON_HELLBREATH"
    {
        const uint32_t id = class_id::weapon_hellbreath;
        add(creator_maker<item_creator<net_final<hud_item_binding<weapon_hellbreath, weapon_magazined_params>,
                                                 net_kind::item, 0x2000>,
                                       weapon_magazined_params, init_weapon,
                                       hud_maker<class_hud_item<magazined_hud_item, 17>>>>(id),
            id);
    }
    // "WEAPON_DYNAMITE"
    {
        const uint32_t id = class_id::weapon_dynamite;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<dynamite, dynamite_params>, net_kind::item, 0x2000>,
                dynamite_params, init_item_binder, hud_maker<class_hud_item<weapon_hud_item, 20>>>>(id),
            id);
    }
    // "WEAPON_STICKY_DYNAMITE"
    {
        const uint32_t id = class_id::weapon_sticky_dynamite;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<sticky_dynamite, sticky_dynamite_params>, net_kind::item, 0x2000>,
                sticky_dynamite_params, init_item_binder, hud_maker<class_hud_item<weapon_hud_item, 21>>>>(
                id),
            id);
    }
    // "WEAPON_FLAME_DYNAMITE"
    {
        const uint32_t id = class_id::weapon_flame_dynamite;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<dynamite, dynamite_params>, net_kind::item, 0x2000>,
                dynamite_params, init_item_binder, hud_maker<class_hud_item<weapon_hud_item, 20>>>>(id),
            id);
    }
    // "WEAPON_C4_DYNAMITE"
    {
        const uint32_t id = class_id::weapon_c4_dynamite;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<c4_dynamite, c4_dynamite_params>, net_kind::item, 0x2000>,
                c4_dynamite_params, init_item_binder, hud_maker<class_hud_item<weapon_hud_item, 22>>>>(id),
            id);
    }
    // "WEAPON_CLAYMORE"
    {
        const uint32_t id = class_id::weapon_claymore;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<claymore, claymore_params>, net_kind::mine, 0x2000>,
                             claymore_params, init_item_binder, hud_maker<chud_item>>>(id),
            id);
    }
    // "WEAPON_MACHETA"
    {
        const uint32_t id = class_id::weapon_macheta;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<macheta, macheta_params>, net_kind::item, 0x2000>,
                             macheta_params, init_weapon, hud_maker<class_hud_item<weapon_hud_item, 23>>>>(
                id),
            id);
    }
    // "WEAPON_DAGGER"
    {
        const uint32_t id = class_id::weapon_dagger;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<dagger, dagger_params>, net_kind::item, 0x2000>, dagger_params,
                init_weapon_with_section, hud_maker<class_hud_item<weapon_hud_item, 24>>>>(id),
            id);
    }
    // "WEAPON_UBLUDOK"
    {
        const uint32_t id = class_id::weapon_ubludok;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_ubludok, weapon_ubludok_params>, net_kind::item, 0x2000>,
                weapon_ubludok_params, init_weapon, hud_maker<class_hud_item<magazined_hud_item, 1>>>>(id),
            id);
    }
    // "WEAPON_LAUNCHER_TIME"
    {
        const uint32_t id = class_id::weapon_launcher_time;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<dynamite, dynamite_params>, net_kind::item, 0x2000>,
                dynamite_params, init_item_binder, hud_maker<class_hud_item<weapon_hud_item, 20>>>>(id),
            id);
    }
    // "PLAYER_MAP"
    {
        const uint32_t id = class_id::player_map;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<player_map, player_map_params>, net_kind::item, 0x2000>,
                player_map_params, init_item, hud_maker<class_hud_item<chud_item, 30>>>>(id),
            id);
    }
    // "HEAP"
    {
        const uint32_t id = class_id::heap;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<heap, heap_params>, net_kind::item, 0x2000>,
                             heap_params, init_item_with_section, hud_maker<class_hud_item<chud_item, 31>>>>(
                id),
            id);
    }
    // "LIGHTER"
    {
        const uint32_t id = class_id::lighter;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<lighter, lighter_params>, net_kind::item, 0x2000>,
                             lighter_params, init_item, hud_maker<class_hud_item<chud_item, 32>>>>(id),
            id);
    }
    // "SHIELD"
    {
        const uint32_t id = class_id::shield;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<shield, shield_params>, net_kind::item, 0x2000>,
                             shield_params, init_item, hud_maker<class_hud_item<chud_item, 33>>>>(id),
            id);
    }
    // "GASMASK"
    {
        const uint32_t id = class_id::gasmask;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<gasmask, gasmask_params>, net_kind::item, 0x2000>,
                             gasmask_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "DEVICE"
    {
        const uint32_t id = class_id::device;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<device, device_params>, net_kind::item, 0x2000>,
                             device_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "WEAPON_ITEM"
    {
        const uint32_t id = class_id::weapon_item;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_item, weapon_item_params>, net_kind::item, 0x2000>,
                weapon_item_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "WEAPON_ITEM_LASER"
    {
        const uint32_t id = class_id::weapon_item_laser;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_item_laser, weapon_item_params>, net_kind::item, 0x2000>,
                weapon_item_params, init_item_with_section, hud_maker<class_hud_item<chud_item, 34>>>>(id),
            id);
    }
    // "WEAPON_ITEM_NOOBETUBE"
    {
        const uint32_t id = class_id::weapon_item_noobetube;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_item_noobetube, noobetube_params>, net_kind::item, 0x2000>,
                noobetube_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "WEAPON_ITEM_NOOBEGUN"
    {
        const uint32_t id = class_id::weapon_item_noobegun;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<weapon_item_noobegun, noobegun_params>, net_kind::item, 0x2000>,
                noobegun_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "MEDKIT"
    {
        const uint32_t id = class_id::medkit;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<medkit, medkit_params>, net_kind::item, 0x2000>,
                             medkit_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "FILTER"
    {
        const uint32_t id = class_id::filter;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<filter, device_params>, net_kind::item, 0x2000>,
                             device_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "CHARGER"
    {
        const uint32_t id = class_id::charger;
        add(creator_maker<
                item_creator<net_final<hud_item_binding<charger, charger_params>, net_kind::item, 0x2000>,
                             charger_params, init_item, hud_maker<class_hud_item<chud_item, 35>>>>(id),
            id);
    }
    // "NIGHTVISION"
    {
        const uint32_t id = class_id::nightvision;
        add(creator_maker<item_creator<
                net_final<hud_item_binding<nightvision, nightvision_params>, net_kind::item, 0x2000>,
                nightvision_params, init_item, hud_maker<chud_item>>>(id),
            id);
    }
    // "ANIMSCRIPT"
    {
        const uint32_t id = make_clsid("ANIMSCRIPT");
        add(creator_maker<
                class_creator<net_final<entity_as, net_kind::position, 0x2000>, centity_params, init_plain>>(
                id),
            id);
    }
    // "PROXY"
    {
        const uint32_t id = make_clsid("PROXY");
        add(creator_maker<
                class_creator<net_final<proxy, net_kind::position, 0x2000>, uobject_block, init_plain>>(id),
            id);
    }
    // "EFFECT"
    {
        const uint32_t id = make_clsid("EFFECT");
        add(creator_maker<class_creator<net_final<uobject_effect, net_kind::position, 0x2000>, uobject_block,
                                        init_plain>>(id),
            id);
    }
    // "EFFECTM"
    {
        const uint32_t id = make_clsid("EFFECTM");
        add(creator_maker<
                class_creator<net_final<effectm, net_kind::position, 0x2000>, uobject_block, init_plain>>(id),
            id);
    }
    // "STATICPROP"
    {
        const uint32_t id = make_clsid("STATICPROP");
        add(creator_maker<
                class_creator<net_final<static_prop, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "STATICPROP_BREAKABLE"
    {
        const uint32_t id = make_clsid("STATICPROP_BREAKABLE");
        add(creator_maker<class_creator<net_final<uobject_static_breakable, net_kind::position, 0x2000>,
                                        uobject_block, init_plain>>(id),
            id);
    }
    // "SOFT_ENTITY"
    {
        const uint32_t id = make_clsid("SOFT_ENTITY");
        add(creator_maker<
                class_creator<net_final<soft_entity, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "SOFT_ENTITY_INST"
    {
        const uint32_t id = make_clsid("SOFT_ENTITY_INST");
        add(creator_maker<class_creator<net_final<soft_entity_inst, net_kind::position, 0x2000>,
                                        uobject_block, init_plain>>(id),
            id);
    }
    // "FORCE_FIELD"
    {
        const uint32_t id = make_clsid("FORCE_FIELD");
        add(creator_maker<
                class_creator<net_final<force_field, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "VISUALSCRIPT"
    {
        const uint32_t id = make_clsid("VISUALSCRIPT");
        add(creator_maker<
                class_creator<net_final<vs_object, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "VISUALSCRIPT_REF"
    {
        const uint32_t id = make_clsid("VISUALSCRIPT_REF");
        add(creator_maker<class_creator<net_final<vs_object_ref, net_kind::position, 0x2000>, uobject_block,
                                        init_plain>>(id),
            id);
    }
    // "O_AIPOINT"
    {
        const uint32_t id = make_clsid("O_AIPOINT");
        add(creator_maker<
                class_creator<net_final<ai_point, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
    // "O_INTEREST"
    {
        const uint32_t id = make_clsid("O_INTEREST");
        add(creator_maker<class_creator<net_final<interest_point, net_kind::position, 0x2000>, uobject_block,
                                        init_plain>>(id),
            id);
    }
    // "O_BASEZONE"
    {
        const uint32_t id = make_clsid("O_BASEZONE");
        add(creator_maker<
                class_creator<net_final<base_zone, net_kind::position, 0x2000>, uobject_block, init_plain>>(
                id),
            id);
    }
}
