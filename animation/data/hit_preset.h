// hit_preset: a factor per bone for what a hit on that bone does, read from the typed data file
// "content\scripts\hit_factors_presets_<name>.bin" and bound to the bone ids of the skeleton of the
// first model that asked for it. The mask holds the bones that have a factor (bones 0 to 127 only);
// factors hold one value per set bit in ascending bone order, so a bone's factor sits at the rank of
// its bit. A bone without a factor answers 1.0.
//
// The file, one io path for reading and writing: "skeleton_ref" (the skeleton it was made for,
// kept, not checked), then the array "factors" of ("bone", "hit_factor").
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class skeleton;

struct hit_preset_file {
    struct factor {
        str_shared bone;
        float hit_factor = 1.0f;
    };
    str_shared skeleton_ref;
    u_vector<factor> factors;
};

// Reads or writes the file; false when the archive failed.
bool io(archive_stream& ar, hit_preset_file& f);

class hit_preset : public ref_object {
  public:
    ~hit_preset() override;

    // Fills the preset from the file, binding bone names to the skeleton's bones below 128; a later
    // element of the same bone overwrites its factor. Names of no bone carry nothing. Without an
    // archive nothing changes.
    void read(archive_stream* ar, const skeleton& s, const str_shared& preset_name);

    // The factor of the bone when the mask has it, else 1.0.
    float factor(uint16_t bone) const;
    bool empty() const { return !(mask[0] | mask[1] | mask[2] | mask[3]); }

    static constexpr uint16_t bone_limit = 128;

    str_shared name;
    u_vector<float> factors;
    str_shared skeleton_ref;
    uint32_t mask[4] = {};
};
