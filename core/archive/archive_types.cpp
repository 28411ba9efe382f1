#include "core/archive/archive_types.h"

#include <cstring>

namespace {

const char* const kind_tags[] = {
    "name",
    "choose",
    "texture, str_shared",
    "shader, str_shared",
    "material, str_shared",
    "particles, str_shared",
    "particles_effect, str_shared",
    "particles_modifier, str_shared",
    "camera_track, str_shared",
    "vs_ref, str_shared",
    "ref_model",
    "ref_coloranim",
    "sound",
    "bone_id",
    "locator_id",
    "param_id",
    "bone_str",
    "animation_str",
    "part_id",
    "locator_str",
};
static_assert(sizeof(kind_tags) / sizeof(kind_tags[0]) == size_t(archive_string_kind::count));

} // namespace

const char* const archive_tags[] = {"bool",
                                    "bool8",
                                    "u8",
                                    "u16",
                                    "u32",
                                    "s32",
                                    "fp32",
                                    "angle, fp32",
                                    "fp32_q8",
                                    "fp32_q16",
                                    "color, u32",
                                    "flags8",
                                    "flags16",
                                    "flags32",
                                    "vec2f",
                                    "vec3f",
                                    "vec4f",
                                    "color, vec4f",
                                    "vec3i",
                                    "vec4i",
                                    "vec4s16",
                                    "ang2f",
                                    "ang3f",
                                    "pose, matrix",
                                    "pose, matrix_43T",
                                    "stringz",
                                    "stringcrc",
                                    "name",
                                    "choose",
                                    "choose_array, str_shared",
                                    "texture, str_shared",
                                    "shader, str_shared",
                                    "material, str_shared",
                                    "particles, str_shared",
                                    "particles_effect, str_shared",
                                    "particles_modifier, str_shared",
                                    "camera_track, str_shared",
                                    "vs_ref, str_shared",
                                    "ref_model",
                                    "ref_coloranim",
                                    "sound",
                                    "bone_id",
                                    "locator_id",
                                    "param_id",
                                    "bone_str",
                                    "animation_str",
                                    "part_id",
                                    "locator_str",
                                    "entity_link, uobject_link",
                                    "cover_link, ucover_link",
                                    "u8_array",
                                    "u16_array",
                                    "tex_frame, u_vector<u16>",
                                    "u32_array",
                                    "s32_array",
                                    "fp32_array",
                                    "sdata_key_array",
                                    "str_array16",
                                    "section",
                                    "array",
                                    nullptr};

const char* archive_string_kind_tag(archive_string_kind kind) {
    const uint32_t k = uint32_t(kind);
    return k < uint32_t(archive_string_kind::count) ? kind_tags[k] : "stringz";
}

bool archive_string_kind_always_text(archive_string_kind kind) {
    return kind == archive_string_kind::name || kind == archive_string_kind::choose ||
           kind == archive_string_kind::locator_str;
}

bool archive_tag_known(const char* tag, uint32_t length) {
    for (const char* const* t = archive_tags; *t; ++t)
        if (std::strlen(*t) == length && std::memcmp(*t, tag, length) == 0) return true;
    return false;
}
