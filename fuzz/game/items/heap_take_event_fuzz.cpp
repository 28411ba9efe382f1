// A loot heap's take record comes from a peer as ten bytes after the heap's counts: a short record
// is refused and leaves the event as it was, any other unpacks without a byte outside it and packs
// back to the same bytes but for the words' spare bits; the heap's server check keeps every amount
// within its own count, and handing the amounts over to nobody gives nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/delayed/delayed_call_queue.h"
#include "core/crc/crc32.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_libinit.h"
#include "game/items/item_classes.h"
#include "game/object/object_factory.h"

namespace heap_take_event_fuzz {

delayed_call_queue g_calls;

bool setup() {
    register_class_families();
    delayed_call_queue::set_instance(&g_calls);
    return true;
}

} // namespace heap_take_event_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = heap_take_event_fuzz::setup();
    (void)ready;
    // The first ten bytes are the heap's counts, one a kind; the rest the record.
    if (size < 10) return 0;
    std::vector<uint8_t> record(data + 10, data + size);
    heap_take_event e;
    if (!e.unpack(record.data(), uint32_t(record.size()))) {
        if (record.size() >= heap_take_event::size || e.taker != 0xFFFF || !(e.amounts == heap_amounts{}))
            __builtin_trap();
        return 0;
    }
    // The words' spare high bits carry nothing: the record packs back to the bytes it came from but
    // for them, and what it packs to reads back to the same event.
    uint8_t back[heap_take_event::size];
    e.pack(back);
    static const uint8_t used[heap_take_event::size] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0x7F, 0xFF, 0x0F, 0xFF, 0x3F};
    for (uint32_t i = 0; i < heap_take_event::size; ++i)
        if (back[i] != (record[i] & used[i])) __builtin_trap();
    heap_take_event again;
    if (!again.unpack(back, heap_take_event::size) || again.taker != e.taker || again.heap != e.heap ||
        !(again.amounts == e.amounts))
        __builtin_trap();
    uobject* o = create_entity(make_clsid("HEAP"));
    heap* h = o ? uobject_cast<heap>(o) : nullptr;
    if (h) {
        uint32_t* counts[10] = {&h->knife,     &h->filter, &h->dynamite, &h->sdynamite, &h->fdynamite,
                                &h->ldynamite, &h->arrow,  &h->medkit,   &h->claymore,  &h->c4};
        for (uint32_t i = 0; i < 10; ++i)
            *counts[i] = data[i] == 0xFF ? 0xFFFFFFFFu : data[i];
        const heap_amounts a = e.amounts;
        const uint32_t asked[10] = {a.knife,     a.filter, a.dynamite, a.sdynamite, a.fdynamite,
                                    a.ldynamite, a.arrow,  a.medkit,   a.claymore,  a.c4};
        uint32_t fields[10];
        std::memcpy(fields, asked, sizeof fields);
        if (!h->accept_fields(fields)) __builtin_trap();
        for (uint32_t i = 0; i < 10; ++i)
            if (fields[i] > asked[i] || fields[i] > *counts[i]) __builtin_trap();
        h->receive_fields(nullptr, fields);
        destroy_object(o);
    }
    heap_take_event_fuzz::g_calls.clear();
    object_factory_clear_caches();
    return 0;
}
