/*
 * Copies, compares, classifies and saves one state of an actor's hands. Phases and one-shot flags
 * are plain bytes, while the civil blocks and the waiting moves are lists handled element by
 * element. The lock word belongs to its own object and is neither copied, reset nor saved. One
 * routine both reads and writes the saved form, so its order of keys serves both directions.
 */
#include "game/npc/actor/hands_request.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"

// A kind with a case of its own gets bit 1 << kind, so 13 gives 0x2000. Kinds without one, such as
// medkit_slot and nightvision_slot, share 0x100000 and are allowed or forbidden together.
uint32_t hands_kind_bit(uint32_t kind) {
    switch (kind) {
    case 0:
        return 0x1;
    case 1:
        return 0x2;
    case 2:
        return 0x4;
    case 3:
        return 0x8;
    case 4:
        return 0x10;
    case 6:
        return 0x40;
    case 9:
        return 0x200;
    case 11:
        return 0x800;
    case 12:
        return 0x1000;
    case 13:
        return 0x2000;
    case 16:
        return 0x10000;
    case 19:
        return 0x80000;
    default:
        return 0x100000;
    }
}

// The lock keeps its own value, since a copied held lock would have nobody to release it. Neither
// side's lock is taken here, so a queue shared with other threads must be guarded by the caller.
hands_request& hands_request::operator=(const hands_request& o) {
    if (this == &o) return *this;
    item = o.item;
    action = o.action;
    civil.assign(o.civil.begin(), o.civil.end());
    gasmask = o.gasmask;
    nightvision = o.nightvision;
    charger = o.charger;
    dynamite = o.dynamite;
    fast_knife = o.fast_knife;
    drop_knife = o.drop_knife;
    filter = o.filter;
    medkit = o.medkit;
    claymore = o.claymore;
    heap = o.heap;
    incoming_item = o.incoming_item;
    return_item = o.return_item;
    transfers.assign(o.transfers.begin(), o.transfers.end());
    return *this;
}

void hands_request::reset() {
    item = 0xFFFF;
    action = 255;
    civil.free();
    gasmask = nightvision = charger = 255;
    clear_one_shots();
    incoming_item = return_item = nullptr;
    transfers.reset();
}

// Not recursive: a thread that calls this twice without unlocking spins forever.
void hands_request::lock_transfers() {
    int32_t expected = 0;
    // A failed exchange writes the value it found into expected. Without the reset to 0 the next
    // try would expect -1 and succeed on a lock that another thread holds.
    while (!__atomic_compare_exchange_n(&transfers_lock, &expected, -1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
        expected = 0;
}

bool hands_request::is_idle() const {
    // Phase 5 of the gas mask or goggles counts as idle here, though is_stable refuses it; the
    // action and the charger must be fully at rest.
    return (action == 1 || action == 255) && (gasmask == 1 || gasmask == 5 || gasmask == 255) &&
           (nightvision == 1 || nightvision == 4 || nightvision == 5 || nightvision == 255) &&
           !any_one_shot() && (charger == 1 || charger == 255) && !incoming_item && transfers.empty();
}

uint8_t hands_request::hands_kind() const {
    // The first match wins: one-shots, then devices on their way on or off, then the weapon. With
    // item 1, a gasmask phase of 0 gives gasmask_slot, while a worn mask (1) gives primary_slot_1.
    if (filter) return filter_slot;
    if (medkit) return medkit_slot;
    if (claymore) return claymore_slot;
    if (heap) return heap_slot;
    if (dynamite) return grenade_slot;
    if (fast_knife) return macheta_slot;
    if (drop_knife) return knife_slot;
    if (gasmask == 0 || gasmask == 5) return gasmask_slot;
    if (nightvision == 0 || nightvision == 5) return nightvision_slot;
    if (charger == 0 || charger == 5) return charger_slot;
    return kind_of_index(item);
}

// Callbacks, block pointers, return_item and the targets of the moves are not compared, so equal
// requests may still differ in those. Order counts in both lists.
bool hands_request::same_as(const hands_request& o) const {
    if (item != o.item || action != o.action || gasmask != o.gasmask || nightvision != o.nightvision ||
        charger != o.charger || dynamite != o.dynamite || fast_knife != o.fast_knife ||
        drop_knife != o.drop_knife || filter != o.filter || medkit != o.medkit || claymore != o.claymore ||
        heap != o.heap || incoming_item != o.incoming_item)
        return false;
    if (civil.size() != o.civil.size() || transfers.size() != o.transfers.size()) return false;
    for (uint32_t i = 0; i < civil.size(); ++i)
        if (civil[i].flags != o.civil[i].flags) return false;
    for (uint32_t i = 0; i < transfers.size(); ++i)
        if (transfers[i].item != o.transfers[i].item) return false;
    return true;
}

bool hands_request::io(archive_stream& ar) {
    ::io(ar, "item", item);
    ::io(ar, "action", action);
    ::io(ar, "gasmask", gasmask);
    ::io(ar, "nightvision", nightvision);
    ::io(ar, "dynamite", dynamite);
    ::io(ar, "fast_knife", fast_knife);
    ::io(ar, "drop_knife", drop_knife);
    ::io(ar, "filter", filter);
    ::io(ar, "medkit", medkit);
    ::io(ar, "claymore", claymore);
    ::io(ar, "heap", heap);
    ::io(ar, "charger", charger);
    // Each block with its callback and flags; the block itself is found again through the
    // script runtime, and one that is gone loads as none.
    uint32_t count = civil.size();
    // Loaded entries are appended, so blocks left from before would stay in front of them.
    if (!ar.is_writer()) civil.clear();
    const bool ok = io_array(ar, 0, "civil", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        civil_request* c = nullptr;
        if (ar.is_writer()) {
            c = &civil[i];
        } else {
            // Entries grow one per element read, so a saved count past the bytes allocates nothing.
            c = civil.emplace_back();
            if (!c) return false;
        }
        {
            archive_io_section s = io_section(rec, 0, "callback");
            if (!s) return false;
            if (!callback_ref::io(*s, 0, c->callback)) return false;
        }
        {
            archive_io_section s = io_section(rec, 0, "civil_block");
            if (!s) return false;
            bool has = c->block != nullptr;
            callback_block_source* src = callback_ref::block_source();
            block_ref_record r;
            // A writer without a block source still notes that there was a block, with a default
            // reference, and the reader takes the same path.
            if (has && src && ar.is_writer()) r = src->describe_block(c->block);
            ::io(*s, 0, "has_data", has);
            if (has) {
                callback_ref::io_block_ref(*s, 0, r);
                // The reference is read before the source is tested, so a block that can't be
                // resolved still leaves the archive at the right place for the flags.
                if (!rec.is_writer()) c->block = src ? src->resolve_block(r) : nullptr;
            } else if (!rec.is_writer()) {
                c->block = nullptr;
            }
        }
        ::io(rec, "civil", c->flags);
        return !rec.failed();
    });
    return ok && !ar.failed();
}
