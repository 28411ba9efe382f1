/*
 * Finds the entities that script reference blocks stand for: from the script's owner, the level, a
 * label, a name or a stored link. The kinds supply the lookup, and the base draws on entity_count
 * and first_entity to fill result_cache, answer queries and judge staleness. Linking compares the
 * count with the kept list and rebuilds it on a difference, while the refreshing flag stops a
 * rebuild from nesting. Lookups that ask the vs_entities service test it for null first and then
 * answer with an empty reference. Kept references travel through the state, settings through the
 * props.
 */
#include "vs/blocks/entity_ref_blocks.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

// The owner and its attached children, depth first, each entity before its children.
weak_ref search(const weak_ref& owner, const str_shared& label, int32_t& n) {
    // The early return leaves n untouched, so a counting call that began at -1 still reads as zero
    // matches.
    if (label.empty() || !owner.is_alive()) return {};
    return vs_find_labeled(label, owner, n);
}

} // namespace

// ---- entity_ref_block ---------------------------------------------------------------------------

entity_ref_block::entity_ref_block()
    : connection(this, member_function<&entity_ref_block::on_connection>()) {}

entity_ref_block::~entity_ref_block() {
    result_cache.free();
}

void entity_ref_block::set_owner(block_graph* g) {
    vs_block::set_owner(g);
    // A graph that is no container leaves this null, and the owner lookups then fall back on
    // owner_container().
    source_container = g ? g->as_container() : nullptr;
}

weak_ref entity_ref_block::owner_entity() const {
    vs_entities* e = vs_get_entities();
    vs_container* c = source_container ? source_container : owner_container();
    return e && c && c->owner() ? e->owner_entity(c->owner()) : weak_ref();
}

void entity_ref_block::start() {
    if (refreshing) return;
    // Kinds with the fixed count of 1 pass this test only while the cache does not hold exactly
    // one entry. A list restored by load_state with a matching count is therefore left alone.
    if (entity_count() == result_cache.size()) return;
    if (source_container) {
        // The flag is up only around the group refresh, so a start or is_stale that comes back to
        // this block meanwhile returns at once.
        refreshing = 1;
        source_container->refresh_group(this);
        refreshing = 0;
    } else {
        rebuild();
    }
}

void entity_ref_block::rebuild() {
    // The count is taken once, before the list is emptied. A refused push leaves the list short of
    // it, so while the count holds, the next start sees the difference and tries again.
    const uint32_t n = entity_count();
    result_cache.clear();
    for (uint32_t i = 0; i < n; ++i)
        if (!result_cache.push_back(first_entity(i))) break;
}

bool entity_ref_block::is_stale() {
    if (refreshing) return false;
    const uint32_t n = entity_count();
    // A count of zero is stale even when the kept list is empty too. Leaving here also guarantees
    // that result_cache[0] exists below.
    if (n != result_cache.size() || n == 0) return true;
    // Only the first entity is compared: the later ones follow it in every list kind.
    return !vs_same_entity(first_entity(0), result_cache[0]);
}

bool entity_ref_block::target_query(weak_ref& out, bool) {
    if (entity_count() == 0) return false;
    out = first_entity(0);
    return true;
}

void entity_ref_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &connection, "connection");
}

void entity_ref_block::load_state(archive_stream& ar) {
    uint32_t n = 0;
    io(ar, "_old_result_size", n);
    result_cache.clear();
    // The count comes from the archive, so a failed read or a refused push also ends the loop.
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        char key[32];
        // The prefix takes 12 characters and a 32-bit index at most 10 digits, so with the
        // terminator a key needs at most 23 of the 32 bytes.
        std::snprintf(key, sizeof key, "_old_result_%u", unsigned(i));
        uobject_link link;
        io(ar, key, io_link(link));
        link.resolve();
        if (!result_cache.push_back(link.link)) break;
    }
}

void entity_ref_block::save_state(archive_stream& ar) {
    uint32_t n = result_cache.size();
    io(ar, "_old_result_size", n);
    for (uint32_t i = 0; i < n; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "_old_result_%u", unsigned(i));
        uobject_link link;
        link.link = result_cache[i];
        // Dead references are written as well, marked invalid, so the entries match the stored
        // size and keep their indices.
        link.valid = result_cache[i].is_alive() ? 1 : 0;
        io(ar, key, io_link(link));
    }
}

void entity_ref_block::copy_ref_base(const entity_ref_block& o) {
    // Without this test a self copy would clear the very list it is about to read.
    if (&o == this) return;
    set_class_id(o.class_id());
    source_container = o.source_container;
    result_cache.clear();
    for (const weak_ref& e : o.result_cache)
        if (!result_cache.push_back(e)) break;
    refreshing = o.refreshing;
}

// ---- entity ref -----------------------------------------------------------------------------------

weak_ref entity_ref::entity_at(uint32_t) {
    // Only a reference without a cell is bound again; one that has a cell is returned as it is,
    // alive or not.
    if (!target.link.cell() && target.valid) target.resolve();
    return target.link;
}

void entity_ref::assign_entity_id(uint16_t id) {
    target.reset();
    target.load_id(id);
    target.resolve();
}

void entity_ref::start() {
    entity_ref_block::start();
    // This runs even when the base returned early because the count matched or a refresh is under
    // way.
    target.resolve();
}

void entity_ref::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void entity_ref::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void entity_ref::copy_from(const entity_ref& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
}

// ---- the owner's references -------------------------------------------------------------------------

weak_ref entity_self_ref::entity_at(uint32_t) {
    return owner_entity();
}

bool entity_self_ref::walk_entities(void (*visit)(void*, const weak_ref&), void* user) {
    vs_entities* e = vs_get_entities();
    vs_container* c = source_container ? source_container : owner_container();
    const void* owner = c ? c->owner() : nullptr;
    // When the owner resolves to nothing, kept_ stays dead and the next walk asks again. The
    // visitor is called once in either case, possibly with an empty reference.
    if (owner != kept_owner_ || e != kept_source_ || !kept_.is_alive()) {
        kept_ = owner_entity();
        kept_owner_ = owner;
        kept_source_ = e;
    }
    visit(user, kept_);
    return true;
}

weak_ref entity_parent_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    return e ? e->parent_of(owner_entity()) : weak_ref();
}

bool entity_player_ref::team_player(const weak_ref& entity) const {
    if (!entity.is_alive()) return false;
    // Team 0 accepts any live entity without asking the trigger sources. For another team, absent
    // trigger sources mean false.
    if (team == 0) return true;
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && s->team_of(entity) == team;
}

weak_ref entity_player_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    weak_ref p = e ? e->level_player() : weak_ref();
    return team_player(p) ? p : weak_ref();
}

void entity_player_ref::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void entity_player_ref::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void entity_player_ref::copy_from(const entity_player_ref& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
}

weak_ref entity_player_self_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    vs_container* c = source_container ? source_container : owner_container();
    weak_ref p = e && c ? e->owner_player(c->owner()) : weak_ref();
    return team_player(p) ? p : weak_ref();
}

weak_ref entity_self_not_player_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    vs_container* c = source_container ? source_container : owner_container();
    if (!e || !c) return {};
    weak_ref self = owner_entity();
    // The owner counts as a player when the service's player for it is the same entity, so this
    // needs a live owner that differs from it.
    if (!self.is_alive() || vs_same_entity(self, e->owner_player(c->owner()))) return {};
    return team == 0 || team_player(self) ? self : weak_ref();
}

// ---- labeled and named ------------------------------------------------------------------------------

uint32_t entity_labeled_ref::entity_count() {
    // The search lowers n by one per match and stops at the match that finds it at 0. Starting
    // from -1 it never stops early: three matches leave -4, and -1 - (-4) gives 3.
    int32_t n = -1;
    search(owner_entity(), label, n);
    return uint32_t(-1 - n);
}

weak_ref entity_labeled_ref::first_entity(uint32_t index) {
    // A larger index would turn negative in the cast and make the search count instead of stopping
    // at a match.
    if (index > uint32_t(INT32_MAX)) return {};
    int32_t n = int32_t(index);
    return search(owner_entity(), label, n);
}

bool entity_labeled_ref::walk_entities(void (*visit)(void*, const weak_ref&), void* user) {
    const weak_ref owner = owner_entity();
    // This path does not go through search(), so it repeats the same two tests. Fetching by index
    // is dearer: rebuilding four matches takes one counting search and four more from the start.
    if (!label.empty() && owner.is_alive()) vs_visit_labeled(label, owner, visit, user);
    return true;
}

void entity_labeled_ref::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void entity_labeled_ref::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void entity_labeled_ref::copy_from(const entity_labeled_ref& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
}

weak_ref entity_name_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    return e ? e->find_named(name) : weak_ref();
}

void entity_name_ref::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void entity_name_ref::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void entity_name_ref::copy_from(const entity_name_ref& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
}

// ---- the game's relations -------------------------------------------------------------------------

weak_ref entity_user_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    weak_ref u = e ? e->user_of(owner_entity()) : weak_ref();
    // The filter also drops a missing or dead user, even with team 0.
    return team_player(u) ? u : weak_ref();
}

weak_ref entity_kulemet_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    return e ? e->mounted_gun_of(owner_entity()) : weak_ref();
}

weak_ref entity_kulemet_hands_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    return e ? e->mounted_gun_hands(owner_entity()) : weak_ref();
}

void derived_entity_ref_block::copy_derived(const derived_entity_ref_block& o) {
    copy_ref_base(o);
    fields_copy(*this, o);
}

weak_ref derived_entity_ref_block::source_entity() {
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            // An empty reference does not fill the slot, so the result is the first non-empty one
            // handed over.
            if (found.empty()) found = e;
        }
    } f;
    // The delegate points at a local, so the visits must all happen before this call returns.
    for_each_target(source, delegate(&f, member_function<&first::take>()), false);
    return f.found;
}

void entity_player_device_ref::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &source, "player");
}

weak_ref entity_player_device_ref::entity_at(uint32_t) {
    vs_entities* e = vs_get_entities();
    if (!e) return {};
    weak_ref p = source_entity();
    // The level's player stands in only for a missing or dead source. A live source that is not a
    // player is kept, fails the next test and ends with no device.
    if (!p.is_alive()) p = e->level_player();
    if (e->is_player(p)) return e->player_device_of(p, device_);
    if (!e->level_running()) return {};
    vs_trigger_sources* s = vs_get_trigger_sources();
    // In a network game a missing player is not reported for hands and timer; the other three
    // devices report it regardless.
    const bool network = s && s->network_game();
    switch (device_) {
    case vs_entities::player_device::hands:
        if (!network) log_printf("!G [%u] entity_players_hands: player is absent", e->frame_number());
        break;
    case vs_entities::player_device::knife:
        log_printf("!G entity_players_knife: player is absent");
        break;
    case vs_entities::player_device::torch:
        log_printf("!G entity_players_torch: player is absent");
        break;
    case vs_entities::player_device::heap:
        log_printf("!G entity_players_heap: player is absent");
        break;
    case vs_entities::player_device::timer:
        if (!network) log_printf("!G [%u] entity_players_timer: player is absent", e->frame_number());
        break;
    }
    return {};
}
