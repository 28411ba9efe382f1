// The type tags of archive values: the exact texts keyed archives store before each value, and the
// string kinds that share the string encoding under a wrapper tag.
#pragma once

#include <cstdint>
#include <string_view>

// Every tag, in one list that the tag and kind enumerations and the texts are all made from:
// TAG(id, text) a value's tag; KIND(id, text) also the wrapper tag of a string kind; TEXT_KIND(id,
// text) a kind whose strings stay text whatever key bit 1 says.
// clang-format off
#define ARCHIVE_TAG_LIST(TAG, KIND, TEXT_KIND)                  \
    TAG(boolean, "bool")                                        \
    TAG(bool8, "bool8")                                         \
    TAG(u8, "u8")                                               \
    TAG(u16, "u16")                                             \
    TAG(u32, "u32")                                             \
    TAG(s32, "s32")                                             \
    TAG(fp32, "fp32")                                           \
    TAG(angle, "angle, fp32")                                   \
    TAG(fp32_q8, "fp32_q8")                                     \
    TAG(fp32_q16, "fp32_q16")                                   \
    TAG(color, "color, u32")                                    \
    TAG(flags8, "flags8")                                       \
    TAG(flags16, "flags16")                                     \
    TAG(flags32, "flags32")                                     \
    TAG(vec2f, "vec2f")                                         \
    TAG(vec3f, "vec3f")                                         \
    TAG(vec4f, "vec4f")                                         \
    TAG(color_vec4f, "color, vec4f")                            \
    TAG(vec3i, "vec3i")                                         \
    TAG(vec4i, "vec4i")                                         \
    TAG(vec4s16, "vec4s16")                                     \
    TAG(ang2f, "ang2f")                                         \
    TAG(ang3f, "ang3f")                                         \
    TAG(pose, "pose, matrix")                                   \
    TAG(pose_43T, "pose, matrix_43T")                           \
    TAG(stringz, "stringz")                                     \
    TAG(stringcrc, "stringcrc")                                 \
    TEXT_KIND(name, "name")                                     \
    TEXT_KIND(choose, "choose")                                 \
    TAG(choose_array, "choose_array, str_shared")               \
    KIND(texture, "texture, str_shared")                        \
    KIND(shader, "shader, str_shared")                          \
    KIND(material, "material, str_shared")                      \
    KIND(particles, "particles, str_shared")                    \
    KIND(particles_effect, "particles_effect, str_shared")      \
    KIND(particles_modifier, "particles_modifier, str_shared")  \
    KIND(camera_track, "camera_track, str_shared")              \
    KIND(vs_ref, "vs_ref, str_shared")                          \
    KIND(ref_model, "ref_model")                                \
    KIND(ref_coloranim, "ref_coloranim")                        \
    KIND(sound, "sound")                                        \
    KIND(bone_id, "bone_id")                                    \
    KIND(locator_id, "locator_id")                              \
    KIND(param_id, "param_id")                                  \
    KIND(bone_str, "bone_str")                                  \
    KIND(animation_str, "animation_str")                        \
    KIND(part_id, "part_id")                                    \
    TEXT_KIND(locator_str, "locator_str")                       \
    TAG(entity_link, "entity_link, uobject_link")               \
    TAG(cover_link, "cover_link, ucover_link")                  \
    TAG(u8_array, "u8_array")                                   \
    TAG(u16_array, "u16_array")                                 \
    TAG(tex_frame, "tex_frame, u_vector<u16>")                  \
    TAG(u32_array, "u32_array")                                 \
    TAG(s32_array, "s32_array")                                 \
    TAG(fp32_array, "fp32_array")                               \
    TAG(sdata_key_array, "sdata_key_array")                     \
    TAG(str_array16, "str_array16")                             \
    TAG(section, "section")                                     \
    TAG(array, "array")
// clang-format on

#define ARCHIVE_TAG_ID(id, text) id,
#define ARCHIVE_TAG_NONE(id, text)

enum class archive_tag : uint8_t { ARCHIVE_TAG_LIST(ARCHIVE_TAG_ID, ARCHIVE_TAG_ID, ARCHIVE_TAG_ID) count };

// Strings stored under a wrapper tag: (name, tag) then (name, "stringz"), or "stringcrc" with key
// bit 1 unless the kind is always text.
enum class archive_string_kind : uint8_t {
    ARCHIVE_TAG_LIST(ARCHIVE_TAG_NONE, ARCHIVE_TAG_ID, ARCHIVE_TAG_ID) count
};

#undef ARCHIVE_TAG_ID
#undef ARCHIVE_TAG_NONE

// The text of a tag ("angle, fp32"), NUL-terminated; empty for a value outside the list.
std::string_view archive_tag_text(archive_tag tag);

// The wrapper tag of a kind (texture: "texture, str_shared"); "stringz" for a value outside the
// list.
archive_tag archive_string_kind_wrapper(archive_string_kind kind);
// Its text.
const char* archive_string_kind_tag(archive_string_kind kind);
// True for kinds that ignore key bit 1 ("name", "choose", "locator_str").
bool archive_string_kind_always_text(archive_string_kind kind);

// True when the text is one of the tags a keyed archive may store.
bool archive_tag_known(const char* tag, uint32_t length);
