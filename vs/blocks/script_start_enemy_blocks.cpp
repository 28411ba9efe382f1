#include "vs/blocks/script_start_enemy_blocks.h"

#include "core/archive/archive_io.h"

// ---- script start -------------------------------------------------------------------------------

start_script_trigger::~start_script_trigger() {
    any_out.reset();
    none_out.reset();
    monster_out.reset();
    npc_out.reset();
}

void start_script_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "player");
    visit(user, &npc_out, "npc");
    visit(user, &monster_out, "monster");
    visit(user, &none_out, "none");
    visit(user, &any_out, "any");
}

void start_script_trigger::copy_from(const start_script_trigger& o) {
    copy_base(o);
    if (&o == this) return;
    npc_out.assign(o.npc_out.begin(), o.npc_out.end());
    monster_out.assign(o.monster_out.begin(), o.monster_out.end());
    none_out.assign(o.none_out.begin(), o.none_out.end());
    any_out.assign(o.any_out.begin(), o.any_out.end());
}

// ---- enemies ------------------------------------------------------------------------------------

weak_ref enemy_entity_block::entity_at(uint32_t index) {
    vs_entities* e = vs_get_entities();
    if (index != 0 || !e) return {};
    return e->enemy_of(owner_entity(), kind_, mode, filter);
}

void enemy_entity_block::io_props(archive_stream& ar) {
    io_pos(ar);
    if (kind_ == vs_entities::enemy_kind::mp_group) {
        io(ar, "mode", mode);
        io(ar, "attackers", filter);
    } else if (kind_ == vs_entities::enemy_kind::killer) {
        io(ar, "_friend", filter);
    }
}

void enemy_entity_block::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void enemy_entity_block::save_props(archive_stream& ar) {
    io_props(ar);
}

void enemy_entity_block::copy_from(const enemy_entity_block& o) {
    copy_ref_base(o);
    mode = o.mode;
    filter = o.filter;
}

// ---- covers -------------------------------------------------------------------------------------

connection_block::connection_block()
    : connection(this, member_function<&connection_block::on_connection>()) {}

void connection_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &connection, "connection");
}

cover_ref_block::~cover_ref_block() {
    target.reset();
}

bool cover_ref_block::link() {
    return target.resolve();
}

void cover_ref_block::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    uint16_t id = link_no_id;
    io(ar, "target", io_cover_link(id));
    target.reset();
    target.load_id(id);
}

void cover_ref_block::save_props(archive_stream& ar) {
    io_pos(ar);
    uint16_t id = target.saved_id();
    io(ar, "target", io_cover_link(id));
}

void cover_ref_block::copy_from(const cover_ref_block& o) {
    set_class_id(o.class_id());
    if (&o == this) return;
    // The clone refers to the same cover: the weak reference is shared.
    target.link = o.target.link;
    target.id = o.target.id;
    target.valid = o.target.valid;
}

void covers_name_block::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    io(ar, "name", name);
}

void covers_name_block::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "name", name);
}

void covers_name_block::copy_from(const covers_name_block& o) {
    set_class_id(o.class_id());
    name = o.name;
}

best_cover_ref_block::~best_cover_ref_block() {
    enemy.reset();
    target.reset();
}

void best_cover_ref_block::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &enemy, "enemy");
}

void best_cover_ref_block::copy_from(const best_cover_ref_block& o) {
    set_class_id(o.class_id());
    if (&o == this) return;
    target.assign(o.target.begin(), o.target.end());
    enemy.assign(o.enemy.begin(), o.enemy.end());
}
