// A model reference: a model name, optionally "@" and a preset name, optionally "," and a
// modificator name ("gun@camo,worn"). The split is at the last "@", so model names may hold one.
#pragma once

#include "core/strings/str_shared.h"

struct model_name_parts {
    str_shared model;
    str_shared preset;      // empty: none
    str_shared modificator; // empty: none
};

// Splits a reference; false (parts left empty) for null or an empty model name.
bool model_name_split(const char* reference, model_name_parts* out);

// The longest reference text the joins build; longer parts are cut there.
constexpr size_t model_reference_max = 259;

// name, "@", a, "," and b when b is given (a may be empty); name, "@" and a when only a is; else
// the name alone.
str_shared model_name_join(const char* name, const char* a, const char* b);
// The reference with its last part (the modificator) replaced by b: the name and the preset kept.
str_shared model_name_replace_last(const char* reference, const char* b);
