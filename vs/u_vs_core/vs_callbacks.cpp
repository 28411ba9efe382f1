// The member callbacks the script core registers: their names are part of the saved-game format.
//
// One ordered table, registered by one initialiser: where one operation has several names, the
// first of the table is the one saved in every build, whatever order files initialise in, and every
// name loads back to the operation.
#include "core/callbacks/member_callback_registry.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/trigger_abstract.h"

namespace {

struct named_call {
    const char* name;
    void* function;
    callback_kind kind;
};

void register_table() {
    const named_call table[] = {
        // The object of a pin signal is the pin; of a link call, the graph.
        {"pin_output:signal", member_function<&pin_output::signal>(), callback_kind::any},
        {"core:try_link", member_function<&block_graph::try_link>(), callback_kind::any},
        {"base_action:on_activate", member_function<&base_action::on_activate>(), callback_kind::block},
        {"base_action:on_deactivate", member_function<&base_action::on_deactivate>(), callback_kind::block},
        {"action:on_end", member_function<&base_action::finish_once>(), callback_kind::block},
        {"trigger_abstract:defer_link", member_function<&trigger_abstract::defer_link>(),
         callback_kind::block},
        {"trigger_abstract:defer_unlink", member_function<&trigger_abstract::defer_unlink>(),
         callback_kind::block},
        // Names of action classes whose callback is one of the base operations.
        {"action_nosalis_female_sleep:on_end", member_function<&base_action::finish_once>(),
         callback_kind::block},
        {"action_play_sound:on_end", member_function<&base_action::finish_once>(), callback_kind::block},
        {"action_screen_texture_change:on_activate", member_function<&base_action::on_activate>(),
         callback_kind::block},
        {"action_screen_texture_change:on_deactivate", member_function<&base_action::on_deactivate>(),
         callback_kind::block},
    };
    member_callback_registry& r = member_callback_registry::instance();
    for (const named_call& c : table)
        r.register_name(c.name, delegate(nullptr, c.function), c.kind);
}

struct registration {
    registration() { register_table(); }
} g_registration;

} // namespace
