// ammo_params: the ballistic block of everything that shoots or explodes: the bullet description
// (bullet_desc) that every bullet copies, then the ammunition class key, its kind, its dispersion
// coefficient and its pellets per shot. A new block is all zero with no references.
//
// Stored flags ("flags0") and in-memory flags differ in order: the stored byte's five low bits
// land on the bits below, and in-memory bit 1 (read) is set by every read and never stored.
// The material is stored by name and held as its index in the game-material table, so hits
// compare indices; "ammo_material" is read after "k_material" and decides.
#pragma once

#include <cstdint>

#include "game/weapons/bullets/bullet_desc.h"

class archive_stream;
class param_reader;
class game_mtl_library;

struct ammo_params : bullet_desc {
    static constexpr uint8_t flag_tracer = 0x01;
    static constexpr uint8_t flag_read = 0x02;
    static constexpr uint8_t flag_explosive = 0x04;
    static constexpr uint8_t flag_reserve_reload = 0x08;
    static constexpr uint8_t flag_not_consumed = 0x10;
    static constexpr uint8_t flag_money = 0x20;

    // The static-data key of the ammunition class these ballistics belong to; set by the owner
    // after reading (0 inside a box's own record), never by the reader.
    uint32_t ammo_key = 0;
    uint32_t type = 0; // ammunition kind; kind 5 boxes tell the player's count listeners
    float k_disp = 0.0f;
    int32_t buck_shot = 0;

    static uint8_t flags_from_stored(uint8_t stored);
    static uint8_t flags_to_stored(uint8_t flags);

    // Reads every key in file order; a cut record keeps the defaults from there on (one line).
    void load(param_reader& r, const game_mtl_library& materials);
    // Writes what load reads, in the same order and with the same tags.
    void save(archive_stream& w, const game_mtl_library& materials) const;
};
