/*
 * Gives an owner a second physics shell, built from the second physics name of its model. Loading
 * makes the shell, so the owner's model must be set before that. Switching changes a flag and the
 * shell's sleep state, and the per-frame update moves the shell only while the flag is set.
 * Release clears both and may be called again, as the destructor does.
 */
#include "game/npc/body/npc_add_shell.h"

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "game/entity/entity_classes.h"
#include "game/npc/actor/coll_attack_ranges.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_factory.h"
#include "urender/models/render_model.h"

namespace {

// The shell factory's marked plain kind: the entity's own shell stays the entity's.
constexpr uint32_t additional_shell_kind = 4;

} // namespace

bool npc_add_shell::load_config(archive_stream& ar) {
    (void)ar;
    if (owner_.model) create_if_described();
    return true;
}

bool npc_add_shell::create_if_described() {
    const render_model* m = owner_.model.get();
    // An existing shell ends the call, so a repeated load does not make a second one.
    if (shell_ || !m || !owner_.is_alive() || m->physics_names[1].empty()) return false;
    physics_shell_request r;
    r.owner = owner_.get_self_ref();
    r.bound_owner = &owner_.shell_owner_link;
    r.model_name = m->physics_names[1];
    r.mode = true;
    r.kind = additional_shell_kind;
    r.shell_kind = 0;
    shell_ = physics_shell_create(r);
    if (!shell_) return false;
    // A new shell starts switched on, so update moves it without a call to set_enabled first.
    enabled_ = 1;
    return true;
}

void npc_add_shell::release() {
    enabled_ = 0;
    if (shell_) physics_shell_release(shell_);
    shell_ = nullptr;
}

bool npc_add_shell::set_enabled(bool on) {
    if ((enabled_ != 0) == on) return on;
    // The flag changes even when there is no shell; update then still does nothing, because it
    // tests both.
    enabled_ = on ? 1 : 0;
    if (shell_) {
        if (on)
            shell_->wake_up();
        else
            shell_->put_to_sleep();
    } else if (owner_.is_alive()) {
        debug_msg("!there's no add shell for [%s][%s]", owner_.name.c_str(),
                  owner_.shell_owner_link.visual_model_name());
    }
    return on;
}

void npc_add_shell::update(const matrix& owner_xform) {
    if (!enabled_ || !shell_) return;
    matrix at = owner_xform;
    shell_->update(at);
}

bool npc_add_shell::roll_attack(float& power, float& impulse) const {
    if (!coll_attack) return false;
    coll_attack->roll(power, impulse, &attack_seed);
    return true;
}
