#include "game/items/item_classes.h"
#include "engine/shell/cengine.h"
#include "game/npc/actor/inventory.h"

namespace {
uint32_t due_after(uint32_t now, uint32_t length) {
    return now + length < now ? 0xFFFFFFFFu : now + length;
}
} // namespace

inventory_item::~inventory_item() {
    if (holder) holder->release_item(this, true);
}

void inventory_item::hands_enter(uint8_t, bool fast) {
    hands_motion = 1;
    hands_report_due = due_after(g_engine.timer.game_ms, fast ? 0 : hands_motion_ms);
}

void inventory_item::hands_leave() {
    hands_motion = 2;
    hands_report_due = due_after(g_engine.timer.game_ms, hands_motion_ms);
}

void inventory_item::hands_use() {
    hands_motion = 3;
    hands_report_due = due_after(g_engine.timer.game_ms, hands_motion_ms);
}

bool inventory_item::deliver_hands_report(uint32_t now_ms) {
    if (!hands_motion || now_ms < hands_report_due) return false;
    // A use ends the one-shot of the item's kind; so does the removal of a device the hands wait
    // for (mask, goggles, charger); a weapon's draw or holster ends no such field.
    const uint8_t k = slot_kind();
    const bool device = k == 4 || k == 5 || k == 12;
    const uint8_t ended = hands_motion == 3 || (hands_motion == 2 && device) ? k : uint8_t(255);
    if (hands_motion == 1)
        in_hands = true;
    else if (hands_motion == 2)
        in_hands = false;
    hands_motion = 0;
    if (holder) holder->update_hands(hands_update::item_report(ended));
    return true;
}

void inventory_item::update(uint32_t time, matrix& m) {
    centity::update(time, m);
    place_on_holder();
    (void)time; // a step length for some callers; the game clock decides
    deliver_hands_report(g_engine.timer.game_ms);
}
