// model_anim_desc and model_anim_write: the animation side of a ".model" file as tools and tests
// describe it, and the chunks model_resource::load reads back: the header (version, type), mesh
// names, the hit preset name and the material, melee and step tables, the skeleton's name or an
// embedded skeleton file and the bones CRC it was made for, collision-form names, the extra name and the
// motion aliases. A chunk is written only when the description holds something for it (the tables whenever
// has_tables).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct model_table_entry_desc {
    uint16_t key = 0;
    str_shared name;
};

struct model_table_variant_desc {
    str_shared name;
    u_vector<model_table_entry_desc> entries;
};

struct model_table_desc {
    u_vector<model_table_entry_desc> base;
    u_vector<model_table_variant_desc> variants; // written from version 9 on
};

struct model_anim_desc {
    uint8_t version = 9;
    uint8_t type = 3;
    u_vector<str_shared> mesh_names;
    bool has_tables = true;
    str_shared hit_preset; // written from version 8 on
    model_table_desc materials, melees, steps;
    str_shared skeleton_name;          // chunk 20 when not empty
    u_vector32<uint8_t> skeleton_file; // chunk 24 when not empty: a whole skeleton file
    uint32_t bones_crc = 0;            // chunk 13 when not 0: the skeleton's bones CRC it was made for
    u_vector<str_shared> cform_names;
    str_shared extra_name;
    struct alias {
        str_shared motion, alias;
    };
    u_vector<alias> aliases;
};

// Appends the chunks to out; false without memory.
bool model_anim_write(const model_anim_desc& d, u_vector32<uint8_t>& out);
