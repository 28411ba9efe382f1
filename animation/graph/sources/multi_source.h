// multi_source_part: what the blender and the multi blender share: the row of source nodes (pins
// "source0", "source1" ... in order, filled by the state's links), the event names of event
// synchronisation and the synchronisation kind (0 none, 1 by cycle duration, 2 by events). The
// node's as_source_list answers this part, through which other nodes walk the sources.
#pragma once

#include "animation/graph/anim_node.h"

class archive_stream;

class multi_source_part {
  public:
    // Pins past this many are not named (the node container links no more either).
    static constexpr uint32_t max_named = 64;

    u_vector<anim_node*> sources;
    u_vector<str_shared> events;
    uint32_t synch_type = 0;

    void enum_sources(anim_pin_visitor& v);
    // "synch_type" and "events", one path per direction.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // The same keys for the reader and the writer.
    bool io_keys(archive_stream& ar);
    void copy_from(const multi_source_part& o);
    void release() { sources.free(); }
    uint32_t count() const { return sources.size(); }
    anim_node* at(uint32_t i) const { return i < sources.size() ? sources[i] : nullptr; }
    // The pin name of source i ("source" and the index).
    static const char* pin_name(uint32_t i);
};

// Context for sources that play without counting: they report no events and queue no callbacks.
anim_context silent_context(const anim_context& ctx);
