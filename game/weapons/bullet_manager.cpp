#include "game/weapons/bullet_manager.h"

#include "core/archive/static_data.h"

bool bullet_manager::load_settings() {
    settings_loaded_ = static_cast<bool>(typed_data_open("bullet_manager"));
    return settings_loaded_;
}
