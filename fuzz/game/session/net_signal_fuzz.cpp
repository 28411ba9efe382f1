// A script's signal message comes from the server as ten bytes: the reader must refuse a short or
// miskinded one, drop another generation's, and read any other without a byte outside it; what it
// reads writes back to the same bytes (the age byte aside) and reaches the level's receivers of
// the name by its CRC. The first input byte is the session generation the reader expects.
#include <cstdint>
#include <cstring>

#include "core/strings/str_shared.h"
#include "game/level/events/level_script_events.h"
#include "game/session/net/net_entity_events.h"
#include "vs/blocks/triggers/event_triggers.h"

namespace {

struct receiver final : signal_listener {
    str_shared name{"yard_bell"};
    uint32_t told = 0;
    str_shared signal_name() const override { return name; }
    void on_signal() override { ++told; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t generation = data[0] & 7;
    const uint8_t* message = data + 1;
    const size_t n = size - 1;
    net_signal_rec::signal_t m;
    if (net_signal_rec::read(message, n, generation, m) != net_signal_rec::read_result::ok) return 0;
    uint8_t back[net_signal_rec::size];
    net_signal_rec::write(back, m.value, m.owner, m.container, m.flag, generation);
    if (back[0] != message[0] || std::memcmp(back + 2, message + 2, net_signal_rec::size - 2) != 0)
        __builtin_trap();
    level_script_events events;
    receiver r;
    events.add_signal_listener(&r);
    events.raise_by_crc(m.value);
    events.remove_signal_listener(&r);
    return 0;
}
