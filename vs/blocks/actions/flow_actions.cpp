#include "vs/blocks/actions/flow_actions.h"
#include "vs/blocks/menu_blocks.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/console/input_receiver.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/spawn_point_search.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/vs_script_target.h"

// The block's place for a refusal line: its script and index.
void vs_refuse_name(vs_block& b, const char* what, const char* name) {
    vs_container* c = b.owner_container();
    uint32_t index = 0;
    if (c)
        while (index < c->block_count() && c->block_at(index) != &b)
            ++index;
    const char* script = c && c->name.c_str() ? c->name.c_str() : "";
    log_printf("! script '%s': block %u: %s name '%s' refused", script, index, what, name);
}

activate_block::activate_block() : activate_input(this, member_function<&activate_block::activate>()) {}

void activate_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
}

// ---- signal -------------------------------------------------------------------------------------

void action_signal::load_props(archive_stream& ar, uint16_t version) {
    io_pos(ar);
    io(ar, "signal", io_tagged(archive_string_kind::choose, signal));
    if (version >= 3) {
        io(ar, "mode", mode);
        return;
    }
    bool local = false, relatives = false;
    io(ar, "localus", local);
    io(ar, "relatives", relatives);
    mode = relatives ? mode_relatives : local ? mode_local : mode_global;
}

void action_signal::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "signal", io_tagged(archive_string_kind::choose, signal));
    io(ar, "mode", mode);
}

void action_signal::activate() {
    if (vs_trigger_sources* s = vs_get_trigger_sources(); s && !signal.empty())
        s->raise_signal(signal, origin(), mode == mode_relatives);
}

void action_net_signal::activate() {
    if (vs_trigger_sources* s = vs_get_trigger_sources(); s && !signal.empty())
        s->send_net_signal(signal, origin(), mode == mode_relatives);
}

void action_signal::copy_from(const action_signal& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- volume -------------------------------------------------------------------------------------

void action_volume::activate() {
    // The sound manager's bus count.
    constexpr uint8_t bus_count = 12;
    if (bus >= bus_count) {
        log_printf("! script volume: no sound bus %u", unsigned(bus));
        return;
    }
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->set_bus_volume(bus, volume, float(time) * 0.001f);
}

void action_volume::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_volume::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_volume::copy_from(const action_volume& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- clone --------------------------------------------------------------------------------------

action_clone::action_clone()
    : activate_input(this, member_function<&action_clone::clone_now>()),
      clone_ref_input(this, member_function<&action_clone::clone_ref>()), tag("") {}

action_clone::~action_clone() {
    tag = str_shared();
    last_clone = weak_ref();
    position.reset();
    source.reset();
    pos.reset();
    src.reset();
}

namespace {
struct first_of {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
weak_ref pin_or_link(vs_block& b, const pin_output& pin, uobject_link& link) {
    first_of f;
    b.for_each_target(pin, delegate(&f, member_function<&first_of::take>()), false);
    if (f.found.is_alive()) return f.found;
    return link.resolve() ? link.link : weak_ref();
}
} // namespace

void action_clone::clone_now() {
    const weak_ref from = pin_or_link(*this, src, source);
    const weak_ref at = pin_or_link(*this, pos, position);
    // "pos" may lead to a cover instead of an entity: the copies stand there.
    uint16_t cover = 0xFFFF;
    const bool at_cover = !at.is_alive() && spawn_cover_at(*this, pos, cover);
    vs_engine_ops* ops = vs_get_engine_ops();
    vs_engine_ops::spawn_request r;
    r.source = from;
    if (respawns()) {
        vs_logic_services* s = vs_get_logic_services();
        if (!s || s->own_slot() != 0) return;
        r.player = true;
        first_of f;
        for_each_target(instead_of, delegate(&f, member_function<&first_of::take>()), false);
        vs_net_props* props = vs_get_net_props();
        if (props && f.found.is_alive()) r.slot = props->slot_of(f.found);
        r.team = spare[0];
        r.spawn_flag = spare[1] != 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool asked = false;
        if (ops && from.is_alive() && at.is_alive()) {
            if (r.player) {
                r.parent = at;
                asked = ops->spawn_copy(r, *this);
            } else {
                asked = ops->clone_entity(from, at, *this);
            }
        } else if (ops && from.is_alive() && at_cover) {
            use_cover(cover);
            r.cover = cover;
            asked = ops->spawn_copy(r, *this);
        }
        if (asked)
            ++pending_;
        else
            fail.signal();
    }
}

void action_clone::net_clone_done(const u_vector<weak_ref>& templates, const u_vector<weak_ref>& clones) {
    (void)templates;
    if (clones.empty() || pending_ == 0) return;
    --pending_;
    // The tree is cloned from its root down.
    last_clone = clones[0];
    // The root carries the tag, as a label the scripts find it by.
    if (!tag.empty())
        if (vs_entities* e = vs_get_entities(); e && e->add_label(last_clone, tag))
            log_printf("* [vs] clone tagged '%s'", tag.c_str());
    report_ok(vs_game_time());
}

void action_clone::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &clone_ref_input, "Clone ref");
}

void action_clone::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &src, "src");
    visit(user, &pos, "pos");
    // "instead_of" is not the clone's to list.
    visit(user, &parent, "parent");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &cloned, "cloned");
}

void action_clone::load_props(archive_stream& ar, uint16_t version) {
    spawn_base::load_props(ar, version);
    fields_io_props(ar, version, *this);
}
void action_clone::save_props(archive_stream& ar) {
    spawn_base::save_props(ar);
    fields_io_props(ar, 0, *this);
}

void action_clone::load_state(archive_stream& ar) {
    uint16_t id = link_no_id;
    io(ar, "_last_cloned", id);
    last_clone = weak_ref();
    if (id == link_no_id) return;
    uobject_link l;
    l.load_id(id);
    if (l.resolve()) last_clone = l.link;
    l.reset();
}

void action_clone::save_state(archive_stream& ar) {
    uint16_t id = link_no_id;
    if (last_clone.is_alive()) {
        uobject_link l;
        l.set(last_clone.get());
        id = l.saved_id();
        l.reset();
    }
    io(ar, "_last_cloned", id);
}

void action_clone::copy_from(const action_clone& o) {
    spawn_base::copy_from(o);
    fields_copy(*this, o);
}

// ---- scale, cut scenes, presence, information ---------------------------------------------------

void action_scale::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_scale::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_scale::copy_from(const action_scale& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_scale::activate_target(const weak_ref& entity) {
    auto near_one = [](float v) { return std::fabs(v - 1.0f) <= 0.005f; };
    if (near_one(scale.x) && near_one(scale.y) && near_one(scale.z)) {
        finish_once();
        return;
    }
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    matrix m;
    if (!t || !t->vs_world_pose(m)) return;
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            m.m[row][c] *= s[row];
    if (t->vs_set_pose(m)) finish_once();
}

action_cut_scene::action_cut_scene()
    : base_action(true), activate_input_input(this, member_function<&action_cut_scene::on_input_activate>()),
      deactivate_input_input(this, member_function<&action_cut_scene::on_input_deactivate>()) {}

namespace {

// One catcher serves every cut-scene block: the player skips the scene playing, not a block.
class cut_scene_catcher final : public input_receiver {
  public:
    void on_key_down(uint32_t action, uint32_t key, uint32_t, uint32_t) override {
        action_cut_scene::catcher_press(action, key);
    }
    void on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void on_key_hold(uint32_t, uint32_t, uint32_t) override {}
    void on_mouse_move(float, float, int32_t, uint32_t) override {}
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    void put_on() {
        if (on_) return;
        if (console_services* s = console::instance()->services()) s->push_receiver(this, 0);
        on_ = true;
    }
    void take_off() {
        if (!on_) return;
        if (console_services* s = console::instance()->services()) s->remove_receiver(this);
        on_ = false;
    }

    action_cut_scene* current = nullptr;

  private:
    bool on_ = false;
};

cut_scene_catcher& catcher() {
    static cut_scene_catcher c;
    return c;
}

} // namespace

action_cut_scene::~action_cut_scene() {
    if (catcher().current == this) on_input_deactivate();
}

void action_cut_scene::on_input_activate() {
    catcher().current = this;
    catcher().put_on();
}

void action_cut_scene::on_input_deactivate() {
    if (catcher().current != this) return;
    catcher().take_off();
    catcher().current = nullptr;
}

action_cut_scene* action_cut_scene::catcher_block() {
    return catcher().current;
}

bool action_cut_scene::catcher_press(uint32_t action, uint32_t key) {
    action_cut_scene* b = catcher().current;
    if (!b) return false;
    vs_ui_ops* ui = vs_get_ui_ops();
    const bool skip =
        ui && ui->pad_active() ? key == pad_skip_key : (action == action_use || action == action_rui);
    if (!skip) return false;
    b->on_input_deactivate();
    b->finish.signal();
    return true;
}

void action_cut_scene::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &activate_input_input, "activate input");
    visit(user, &deactivate_input_input, "deactivate input");
}

void action_cut_scene::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "skipped");
}

bool vs_plain_file_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == ';' || c == '"' || c == '\'')
            return false;
        if (c == '.' && p[1] == '.') return false;
    }
    return true;
}

bool vs_content_path(const char* name) {
    if (!name || !*name || *name == '/' || *name == '\\') return false;
    const char* part = name;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ':' || c == ';' || c == '"' || c == '\'') return false;
        if (c == '/' || c == '\\') {
            part = p + 1;
            continue;
        }
        // A ".." component, not two dots inside a name.
        if (p == part && c == '.' && p[1] == '.' && (!p[2] || p[2] == '/' || p[2] == '\\')) return false;
    }
    return true;
}

void action_quick_save_load::enumerate_outputs(pin_visitor visit, void* user) {
    if (lists_finish_) visit(user, &finish, "finish");
}

void action_quick_save_load::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    io(ar, "filename", filename);
    if (filename.c_str() && !vs_plain_file_name(filename.c_str())) {
        vs_refuse_name(*this, "file", filename.c_str());
        filename = str_shared();
    }
}

void action_quick_save_load::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "filename", filename);
}

void action_quick_save_load::copy_from(const action_quick_save_load& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

namespace {

uint32_t engine_frame() {
    vs_entities* ents = vs_get_entities();
    return ents ? ents->frame_number() : 0;
}

} // namespace

// A refused name was read as none: nothing is saved or loaded under it.
void action_quick_save::on_activate() {
    base_action::on_activate();
    if (filename.c_str()) {
        log_printf("[%d] quick_save to [%s]", int(engine_frame()), filename.c_str());
        console::instance()->queue("gamesave %s", filename.c_str());
    }
    finish_once();
}

void action_quick_load::on_activate() {
    base_action::on_activate();
    if (!filename.c_str()) return;
    log_printf("[%d] quick_load from [%s]", int(engine_frame()), filename.c_str());
    console::instance()->queue("gameload %s", filename.c_str());
}

void action_presence::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_presence::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_presence::copy_from(const action_presence& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_mp_info::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_mp_info::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_mp_info::copy_from(const action_mp_info& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- achievements, store, leaderboard -----------------------------------------------------------

action_check_achievement::action_check_achievement()
    : check_input(this, member_function<&action_check_achievement::check>()),
      enable_input(this, member_function<&action_check_achievement::enable>()),
      disable_input(this, member_function<&action_check_achievement::disable>()) {}

void action_check_achievement::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &check_input, "check");
}
void action_check_achievement::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &completed, "completed");
}
void action_check_achievement::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_check_achievement::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_check_achievement::copy_from(const action_check_achievement& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

namespace {
// What counts achievements: the level's player.
vs_script_target* achievement_counter() {
    vs_entities* e = vs_get_entities();
    return e ? e->script_target(e->level_player()) : nullptr;
}
} // namespace

void action_check_achievement::check() {
    if (!counting()) return;
    vs_script_target* t = achievement_counter();
    if (t && t->vs_achievement_reached(name, border)) completed.signal();
}

void action_achievement::step(int32_t delta) {
    if (!counting()) return;
    vs_script_target* t = achievement_counter();
    if (t && t->vs_achievement_progress(name, border, delta)) completed.signal();
}

action_achievement::action_achievement()
    : remove_input(this, member_function<&action_achievement::remove>()),
      reset_input(this, member_function<&action_achievement::reset_progress>()) {}

void action_achievement::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &check_input, "add");
    visit(user, &remove_input, "remove");
    visit(user, &reset_input, "reset");
    visit(user, &enable_input, "enable");
    visit(user, &disable_input, "disable");
}

action_steam_store::action_steam_store() : show_input(this, member_function<&action_steam_store::show>()) {}

void action_steam_store::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &show_input, "show");
}
void action_steam_store::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &finish, "finish");
}

action_leaderboard::action_leaderboard()
    : start_local_input(this, member_function<&action_leaderboard::start_local>()) {}

void action_leaderboard::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &start_local_input, "start_local");
}
void action_leaderboard::activate() {
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->add_leaderboard_score(value);
}
void action_leaderboard::start_local() {
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->start_local_score();
}
void action_leaderboard::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_leaderboard::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_leaderboard::copy_from(const action_leaderboard& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- video capture, death menu ------------------------------------------------------------------

void action_capture_video::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_capture_video::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_capture_video::copy_from(const action_capture_video& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_show_death_menu::on_activate() {
    action::on_activate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->show_death_menu(hint_prefix, hint_range);
}

void action_show_death_menu::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void action_show_death_menu::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_show_death_menu::copy_from(const action_show_death_menu& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
