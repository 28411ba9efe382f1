// The type tags of archive values: the exact texts keyed archives store before each value, and the
// string kinds that share the string encoding under a wrapper tag.
#pragma once

#include <cstdint>

// Strings stored under a wrapper tag: (name, tag) then (name, "stringz"), or "stringcrc" with key
// bit 1 unless the kind is always text.
enum class archive_string_kind : uint8_t {
    name,
    choose,
    texture,
    shader,
    material,
    particles,
    particles_effect,
    particles_modifier,
    camera_track,
    vs_ref,
    ref_model,
    ref_coloranim,
    sound,
    bone_id,
    locator_id,
    param_id,
    bone_str,
    animation_str,
    part_id,
    locator_str,
    count
};

// The wrapper tag of a kind ("texture, str_shared", "bone_id", ...).
const char* archive_string_kind_tag(archive_string_kind kind);
// True for kinds that ignore key bit 1 ("name", "choose", "locator_str").
bool archive_string_kind_always_text(archive_string_kind kind);

// True when the text is one of the tags a keyed archive may store.
bool archive_tag_known(const char* tag, uint32_t length);

// Every tag text, for tests and tools; ends with null.
extern const char* const archive_tags[];
