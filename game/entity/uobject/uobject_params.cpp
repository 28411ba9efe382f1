#include "game/entity/uobject/uobject_params.h"

#include "core/archive/archive_io.h"
#include "game/object/param_reader.h"

namespace {

// Ar: a writer or reader archive, or a class parameter reader.
template <class Ar> void io_params(Ar& ar, uobject_params& p) {
    {
        // Written sections are unsized, so plain output holds the caption alone and keyed output
        // the section's start before it.
        auto edit = io_section(ar, 0, "__edit");
        io(edit, "caption", p.caption);
    }
    io(ar, "editable", io_bool32(p.editable));
    io(ar, "visible_for_ai", io_bool32(p.visible_for_ai));
    io(ar, "block_ai_los", io_bool32(p.block_ai_los));
    io(ar, "accept_fast_explosion", io_bool32(p.accept_fast_explosion));
    io(ar, "collideable", io_bool32(p.collideable));
    io(ar, "usage_distance", p.usage_distance);
}

} // namespace

void uobject_params::io_fields(archive_stream& ar) {
    io_params(ar, *this);
}

void uobject_params::io_fields(param_reader& r) {
    io_params(r, *this);
}

void uobject_params::load(param_reader& r) {
    io_fields(r);
}

void uobject_params::save(archive_stream& w) const {
    uobject_params out = *this;
    out.io_fields(w);
}
