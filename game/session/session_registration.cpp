// The session's objects: the persistent game object, the HUD manager (made by the maker the UI
// hands over before the registration, hud_interface.h) and the camera-track players.
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "game/object/class_families.h"
#include "game/object/class_registration.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/hud_interface.h"

void register_session_classes() {
    register_direct(make_clsid("G_PERSIS"), [] { return make_plain_object<cgame>(16); });
    register_direct(make_clsid("HUD_MNGR"), []() -> void* {
        hud_manager_maker m = hud_manager_get_maker();
        if (!m) {
            log_printf("!G no HUD manager maker: the UI module is not registered");
            return nullptr;
        }
        return m();
    });
    register_direct(make_clsid("CAM_TRACK"), [] { return make_plain_object<camera_track_player>(8); });
}
