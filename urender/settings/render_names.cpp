/*
 * Holds the renderer's fixed names as shared strings, built once inside function-local statics and
 * handed out by reference. An index outside a table gives its first entry instead of failing, so a
 * lookup has a valid reference to return.
 */
#include "urender/settings/render_names.h"

namespace {

// The order must follow render_lock_id, because the enumerator is the index into the locks built
// from these names.
const char* const lock_names[render_lock_count] = {"rbackend", "reflections", "shading", "shader-cache"};

// The position is the index given to shader_option_name. With fewer rows than shader_option_count
// the remaining pointers would be null when the names constructor reads them.
const char* const option_texts[shader_option_count] = {
    "use_lmao",   "env_from_bump", "use_bumpmap",     "use_detail",  "use_aux0_tex",  "use_aux1_tex",
    "no_parr",    "no_displ",      "no_tess",         "skin_shader", "use_selflight", "use_aref",
    "bush_anime", "tree_anime",    "tree_anime_weak", "grass_anime",
};

const char* const binding_texts[standard_binding_count][2] = {
    {"t_zbuffer", "$base_dsv"}, {"t_position", "$pos"},   {"t_normal", "$nrm"},  {"t_diffuse", "$clr"},
    {"t_accum", "$acc"},        {"t_smap", "$smd"},       {"t_bloom", "$blm1"},  {"t_pl_light", "$pl_light"},
    {"t_rgbnoise", "noise"},    {"t_fractal", "fractal"}, {"t_noise3", "$rnd3"},
};

struct names {
    str_shared options[shader_option_count];
    str_shared one{"1"};
    texture_binding_name bindings[standard_binding_count];
    names() {
        for (uint32_t i = 0; i < shader_option_count; ++i)
            options[i] = str_shared(option_texts[i]);
        for (uint32_t i = 0; i < standard_binding_count; ++i) {
            bindings[i].slot = str_shared(binding_texts[i][0]);
            bindings[i].texture = str_shared(binding_texts[i][1]);
        }
    }
};

// Built on first use, so a static initialiser of any module may already ask for them.
names& all_names() {
    static names n;
    return n;
}

// Touched at start-up so that the names exist before the first console line.
[[maybe_unused]] const names& startup_names = all_names();

} // namespace

named_lock& render_lock(render_lock_id id) {
    // The four entries are written out by hand, so a new enumerator in render_lock_id needs both a
    // name above and an entry here.
    static named_lock locks[render_lock_count] = {named_lock(lock_names[0]), named_lock(lock_names[1]),
                                                  named_lock(lock_names[2]), named_lock(lock_names[3])};
    return locks[id < render_lock_count ? id : render_lock_rbackend];
}

const str_shared& shader_option_name(uint32_t index) {
    return all_names().options[index < shader_option_count ? index : 0];
}

const str_shared& shader_option_value() {
    return all_names().one;
}

const texture_binding_name& standard_binding(uint32_t index) {
    return all_names().bindings[index < standard_binding_count ? index : 0];
}
