// The session's objects: the persistent game object, the HUD manager (made by the UI module
// installed before the registration, game_ui.h) and the camera-track players.
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/object/class_families.h"
#include "game/object/class_registration.h"
#include "game/session/camera/camera_track_game.h"
#include "game/session/cgame.h"
#include "game/game_ui.h"

void register_session_classes() {
    register_direct(make_clsid("G_PERSIS"), [] { return make_plain_object<cgame>(16); });
    register_direct(make_clsid("HUD_MNGR"), []() -> void* {
        game_ui* ui = game_ui_installed();
        if (!ui) {
            log_printf("!G no HUD manager maker: the UI module is not registered");
            return nullptr;
        }
        return ui->make_hud_manager();
    });
    register_direct(make_clsid("CAM_TRACK"), [] { return make_plain_object<camera_track_game>(8); });
}
