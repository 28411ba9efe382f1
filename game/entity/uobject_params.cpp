#include "game/entity/uobject_params.h"

#include "core/archive/archive_stream.h"
#include "game/object/param_reader.h"

void uobject_params::load(param_reader& r) {
    {
        param_reader edit = r.section("__edit");
        edit.read_stringz("caption", caption);
    }
    r.read_bool32("editable", editable);
    r.read_bool32("visible_for_ai", visible_for_ai);
    r.read_bool32("block_ai_los", block_ai_los);
    r.read_bool32("accept_fast_explosion", accept_fast_explosion);
    r.read_bool32("collideable", collideable);
    r.read_fp32("usage_distance", usage_distance);
}

void uobject_params::save(archive_stream& w) const {
    // The loader opens "__edit" as a section: written sections are unsized, so plain output holds
    // the caption alone and keyed output the section's start before it.
    w.write_section(0, "__edit");
    w.write_stringz(0, "caption", caption);
    w.write_bool(0, "editable", editable != 0);
    w.write_bool(0, "visible_for_ai", visible_for_ai != 0);
    w.write_bool(0, "block_ai_los", block_ai_los != 0);
    w.write_bool(0, "accept_fast_explosion", accept_fast_explosion != 0);
    w.write_bool(0, "collideable", collideable != 0);
    w.write_fp32(0, "usage_distance", usage_distance);
}
