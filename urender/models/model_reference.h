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
