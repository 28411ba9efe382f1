// sequence_set: the named, shared set of sequences of a model's sequence players, read from
// "content\scripts\<name>_skeleton_sequence_value.bin". A set exists even when its file does not:
// the players then find no sequence in it. The sequences themselves are not read yet, so every set
// is empty; the set still loads once per name and is shared through the resource manager.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class model_resource;

class sequence_set : public ref_object {
  public:
    ~sequence_set() override { name.release(); }

    // Reads the set from its file (null when there is none); the sequences are not read yet.
    void load(archive_stream* ar, const model_resource* model);

    str_shared name;
    uint32_t max_param_count = 0;
    bool from_file = false; // whether a file was found for it
};
