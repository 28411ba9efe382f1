/*
 * Enumerates a blender's sources as named pins, stores its two settings through one function for
 * both directions, and builds the context in which sources run without reporting anything.
 */
#include "animation/graph/sources/multi_source.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {
// Twelve bytes hold the longest name, "source63", with its terminator.
struct pin_names {
    char text[multi_source_part::max_named][12];
    pin_names() {
        for (uint32_t i = 0; i < multi_source_part::max_named; ++i)
            std::snprintf(text[i], sizeof text[i], "source%u", i);
    }
};
} // namespace

const char* multi_source_part::pin_name(uint32_t i) {
    // Built on the first call and kept until the program ends, so the returned pointers stay
    // valid.
    static const pin_names names;
    return i < max_named ? names.text[i] : "source";
}

void multi_source_part::enum_sources(anim_pin_visitor& v) {
    for (uint32_t i = 0; i < sources.size(); ++i)
        v.pin(&sources[i], pin_name(i));
}

bool multi_source_part::io_keys(archive_stream& ar) {
    io(ar, "synch_type", synch_type);
    io(ar, "events", io_str_array16(events));
    return !ar.failed();
}

bool multi_source_part::load(archive_stream& ar) {
    return io_keys(ar);
}

void multi_source_part::save(archive_stream& ar) const {
    // The archive functions take non-const references for both directions, hence the cast.
    const_cast<multi_source_part*>(this)->io_keys(ar);
}

void multi_source_part::copy_from(const multi_source_part& o) {
    // Copies the pointers, so both parts then refer to the same nodes.
    sources.assign(o.sources.begin(), o.sources.end());
    events.assign(o.events.begin(), o.events.end());
    synch_type = o.synch_type;
}

anim_context silent_context(const anim_context& ctx) {
    anim_context c = ctx;
    c.event_sink = nullptr;
    c.callbacks = nullptr;
    c.timed_events = nullptr;
    c.fired_names = nullptr;
    c.step_ms = 0;
    c.new_arena = nullptr;
    c.new_arena_cursor = nullptr;
    c.new_arena_end = nullptr;
    return c;
}
