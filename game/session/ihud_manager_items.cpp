#include "game/items/chud_item.h"
#include "game/session/ihud_manager.h"

uint32_t ihud_manager::play_synced(chud_item* item, const str_shared& name, float blend, bool solo) {
    (void)solo;
    return item && !name.empty() ? item->play_sequence(name, blend) : 0xFFFFFFFFu;
}
