/*
 * Turns a menu's archive section into live controls. ui_load_controls walks the array and reads
 * each record's type, ui_control_factory_create picks the class for it, and the new object then
 * reads its own keys from the same record. An object joins the caller's list only after its read
 * has passed the checks; until then the loader owns it and must destroy it on each way out.
 */
#include "ui/controls/ui_control_factory.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "ui/controls/ui_bar.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/ui_edit_box.h"
#include "ui/controls/ui_frame.h"
#include "ui/controls/game/ui_game_data.h"
#include "ui/controls/options/ui_gamma_icons.h"
#include "ui/controls/ui_icon.h"
#include "ui/controls/options/ui_key_bind.h"
#include "ui/controls/ui_list_box.h"
#include "ui/controls/ui_move_group.h"
#include "ui/controls/options/ui_option.h"
#include "ui/controls/game/ui_panels.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/game/ui_respawn_price.h"
#include "ui/controls/ui_slider.h"
#include "ui/controls/ui_text_box.h"
#include "ui/controls/ui_text_control.h"
#include "ui/controls/ui_timer.h"

namespace {

// T needs a constructor taking ui_container* and must derive from ui_control, through whose
// virtual destructor ui_control_destroy later deletes it.
template <class T> ui_control* make_control(ui_container* parent) {
    return new T(parent);
}

} // namespace

ui_control* ui_control_factory_create(ui_container* parent, uint32_t type_id) {
    // Higher bits are dropped before the choice: 0x0103 gives 3 and so a ui_dialog, while 0x0100
    // gives 0 and makes nothing.
    switch (type_id & 0xFFu) {
    case 1:
        return make_control<ui_text_control>(parent);
    case 2:
        return make_control<ui_bind>(parent);
    case 3:
        return make_control<ui_dialog>(parent);
    case 4:
        return make_control<ui_check_box>(parent);
    case 5:
        return make_control<ui_value_selector>(parent);
    case 6:
        return make_control<ui_progress_selector>(parent);
    case 7:
        return make_control<ui_icon>(parent);
    case 8:
        return make_control<ui_key_bind>(parent);
    case 9:
        return make_control<ui_text_box>(parent);
    case 10:
        return make_control<ui_paged_text>(parent);
    case 13:
        return make_control<ui_framed_box>(parent);
    case 14:
        return make_control<ui_random_text>(parent);
    case 15:
        return make_control<ui_timer>(parent);
    case 19:
        return make_control<ui_move_group>(parent);
    case 20:
        return make_control<ui_slider>(parent);
    case 22:
        return make_control<ui_box>(parent);
    case 23:
        return make_control<ui_ammo_label>(parent);
    case 24:
        return make_control<ui_rank_icon>(parent);
    case 25:
        return make_control<ui_bar>(parent);
    case 27:
        return make_control<ui_shop_item>(parent);
    case 29:
        return make_control<ui_caption>(parent);
    case 30:
        return make_control<ui_timed_caption>(parent);
    case 31:
        return make_control<ui_sound>(parent);
    case 32:
        return make_control<ui_edit_box>(parent);
    case 33:
        return make_control<ui_respawn_price>(parent);
    case 34:
        return make_control<ui_list_box>(parent);
    case 35:
        return make_control<ui_labels_frame>(parent);
    case 36:
        return make_control<ui_player_list>(parent);
    case 37:
        return make_control<ui_chat_frame>(parent);
    case 38:
        return make_control<ui_mp_statistics>(parent);
    case 39:
        return make_control<ui_captioned_progress>(parent);
    case 43:
        return make_control<ui_gamma_icons>(parent);
    case 44:
        return make_control<ui_scroll_text>(parent);
    default:
        // 17 and 18 are only embedded; the rest name no class or one made elsewhere.
        return nullptr;
    }
}

void ui_control_destroy(ui_control* c) {
    delete c;
}

uint32_t ui_load_controls(ui_container* menu, const char* menu_name, u_vector<ui_control*>& list,
                          archive_stream& section) {
    uint32_t count = 0, loaded = 0;
    // The refusals are this reader's to tell.
    section.mute_failures();
    io_array(section, 0, "controls", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        uint32_t type = 0;
        // Taken before the type is read, so the comparison after load covers the whole record and
        // leaves out mismatches counted in earlier ones.
        const uint32_t mismatches = rec.key_mismatches();
        // Nothing has been made yet, so there is nothing to destroy. Returning true on each path
        // keeps one bad record from being reported to io_array as a failure.
        if (!io(rec, "type", type)) {
            log_printf("! [ui] control %u of \"%s\": record refused", i, menu_name ? menu_name : "");
            return true;
        }
        ui_control* c = ui_control_factory_create(menu, type);
        // Skipped without a log line, since a type that makes nothing is no read error.
        if (!c) return true;
        // Neither ui_dialog::load nor ui_edit_box::load looks at the mismatch count, so it is
        // compared here beside the failure tests.
        if (!c->load(rec) || rec.failed() || rec.key_mismatches() != mismatches) {
            log_printf("! [ui] control %u of \"%s\": record refused", i, menu_name ? menu_name : "");
            ui_control_destroy(c);
            return true;
        }
        // A refused push leaves the control outside the list, where nobody else would free it.
        if (!list.push_back(c)) {
            ui_control_destroy(c);
            return true;
        }
        ++loaded;
        return true;
    });
    // Of five records, one with type 11 and one with a refused read, three are pushed and 3 is
    // returned, whatever list held before.
    return loaded;
}
