/*
 * Connects script blocks to menus and the console. The menu-event trigger registers with the
 * level's sources while on and fires when its event arrives, in a network game by way of the
 * engine's event queue. The show-menu block collects a target during activation, then hands the
 * menu and itself as listener to the installed UI. The console block turns its targets into
 * command lines and filters those that come from outside data.
 */
#include "vs/blocks/menu_blocks.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/log/log.h"
#include "core/seams/seam.h"
#include "vs/blocks/engine_actions.h"

namespace {

ORVEL_SEAM(vs_ui_ops, g_ui_ops, "vs_ui_ops");

} // namespace

void vs_set_ui_ops(vs_ui_ops* ops) {
    g_ui_ops.store(ops);
}

vs_ui_ops* vs_get_ui_ops() {
    return g_ui_ops.load();
}

// ---- menu event ----------------------------------------------------------------------------------

void menu_event_trigger::link() {
    // The class flag means "registered", so a second link() adds nothing. It is set only after the
    // add succeeds, which leaves a failed link() free to be tried again.
    if (!is_on() || class_flag()) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!s || !s->add_menu_event_listener(this)) return;
    set_class_flag(true);
}

void menu_event_trigger::unlink() {
    if (!class_flag()) return;
    // The flag is cleared even when the sources are already gone, so a later link() can register
    // anew.
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_menu_event_listener(this);
    set_class_flag(false);
}

// A network game's scripts run on the host: another machine's player's events are not this one's.
// The session has no block-event queue of its own, so the event fires here at once.
void menu_event_trigger::on_menu_event(uint32_t event_id, const weak_ref& player) {
    // A posted event returns here without firing; net_entity_call() fires it when the queue hands
    // it back. If there are no engine operations or the post fails, control falls through to
    // fire() at once.
    if (!is_on() || event_id != menu_event) return;
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s && s->network_game()) {
        vs_entities* e = vs_get_entities();
        if (!e || !player.get() || e->level_player().get() != player.get()) return;
        if (vs_engine_ops* ops = vs_get_engine_ops(); ops && ops->post_block_event(*this, player, true))
            return;
    }
    fire();
}

void menu_event_trigger::copy_from(const menu_event_trigger& o) {
    if (&o == this) return;
    copy_begin_end(o);
    fields_copy(*this, o);
    // A flag left true would make link() return before adding this block to the list.
    set_class_flag(false);
    menu_event = o.menu_event;
}

void menu_event_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io(ar, "menu_event", menu_event);
}

void menu_event_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "menu_event", menu_event);
}

// ---- show menu -----------------------------------------------------------------------------------

action_show_menu::~action_show_menu() {
    // The menu may still hold this block as its listener, so it is withdrawn before the block
    // goes. A show_only_menu block passes no listener when it opens the menu.
    if (vs_ui_ops* ui = vs_get_ui_ops(); ui && !show_only_menu) ui->hide_menu(str_shared(), this);
}

void action_show_menu::copy_from(const action_show_menu& o) {
    base_action::copy_from(o);
    menu_name = o.menu_name;
    show_only_menu = o.show_only_menu;
}

void action_show_menu::io_props(archive_stream& ar) {
    io_pos(ar);
    // The byte travels as a bool, so any nonzero value comes back as 1, on saving too.
    bool only = show_only_menu != 0;
    io(ar, "show_only_menu", only);
    show_only_menu = only ? 1 : 0;
    io(ar, "menu_name", menu_name);
}

void action_show_menu::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_show_menu::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_show_menu::activate_target(const weak_ref& entity) {
    // With targets A and then B, A stays; B takes over only if A has died in between.
    if (!first_target_.is_alive()) first_target_ = entity;
}

// The menu goes on the first target (a screen menu without one); "show_only_menu" shows it without
// the listener.
void action_show_menu::on_activate() {
    // Clears any earlier target before the base activation reports new ones through
    // activate_target(). The second reset keeps the block from holding on to the entity
    // afterwards.
    first_target_.reset();
    action::on_activate();
    vs_ui_ops* ui = vs_get_ui_ops();
    if (ui) ui->show_menu_on(menu_name, show_only_menu ? nullptr : this, first_target_);
    first_target_.reset();
}

void action_show_menu::on_deactivate() {
    action::on_deactivate();
    if (vs_ui_ops* ui = vs_get_ui_ops()) ui->hide_menu(menu_name, this);
}

// ---- console command -----------------------------------------------------------------------------

void action_console_command::copy_from(const action_console_command& o) {
    base_action::copy_from(o);
    cmd = o.cmd;
}

void action_console_command::io_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "cmd", cmd);
}

void action_console_command::load_props(archive_stream& ar, uint16_t) {
    io_props(ar);
}

void action_console_command::save_props(archive_stream& ar) {
    io_props(ar);
}

void action_console_command::on_activate() {
    // activate_target() raises the count for each target during the base activation. Two targets
    // give two lines; a count still at 0 means none was reached, and the bare command is issued
    // instead.
    lines_ = 0;
    action::on_activate();
    if (lines_ == 0) issue(cmd.c_str() ? cmd.c_str() : "");
}

void action_console_command::activate_target(const weak_ref& entity) {
    vs_entities* e = vs_get_entities();
    const str_shared name = e ? e->name_of(entity) : str_shared();
    // A line longer than the buffer is cut to fit and stays terminated. An entity without a name
    // leaves the command followed by a blank.
    char line[console::queue_line_size];
    std::snprintf(line, sizeof line, "%s %s", cmd.c_str() ? cmd.c_str() : "",
                  name.c_str() ? name.c_str() : "");
    // Counted before issue(), so a refused line still counts and the bare command does not follow
    // it.
    ++lines_;
    issue(line);
}

bool action_console_command::from_outside_data() const {
    const vs_container* c = owner_container();
    return c && c->from_outside_data();
}

void action_console_command::issue(const char* line) {
    console* c = console::instance();
    if (from_outside_data() && !c->script_safe(line)) {
        log_printf("! script console line refused: %s", line);
        return;
    }
    // The line goes in as an argument, not as the format, so a percent sign in a command stays
    // plain text.
    c->queue("%s", line);
}
