#include "vs/blocks/triggers/zone_triggers.h"

#include "vs/blocks/triggers/event_triggers.h"

namespace {

// The first live entity a pin reaches.
struct first_entity {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};

weak_ref first_target(vs_block& b, const pin_output& pin) {
    first_entity f;
    b.for_each_target(pin, delegate(&f, member_function<&first_entity::take>()), false);
    return f.found;
}

bool is_level_player(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    return e && vs_same_entity(entity, e->level_player());
}

} // namespace

bool zone_is_player(const weak_ref& entity, uint8_t team) {
    if (!entity.is_alive()) return false;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->network_game())
        return s->counts_for_teams(entity) && (team == 0 || s->team_of(entity) == team);
    return is_level_player(entity);
}

// ---- trigger_zone -----------------------------------------------------------------------------------

trigger_zone::trigger_zone() : check_input(this, member_function<&trigger_zone::check>()) {}

trigger_zone::~trigger_zone() {
    leave_zone();
    zone_link.reset();
    target.reset();
}

void trigger_zone::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_zone> outputs[] = {
        {"Enter", &trigger_zone::event}, {"Leave", &trigger_zone::leave}, {"target", &trigger_zone::target}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_zone::io_zone_props(archive_stream& ar, uint16_t version) {
    io_counted_props(ar);
    fields_io_props(ar, version, *this);
}

void trigger_zone::load_props(archive_stream& ar, uint16_t version) {
    vs_block::load_props(ar, version);
    io_zone_props(ar, version);
}

void trigger_zone::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    io_zone_props(ar, 0);
}

void trigger_zone::check() {
    const weak_ref t = reported_target();
    if (t.is_alive() && accept(t)) fire();
}

void trigger_zone::join_zone() {
    if (!is_on() || !joined_.empty()) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s) return;
    zone_link.resolve();
    if (!zone_link.link.is_alive() || !s->add_zone_listener(zone_link.link, this)) return;
    joined_ = zone_link.link;
    // Switched on by its script, the trigger counts what already stands inside as entering; a link
    // after a load does not, or a loaded game would enter its zones again.
    if (linking()) s->replay_zone_contents(joined_, this);
}

void trigger_zone::leave_zone() {
    if (joined_.empty()) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_zone_listener(joined_, this);
    joined_ = weak_ref();
}

void trigger_zone::copy_from(const trigger_zone& o) {
    copy_counted(o);
    fields_copy(*this, o);
}

// ---- the entity kinds -----------------------------------------------------------------------------

bool trigger_zone_no_player::accept(const weak_ref& entity) {
    return !is_level_player(entity) && vs_trigger_counted::accept(entity);
}

bool trigger_zone_npc::accept(const weak_ref& entity) {
    return entity.is_alive() && !zone_is_player(entity, 0) && vs_trigger_counted::accept(entity);
}

void trigger_zone_player::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_player> inputs[] = {
        {"activate", &trigger_zone_player::activate_input},
        {"deactivate", &trigger_zone_player::deactivate_input},
        {"check", &trigger_zone_player::check_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_player::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_zone::enumerate_outputs(visit, user);
    visit(user, &target_player, "Target Player");
}

weak_ref trigger_zone_player::reported_target() {
    if (reaction_count == 0) return {};
    weak_ref p = first_target(*this, target_player);
    if (p.empty())
        if (vs_entities* e = vs_get_entities()) p = e->level_player();
    return zone_is_player(p, 0) ? p : weak_ref();
}

bool trigger_zone_player::accept(const weak_ref& entity) {
    return vs_same_entity(entity, reported_target()) && vs_trigger_counted::accept(entity);
}

void trigger_zone_player::copy_from(const trigger_zone_player& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

void trigger_zone_any_player::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_any_player::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

bool trigger_zone_any_player::accept(const weak_ref& entity) {
    return zone_is_player(entity, team) && vs_trigger_counted::accept(entity);
}

void trigger_zone_any_player::copy_from(const trigger_zone_any_player& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

trigger_zone_object::~trigger_zone_object() {
    object.reset();
    object_pin.reset();
}

void trigger_zone_object::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_object> inputs[] = {
        {"activate", &trigger_zone_object::activate_input},
        {"deactivate", &trigger_zone_object::deactivate_input},
        {"check", &trigger_zone_object::check_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_object::enumerate_outputs(pin_visitor visit, void* user) {
    trigger_zone::enumerate_outputs(visit, user);
    visit(user, &object_pin, "object");
}

void trigger_zone_object::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_object::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

weak_ref trigger_zone_object::reported_target() {
    weak_ref o = first_target(*this, object_pin);
    if (o.is_alive()) return o;
    object.resolve();
    return object.link;
}

// The object check: the trigger's state is not examined.
bool trigger_zone_object::accept(const weak_ref& entity) {
    if (reaction_count == 0) return false;
    if (!vs_same_entity(entity, reported_target())) return false;
    if (reaction_count > 0) --reaction_count;
    return true;
}

void trigger_zone_object::copy_from(const trigger_zone_object& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

// ---- capture-the-flag and headquarters zones -------------------------------------------------------

namespace {
const char* const ctf_pin_names[trigger_zone_ctf::capture_pins] = {
    "Red Captured", "Green Captured", "Red Lost",      "Green Lost",      "Red Capturing", "Green Capturing",
    "Pause",        "Fwd Anim",       "Bwd Anim",      "Acc Anim",        "Decc Anim",     "Red Loose",
    "Green Loose",  "Neutral",        "Red Restoring", "Green Restoring", "Red Restored",  "Green Restored"};
const char* const hq_pin_names[trigger_zone_hq::hq_pins] = {
    "Show Progress", "Hide Progress", "Red Captured",    "Green Captured", "Red Lost",
    "Green Lost",    "Red Capturing", "Green Capturing", "Red Leave",      "Green Leave",
    "Boost +",       "Boost -",       "Paused",          "Resumed",        "Filter Empty"};
} // namespace

trigger_zone_ctf::trigger_zone_ctf()
    : set_green_input(this, member_function<&trigger_zone_ctf::set_green>()),
      set_red_input(this, member_function<&trigger_zone_ctf::set_red>()),
      set_neutral_input(this, member_function<&trigger_zone_ctf::set_neutral>()) {}

trigger_zone_ctf::~trigger_zone_ctf() {
    for (uint32_t i = capture_pins; i-- > 0;)
        capture[i].reset();
    target_hq.reset();
}

void trigger_zone_ctf::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_ctf> inputs[] = {
        {"activate", &trigger_zone_ctf::activate_input},
        {"deactivate", &trigger_zone_ctf::deactivate_input},
        {"Set Neutral", &trigger_zone_ctf::set_neutral_input},
        {"Set Green", &trigger_zone_ctf::set_green_input},
        {"Set Red", &trigger_zone_ctf::set_red_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_ctf::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < capture_pins; ++i)
        visit(user, &capture[i], ctf_pin_names[i]);
    visit(user, &target, "Target Zone");
    visit(user, &target_hq, "Target HQ");
}

void trigger_zone_ctf::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    fields_io_props(ar, version, *this);
    spare = np_first = np_second = 0;
}

void trigger_zone_ctf::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void trigger_zone_ctf::io_ctf_state(archive_stream& ar) {
    io(ar, "_state", zone_state);
    io(ar, "_npfirst", np_first);
    io(ar, "_npsecnd", np_second);
    io(ar, "_flag", flag);
    io(ar, "_flago", flag_other);
    io(ar, "_allow", allow);
}

void trigger_zone_ctf::load_state(archive_stream& ar) {
    trigger_zone::load_state(ar);
    io_ctf_state(ar);
}

void trigger_zone_ctf::save_state(archive_stream& ar) {
    trigger_zone::save_state(ar);
    io_ctf_state(ar);
}

void trigger_zone_ctf::copy_from(const trigger_zone_ctf& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

trigger_zone_hq::trigger_zone_hq()
    : captured_input(this, member_function<&trigger_zone_hq::captured>()),
      filter_dec_input(this, member_function<&trigger_zone_hq::filter_dec>()) {}

trigger_zone_hq::~trigger_zone_hq() {
    for (uint32_t i = hq_pins; i-- > 0;)
        pins[i].reset();
}

void trigger_zone_hq::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_zone_hq> inputs[] = {
        {"activate", &trigger_zone_hq::activate_input},
        {"deactivate", &trigger_zone_hq::deactivate_input},
        {"Captured", &trigger_zone_hq::captured_input},
        {"Filter Dec", &trigger_zone_hq::filter_dec_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_zone_hq::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < hq_pins; ++i)
        visit(user, &pins[i], hq_pin_names[i]);
    visit(user, &target, "target_zone");
}

void trigger_zone_hq::load_props(archive_stream& ar, uint16_t version) {
    trigger_zone::load_props(ar, version);
    io(ar, "_filters", filters);
    filters_left = filters;
    zone_state = spare0 = np_first = np_second = hq_type = spare1 = 0;
}

void trigger_zone_hq::save_props(archive_stream& ar) {
    trigger_zone::save_props(ar);
    io(ar, "_filters", filters);
}

void trigger_zone_hq::io_hq_state(archive_stream& ar) {
    io(ar, "_state", zone_state);
    io(ar, "_npfirst", np_first);
    io(ar, "_npsecond", np_second);
    io(ar, "_hqt", hq_type);
    io(ar, "_nfilters", filters_left);
}

void trigger_zone_hq::load_state(archive_stream& ar) {
    trigger_zone::load_state(ar);
    io_hq_state(ar);
}

void trigger_zone_hq::save_state(archive_stream& ar) {
    trigger_zone::save_state(ar);
    io_hq_state(ar);
}

void trigger_zone_hq::captured() {
    // The capture's side and progress are the game's headquarters rules; the zone keeps that it fell.
    zone_state = 1;
}

void trigger_zone_hq::filter_dec() {
    if (filters_left == 0) return;
    if (--filters_left == 0) pins[hq_pins - 1].signal();
}

void trigger_zone_hq::copy_from(const trigger_zone_hq& o) {
    trigger_zone::copy_from(o);
    fields_copy(*this, o);
}

// ---- zone kill ----------------------------------------------------------------------------------------

trigger_zone_kill::~trigger_zone_kill() {
    stop();
    kill_in_out.reset();
    kill_in_in.reset();
    kill_out_in.reset();
    target_zone.reset();
}

void trigger_zone_kill::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_zone_kill> outputs[] = {
        {"target", &trigger_zone_kill::target},           {"target zone", &trigger_zone_kill::target_zone},
        {"kill out-in", &trigger_zone_kill::kill_out_in}, {"kill in-in", &trigger_zone_kill::kill_in_in},
        {"kill in-out", &trigger_zone_kill::kill_in_out}, {"kill out-out", &trigger_zone_kill::event}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_zone_kill::start() {
    if (!is_on() || joined_) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    joined_ = s && s->add_death_listener(this);
}

void trigger_zone_kill::stop() {
    if (!joined_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_death_listener(this);
    joined_ = false;
}

void trigger_zone_kill::on_death(const weak_ref& victim, const weak_ref& initiator, bool head, bool flame) {
    (void)head, (void)flame;
    if (!is_on()) return;
    weak_ref killer = first_target(*this, target);
    if (killer.empty())
        if (vs_entities* e = vs_get_entities()) killer = e->level_player();
    if (!killer.is_alive() || !vs_same_entity(killer, initiator)) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    const weak_ref zone = first_target(*this, target_zone);
    const bool killer_inside = s && s->zone_member_contacts(zone, killer) > 0;
    const bool victim_inside = s && s->zone_member_contacts(zone, victim) > 0;
    on_kill(killer_inside, victim_inside);
}

void trigger_zone_kill::on_kill(bool killer_inside, bool victim_inside) {
    if (!is_on()) return;
    if (killer_inside)
        (victim_inside ? kill_in_in : kill_in_out).signal();
    else if (victim_inside)
        kill_out_in.signal();
    else
        fire();
}

void trigger_zone_kill::copy_from(const trigger_zone_kill& o) {
    copy_base(o);
    fields_copy(*this, o);
}

// ---- special zones --------------------------------------------------------------------------------

void trigger_zone_special::load_props(archive_stream& ar, uint16_t version) {
    vs_trigger_counted::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_zone_special::save_props(archive_stream& ar) {
    vs_trigger_counted::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void trigger_zone_special::join_zones() {
    if (!is_on() || joined_ || zone_type == 0) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    joined_ = s && s->add_zone_kind_listener(this);
}

void trigger_zone_special::leave_zones() {
    if (!joined_) return;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_zone_kind_listener(this);
    joined_ = false;
}

void trigger_zone_special::copy_special(const trigger_zone_special& o) {
    copy_counted(o);
    fields_copy(*this, o);
}

trigger_player_special::trigger_player_special()
    : check_input(this, member_function<&trigger_player_special::check_player>()),
      check_npc_input(this, member_function<&trigger_player_special::check_npc>()) {}

trigger_player_special::~trigger_player_special() {
    target_npc.reset();
    target_player.reset();
    npc_leave.reset();
    npc_enter.reset();
}

void trigger_player_special::enumerate_inputs(pin_visitor visit, void* user) {
    static constexpr block_input<trigger_player_special> inputs[] = {
        {"activate", &trigger_player_special::activate_input},
        {"deactivate", &trigger_player_special::deactivate_input},
        {"check", &trigger_player_special::check_input},
        {"check NPC", &trigger_player_special::check_npc_input}};
    visit_input_list(*this, inputs, visit, user);
}

void trigger_player_special::enumerate_outputs(pin_visitor visit, void* user) {
    static constexpr block_pin<trigger_player_special> outputs[] = {
        {"Enter", &trigger_player_special::event},
        {"Leave", &trigger_player_special::leave},
        {"NPC Enter", &trigger_player_special::npc_enter},
        {"NPC Leave", &trigger_player_special::npc_leave},
        {"Target Player", &trigger_player_special::target_player},
        {"Target NPC", &trigger_player_special::target_npc}};
    visit_pin_list(*this, outputs, visit, user);
}

void trigger_player_special::entity_entered(const weak_ref& entity) {
    if (!accept(entity)) return;
    (zone_is_player(entity, 0) ? event : npc_enter).signal();
}

void trigger_player_special::entity_left(const weak_ref& entity) {
    if (!accept(entity)) return;
    (zone_is_player(entity, 0) ? leave : npc_leave).signal();
}

void trigger_player_special::check_player() {
    for_each_target(target_player, delegate(this, member_function<&trigger_player_special::entity_entered>()),
                    false);
}

void trigger_player_special::check_npc() {
    for_each_target(target_npc, delegate(this, member_function<&trigger_player_special::entity_entered>()),
                    false);
}

void trigger_player_special::copy_player_special(const trigger_player_special& o) {
    copy_special(o);
    fields_copy(*this, o);
}

void trigger_player_special::copy_from(const trigger_player_special& o) {
    copy_player_special(o);
}

void trigger_any_player_special::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
}

void trigger_any_player_special::enumerate_outputs(pin_visitor visit, void* user) {
    vs_trigger_counted::enumerate_outputs(visit, user);
}

void trigger_any_player_special::load_props(archive_stream& ar, uint16_t version) {
    trigger_player_special::load_props(ar, version);
    fields_io_props(ar, version, *this);
}

void trigger_any_player_special::save_props(archive_stream& ar) {
    trigger_player_special::save_props(ar);
    fields_io_props(ar, 0, *this);
}

bool trigger_any_player_special::accept(const weak_ref& entity) {
    return zone_is_player(entity, team) && vs_trigger_counted::accept(entity);
}

void trigger_any_player_special::copy_from(const trigger_any_player_special& o) {
    copy_player_special(o);
    fields_copy(*this, o);
}
