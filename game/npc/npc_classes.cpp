#include "game/npc/npc_classes.h"

#include "ai/tasks/human_brain_unit.h"
#include "core/archive/archive_io.h"

// The entity base asks whether an object is a creature without including the family.
template uobject_type& uobject_type_of<base_npc>();

void base_npc_params::load_block(base_npc_params& b, param_reader& r, uint16_t) {
    b.load(r);
    int32_t orient = 0;
    if (r.read_bool32("correct_hill_orient", orient)) b.npc.correct_hill_orient = uint32_t(orient);
}

void base_npc_params::save_block(base_npc_params& b, archive_stream& w) {
    b.io_fields(w);
    int32_t orient = b.npc.correct_hill_orient != 0 ? 1 : 0;
    io(w, "correct_hill_orient", io_bool32(orient));
}

uobject* human::post_construct() {
    base_npc::post_construct();
    make_brain<human_brain_unit>(false);
    return this;
}
