// The colour-animation library: the named looping colour curves of "color_anim_lib.bin" (lights,
// the HUD and effects play them), read once at the renderer's start and then only searched, by
// interned name. The curves themselves are core's `color_anim`.
//
// Stored form (an archive in config.bin): "color_anims", an array of "rec_%04d" records: "name"
// stringz, "length" u32 (frames), "smooth_type" u16, "keys" an array of "key_%.4d" records: "time"
// s32 (frames, clamped to 0 .. length), "value" "color, vec4f".
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/color.h"
#include "core/strings/str_shared.h"

class archive_stream;

class color_anim_library {
  public:
    color_anim_library() = default;
    color_anim_library(const color_anim_library&) = delete;
    color_anim_library& operator=(const color_anim_library&) = delete;
    ~color_anim_library() { free(); }

    // Appends the curves of the archive; answers how many. A damaged record stops the load with
    // the curves read before it (logged).
    uint32_t load(archive_stream& ar);
    // "content\scripts\color_anim_lib.bin" of the process's config.bin; false when it is missing.
    bool load_file();

    // The curve of this name, or null (an empty name finds nothing).
    const color_anim* find(const str_shared& name) const;
    const color_anim* find(const char* name) const;
    // Destroys every curve and the list.
    void free();

    uint32_t size() const { return anims_.size(); }
    const color_anim* operator[](uint32_t i) const { return anims_[i]; }
    const u_vector<color_anim*>& list() const { return anims_; }

  private:
    u_vector<color_anim*> anims_;
};

// The curve of this name in a list, or null; the position form answers the list's size for none.
const color_anim* color_anim_find_in(const u_vector<color_anim*>& list, const str_shared& name);
uint32_t color_anim_position_in(const u_vector<color_anim*>& list, const str_shared& name);

// The process's library, filled by the renderer's start-up and freed at shutdown.
extern color_anim_library g_color_anims;
