/*
 * Signals a script's start by the kind of enemy its owner has, yields such an enemy as an entity,
 * and turns cover blocks into cover ids. The start trigger holds its container's start slot
 * between link() and unlink() and is called back while it does. The enemy blocks keep no entity
 * and ask the entity layer on each call. The cover blocks share one input pin and answer
 * link_no_id when they can name no cover.
 */
#include "vs/blocks/script_start_enemy_blocks.h"

#include "core/archive/archive_io.h"
#include "core/values/vs_value_links.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_script_target.h"

// ---- script start -------------------------------------------------------------------------------

start_script_trigger::~start_script_trigger() {
    // The slot is given up first: the container was handed a pointer to this trigger and must not
    // keep it once the object is gone.
    unlink();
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
    fields_copy(*this, o);
}

void start_script_trigger::link() {
    if (!is_on() || holder_) return;
    vs_container* c = owner_container();
    // holder_ is set only when the claim succeeds, so unlink() does not release a slot this
    // trigger never got.
    if (c && c->claim_script_start(this)) holder_ = c;
}

void start_script_trigger::unlink() {
    if (!holder_) return;
    holder_->release_script_start(this);
    holder_ = nullptr;
}

void start_script_trigger::on_script_start() {
    if (!is_on()) return;
    any_out.signal();
    vs_entities* e = vs_get_entities();
    vs_container* c = owner_container();
    const weak_ref owner = e && c && c->owner() ? e->owner_entity(c->owner()) : weak_ref();
    using k = vs_entities::enemy_kind;
    // The tests run player, npc, monster and stop at the first enemy found, so an owner with both
    // an npc and a monster enemy signals "npc" alone. Without an entity layer all three fail and
    // "none" is signalled.
    if (e && !e->enemy_of(owner, k::player, 0, 0).empty())
        fire();
    else if (e && !e->enemy_of(owner, k::npc, 0, 0).empty())
        npc_out.signal();
    else if (e && !e->enemy_of(owner, k::monster, 0, 0).empty())
        monster_out.signal();
    else
        none_out.signal();
}

// ---- enemies ------------------------------------------------------------------------------------

weak_ref enemy_entity_block::entity_at(uint32_t index) {
    vs_entities* e = vs_get_entities();
    // The block stands for at most one entity, so only index 0 can give one.
    if (index != 0 || !e) return {};
    return e->enemy_of(owner_entity(), kind_, mode, filter);
}

void enemy_entity_block::io_props(archive_stream& ar) {
    io_pos(ar);
    // Loading and saving both pass version 0 here; the version given to load_props has no effect
    // on the fields.
    fields_io_props(ar, 0, *this);
}

void enemy_entity_block::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void enemy_entity_block::save_props(archive_stream& ar) {
    io_props(ar);
}

void enemy_entity_block::copy_from(const enemy_entity_block& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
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

void cover_ref_block::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    fields_io_props(ar, version, *this);
}

void cover_ref_block::save_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}

void cover_ref_block::copy_from(const cover_ref_block& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

uint16_t covers_name_block::cover_id() const {
    vs_value_link_resolver* r = vs_value_links.load();
    return r ? r->cover_by_name(name) : link_no_id;
}

void covers_name_block::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    fields_io_props(ar, version, *this);
}

void covers_name_block::save_props(archive_stream& ar) {
    io_pos(ar);
    fields_io_props(ar, 0, *this);
}

void covers_name_block::copy_from(const covers_name_block& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

namespace {
struct first_of_pin {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        // The flag, not the reference, marks the first call: an empty first reference keeps its
        // place and a later entity does not replace it.
        if (!seen) found = e;
        seen = true;
    }
};
} // namespace

uint16_t best_cover_ref_block::cover_id() {
    first_of_pin npc, foe;
    for_each_target(target, delegate(&npc, member_function<&first_of_pin::take>()), false);
    vs_entities* ents = vs_get_entities();
    // Only the first target counts. If it is dead or is no NPC, the answer is link_no_id even when
    // a later target would do.
    vs_script_target* t = npc.seen && ents && npc.found.is_alive() ? ents->script_target(npc.found) : nullptr;
    vs_npc_target* brain = t ? t->as_npc() : nullptr;
    if (!brain) return link_no_id;
    for_each_target(enemy, delegate(&foe, member_function<&first_of_pin::take>()), false);
    // With nothing reached through "enemy", foe.found is still empty and the brain is asked with
    // an empty reference.
    return brain->vs_best_cover(foe.found);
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
    fields_copy(*this, o);
}
