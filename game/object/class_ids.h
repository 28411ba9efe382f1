// Class ids: the CRC-32 of a class-id text, byte for byte and case kept, without the terminator
// (make_clsid). They name kinds of game objects in level entity lists, saved games, the object
// factory, item lists and script blocks.
//
// The 135 ids that code elsewhere compares with are constants here, computed from their texts at
// compile time, so every user reads the same value from the first static initialiser on. The 19
// further ids of the engine objects and of the last registrations are formed from their texts
// where they are registered and kept nowhere; code that needs one computes it from the text.
// 139 ids are registered with a creator (class_families.h), 15 never are.
#pragma once

#include <cstdint>

namespace class_id {

// The CRC-32 of make_clsid, for constant texts.
consteval uint32_t of(const char* text) {
    // The register starts with all bits set so that leading zero bytes would still change the
    // result. Starting from 0 would give every text a different id from the one stored in data.
    uint32_t crc = 0xFFFFFFFFu;
    // The walk stops at the first zero byte, so the terminator never enters the sum. A text with
    // no characters skips the loop and gives ~0xFFFFFFFF, which is 0. A null pointer cannot slip
    // through to run time: the function is consteval, so reading through it fails the build.
    for (const char* p = text; *p; ++p) {
        // The cast keeps the byte in 0..255. Where char is signed, a byte such as 0xE9 would
        // otherwise widen to 0xFFFFFFE9 and flip the upper 24 bits too. For "LIAN" the first byte
        // is 0x4C, and the register goes from 0xFFFFFFFF to 0xFFFFFFB3.
        crc ^= uint8_t(*p);
        // One step per bit, lowest first. 0u - (crc & 1u) is all ones when the outgoing bit is set
        // and zero otherwise, so the polynomial is mixed in without a branch. The bit must be
        // taken before the shift drops it. From 0xFFFFFFB3 the low bit is 1: the shift gives
        // 0x7FFFFFD9, and the xor gives 0x92477CF9.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The closing inversion is part of the standard CRC-32; an id computed elsewhere without it
    // would match none of these.
    return ~crc;
}

// Each constant's name is its text in lower case, but only the quoted text makes the id. Renaming
// a constant changes nothing outside the code, while editing its text changes the id: make_block
// passes the id to static_data_open, and a key that no longer matches leaves the block at its
// defaults.
inline constexpr uint32_t lian = of("LIAN");
inline constexpr uint32_t broadened_lian = of("BROADENED_LIAN");
inline constexpr uint32_t biomass_large = of("BIOMASS_LARGE");
inline constexpr uint32_t flower = of("FLOWER");
inline constexpr uint32_t ammo = of("AMMO");
inline constexpr uint32_t helsing_arrow = of("HELSING_ARROW");
inline constexpr uint32_t o_entity = of("O_ENTITY");
inline constexpr uint32_t o_anim_entity = of("O_ANIM_ENTITY");
inline constexpr uint32_t o_waterzone = of("O_WATERZONE");
inline constexpr uint32_t claymore_zone = of("CLAYMORE_ZONE");
inline constexpr uint32_t heap_zone = of("HEAP_ZONE");
// The text here really is lower case. The sum works on raw bytes, 'o' being 0x6F and 'O' 0x4F, so
// "O_HLAMP" would be another id.
inline constexpr uint32_t o_hlamp = of("o_hlamp");
inline constexpr uint32_t torch = of("TORCH");
inline constexpr uint32_t o_explosion = of("O_EXPLOSION");
inline constexpr uint32_t anim_object = of("ANIM_OBJECT");
inline constexpr uint32_t players_hands = of("PLAYERS_HANDS");
inline constexpr uint32_t players_knife = of("PLAYERS_KNIFE");
inline constexpr uint32_t player_timer = of("PLAYER_TIMER");
inline constexpr uint32_t player_timer_ulmar = of("PLAYER_TIMER_ULMAR");
inline constexpr uint32_t patrol_point = of("PATROL_POINT");
inline constexpr uint32_t drezina_moto = of("DREZINA_MOTO");
inline constexpr uint32_t drezina_hand = of("DREZINA_HAND");
inline constexpr uint32_t hands_for_drezina = of("HANDS_FOR_DREZINA");
inline constexpr uint32_t kulemet = of("KULEMET");
inline constexpr uint32_t station_stand = of("STATION_STAND");
inline constexpr uint32_t ladder = of("LADDER");
inline constexpr uint32_t gateway = of("GATEWAY");
// This text and the next are lower case as well; bringing them in line with their neighbours would
// change both ids.
inline constexpr uint32_t siege_bomb = of("siege_bomb");
inline constexpr uint32_t headquarter = of("headquarter");
inline constexpr uint32_t bush = of("BUSH");
inline constexpr uint32_t bush_zone = of("BUSH_ZONE");
inline constexpr uint32_t stretchy_man = of("STRETCHY_MAN");
inline constexpr uint32_t stretchy_hand = of("STRETCHY_HAND");
inline constexpr uint32_t stretchy_handleft = of("STRETCHY_HANDLEFT");
inline constexpr uint32_t web = of("WEB");
inline constexpr uint32_t web_zone = of("WEB_ZONE");
inline constexpr uint32_t breakable_ice = of("BREAKABLE_ICE");
inline constexpr uint32_t breakable_advanced = of("BREAKABLE_ADVANCED");
inline constexpr uint32_t ragdoll = of("RAGDOLL");
// The last of the four lower-case texts in this list.
inline constexpr uint32_t s_actor = of("s_actor");
inline constexpr uint32_t npc = of("NPC");
inline constexpr uint32_t player = of("PLAYER");
inline constexpr uint32_t npc_fx = of("NPC_FX");
inline constexpr uint32_t human = of("HUMAN");
inline constexpr uint32_t librarian = of("LIBRARIAN");
inline constexpr uint32_t nosalis = of("NOSALIS");
inline constexpr uint32_t nosalis_female = of("NOSALIS_FEMALE");
inline constexpr uint32_t ameba = of("AMEBA");
// A shared beginning means nothing to the number: SIMPLE, SIMPLE_MONSTER and SIMPLE_NPC are three
// unrelated values, so no kinship between classes can be read from their ids by range or mask.
inline constexpr uint32_t simple = of("SIMPLE");
inline constexpr uint32_t dark = of("DARK");
inline constexpr uint32_t rat = of("RAT");
inline constexpr uint32_t kid = of("KID");
inline constexpr uint32_t darkchild = of("DARKCHILD");
inline constexpr uint32_t woman = of("WOMAN");
inline constexpr uint32_t woman_strip = of("WOMAN_STRIP");
inline constexpr uint32_t anomaly = of("ANOMALY");
inline constexpr uint32_t harpy = of("HARPY");
inline constexpr uint32_t lurker = of("LURKER");
inline constexpr uint32_t watchman = of("WATCHMAN");
inline constexpr uint32_t big_mother = of("BIG_MOTHER");
inline constexpr uint32_t arahind = of("ARAHIND");
inline constexpr uint32_t aqua_male_big = of("AQUA_MALE_BIG");
inline constexpr uint32_t aqua_male_small = of("AQUA_MALE_SMALL");
inline constexpr uint32_t aqua_female = of("AQUA_FEMALE");
inline constexpr uint32_t grizly = of("GRIZLY");
inline constexpr uint32_t monster = of("MONSTER");
inline constexpr uint32_t dummy_npc = of("DUMMY_NPC");
inline constexpr uint32_t simple_monster = of("SIMPLE_MONSTER");
inline constexpr uint32_t o_physics = of("O_PHYSICS");
inline constexpr uint32_t simple_npc = of("SIMPLE_NPC");
inline constexpr uint32_t nosach = of("NOSACH");
inline constexpr uint32_t weapon_ak74 = of("WEAPON_AK74");
inline constexpr uint32_t weapon_ak74_test = of("WEAPON_AK74_TEST");
inline constexpr uint32_t weapon = of("WEAPON");
// Not a duplicate of weapon_ak74: the extra underscore is one more byte in the sum, so the two ids
// differ and cannot stand in for each other.
inline constexpr uint32_t weapon_ak_74 = of("WEAPON_AK_74");
inline constexpr uint32_t weapon_aksu = of("WEAPON_AKSU");
inline constexpr uint32_t weapon_rpk = of("WEAPON_RPK");
inline constexpr uint32_t weapon_ashot = of("WEAPON_ASHOT");
inline constexpr uint32_t weapon_vsv = of("WEAPON_VSV");
inline constexpr uint32_t weapon_ventil = of("WEAPON_VENTIL");
inline constexpr uint32_t weapon_padonag = of("WEAPON_PADONAG");
inline constexpr uint32_t weapon_preved = of("WEAPON_PREVED");
inline constexpr uint32_t weapon_vyhlop = of("WEAPON_VYHLOP");
inline constexpr uint32_t weapon_saiga = of("WEAPON_SAIGA");
inline constexpr uint32_t weapon_tumak = of("WEAPON_TUMAK");
inline constexpr uint32_t weapon_2012 = of("WEAPON_2012");
inline constexpr uint32_t weapon_gatling = of("WEAPON_GATLING");
inline constexpr uint32_t weapon_tihar = of("WEAPON_TIHAR");
inline constexpr uint32_t weapon_helsing = of("WEAPON_HELSING");
inline constexpr uint32_t weapon_medved = of("WEAPON_MEDVED");
inline constexpr uint32_t weapon_flamethrower = of("WEAPON_FLAMETHROWER");
inline constexpr uint32_t weapon_uboynicheg = of("WEAPON_UBOYNICHEG");
inline constexpr uint32_t weapon_bigun = of("WEAPON_BIGUN");
inline constexpr uint32_t weapon_duplet = of("WEAPON_DUPLET");
inline constexpr uint32_t weapon_revolver = of("WEAPON_REVOLVER");
inline constexpr uint32_t weapon_abzac = of("WEAPON_ABZAC");
inline constexpr uint32_t weapon_hellbreath = of("WEAPON_HELLBREATH");
inline constexpr uint32_t weapon_dynamite = of("WEAPON_DYNAMITE");
inline constexpr uint32_t weapon_sticky_dynamite = of("WEAPON_STICKY_DYNAMITE");
inline constexpr uint32_t weapon_flame_dynamite = of("WEAPON_FLAME_DYNAMITE");
inline constexpr uint32_t weapon_c4_dynamite = of("WEAPON_C4_DYNAMITE");
inline constexpr uint32_t weapon_claymore = of("WEAPON_CLAYMORE");
inline constexpr uint32_t weapon_macheta = of("WEAPON_MACHETA");
inline constexpr uint32_t weapon_dagger = of("WEAPON_DAGGER");
inline constexpr uint32_t weapon_ubludok = of("WEAPON_UBLUDOK");
inline constexpr uint32_t weapon_launcher_time = of("WEAPON_LAUNCHER_TIME");
// The place of a constant in this list has no effect on its value, so a new one can go anywhere;
// it is the order of registration that matters.
inline constexpr uint32_t player_map = of("PLAYER_MAP");
inline constexpr uint32_t heap = of("HEAP");
inline constexpr uint32_t lighter = of("LIGHTER");
inline constexpr uint32_t shield = of("SHIELD");
inline constexpr uint32_t gasmask = of("GASMASK");
inline constexpr uint32_t device = of("DEVICE");
inline constexpr uint32_t weapon_item = of("WEAPON_ITEM");
inline constexpr uint32_t weapon_item_laser = of("WEAPON_ITEM_LASER");
inline constexpr uint32_t weapon_item_noobetube = of("WEAPON_ITEM_NOOBETUBE");
inline constexpr uint32_t weapon_item_noobegun = of("WEAPON_ITEM_NOOBEGUN");
inline constexpr uint32_t medkit = of("MEDKIT");
inline constexpr uint32_t filter = of("FILTER");
inline constexpr uint32_t charger = of("CHARGER");
inline constexpr uint32_t nightvision = of("NIGHTVISION");
inline constexpr uint32_t o_brkbl = of("O_BRKBL");
inline constexpr uint32_t o_dummy = of("O_DUMMY");
inline constexpr uint32_t weapon_fake = of("WEAPON_FAKE");
inline constexpr uint32_t weapon_dshk = of("WEAPON_DSHK");
// The barrel-like suffixes belong to the texts: each of these is an id apart from weapon_duplet,
// and a comparison with that one does not catch them.
inline constexpr uint32_t weapon_duplet_2b = of("WEAPON_DUPLET_2B");
inline constexpr uint32_t weapon_duplet_3b = of("WEAPON_DUPLET_3B");
inline constexpr uint32_t weapon_duplet_4b = of("WEAPON_DUPLET_4B");
inline constexpr uint32_t weapon_flame = of("WEAPON_FLAME");
inline constexpr uint32_t weapon_hellbreath_shock = of("WEAPON_HELLBREATH_SHOCK");
inline constexpr uint32_t weapon_knives = of("WEAPON_KNIVES");
inline constexpr uint32_t weapon_launcher = of("WEAPON_LAUNCHER");
inline constexpr uint32_t weapon_mag = of("WEAPON_MAG");
inline constexpr uint32_t weapon_noob_launcher = of("WEAPON_NOOB_LAUNCHER");
inline constexpr uint32_t weapon_noob_shotgun = of("WEAPON_NOOB_SHOTGUN");
inline constexpr uint32_t weapon_shotgun = of("WEAPON_SHOTGUN");

// Every text in registration order (the first five with plain creators), and the 15 never
// registered.
constexpr uint32_t registered_count = 139;
// The two counts add up to 154, the same as the 135 constants and the 19 ids without one. As those
// 19 are registered, 120 of the constants are registered too and the remaining 15 are not: a
// constant above is no proof that a creator exists.
constexpr uint32_t unregistered_count = 15;
// The bound ties the definition to the count: too many texts fail to compile, but too few leave
// null pointers at the end, so a new registration must change the count, the list and its position
// together. The entries are read at run time, so their ids come from make_clsid; the consteval
// function above cannot take them.
extern const char* const registered_texts[registered_count];
// Kept apart from the registered texts so that an index into that list stays a registration
// position.
extern const char* const unregistered_texts[unregistered_count];

} // namespace class_id
