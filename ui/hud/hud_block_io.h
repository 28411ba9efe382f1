// The HUD blocks' keyed values that several elements read and write alike: sprite sections, sound
// names, colour-animation names and plain values written from a const element.
#pragma once

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "game/session/color_anim.h"
#include "ui/controls/ui_sprite.h"

namespace hud_io {

inline bool read_sprite(archive_stream& ar, const char* name, ui_sprite& s) {
    archive_io_section sec = io_section(ar, 0, name);
    return sec && s.load(*sec);
}

inline void write_sprite(archive_stream& ar, const char* name, const ui_sprite& s) {
    archive_io_section sec = io_section(ar, 0, name);
    s.save(*sec);
}

inline bool read_sound(archive_stream& ar, const char* name, str_shared& s) {
    return io(ar, name, io_tagged(archive_string_kind::sound, s));
}

inline void write_sound(archive_stream& ar, const char* name, const str_shared& s) {
    str_shared v = s;
    io(ar, name, io_tagged(archive_string_kind::sound, v));
}

inline bool read_anim(archive_stream& ar, const char* name, str_shared& s) {
    return io(ar, name, io_tagged(archive_string_kind::ref_coloranim, s));
}

inline void write_anim(archive_stream& ar, const char* name, const str_shared& s) {
    str_shared v = s;
    io(ar, name, io_tagged(archive_string_kind::ref_coloranim, v));
}

// The colour animation of a name; null for none or an empty name.
inline const color_anim* anim_of(const str_shared& name) {
    return name.empty() ? nullptr : g_color_anims.find(name);
}

template <class T> void write_value(archive_stream& ar, const char* name, const T& v) {
    T copy = v;
    io(ar, name, copy);
}

} // namespace hud_io
