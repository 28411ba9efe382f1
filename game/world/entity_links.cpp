// The AI point's weighted links and the proxy's list of entities that stand in for it in scripts.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "game/world/world_classes.h"

namespace {

// After the one update of its placement the entity leaves the update lists.
void link_rest_after_update(uobject& o) {
    o.set_rest_counter(7);
    o.on_frame_list = 0;
    o.wants_timed_updates = 0;
}

} // namespace

// ---- the AI point ---------------------------------------------------------------------------------

ai_point::~ai_point() {
    for (weighted_link& l : links)
        l.link.reset();
}

// Loads and saves the links by the same steps, each in a section of its own. The first section or
// field that fails ends the whole call.
bool ai_point::io_links(archive_stream& ar) {
    const bool writing = ar.is_writer();
    for (uint32_t i = 0; i < link_count; ++i) {
        // The name is built from a single digit, so index 3 gives "link_3". This holds only while
        // link_count is at most 10; beyond that the character would no longer be a digit.
        const char section[8] = {'l', 'i', 'n', 'k', '_', char('0' + i), 0};
        archive_io_section s = io_section(ar, 0, section);
        if (!s) return false;
        // A reader starts from link_no_id, so the link never passes on an id left from before. The
        // id is handed to the link only after a successful read.
        uint16_t id = writing ? links[i].link.saved_id() : link_no_id;
        if (!io(*s, "object", io_entity_link(id))) return false;
        if (!writing) links[i].link.load_id(id);
        if (!io(*s, "weight", links[i].weight)) return false;
    }
    // Read and ignored, saved as 0: whether the point is on the AI map is the class's.
    uint8_t ai_map = 0;
    return io(ar, "ai_map", io_bits8(ai_map)) && !ar.failed();
}

bool ai_point::load_config(archive_stream& ar, uint16_t version) {
    return uobject::load_config(ar, version) && io_links(ar);
}

void ai_point::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    io_links(ar);
}

bool patrol_point::load_config(archive_stream& ar, uint16_t version) {
    if (!ai_point::load_config(ar, version)) return false;
    io(ar, "min_wait_time", min_wait_time);
    io(ar, "max_wait_time", max_wait_time);
    // The two wait times are read without looking at their results; the stream's own failure flag,
    // tested here, covers them.
    return state.load(ar) && !ar.failed();
}

void patrol_point::save_config(archive_stream& ar) {
    ai_point::save_config(ar);
    io(ar, "min_wait_time", min_wait_time);
    io(ar, "max_wait_time", max_wait_time);
    state.save(ar);
    if (max_wait_time < min_wait_time) max_wait_time = min_wait_time;
}

// Draws one live link in a single pass, with a chance in proportion to its weight. Links that do
// not resolve are passed over, and with no live link the result stays an empty reference.
void ai_point::pick_link(weak_ref& out) {
    out = weak_ref();
    float sum = 0.0f;
    bool taken = false;
    for (weighted_link& l : links) {
        if (!l.link.resolve()) continue;
        // A weight of exactly 0 is no small chance but a command: the first live link that has it
        // is taken at once, whatever was picked before.
        if (l.weight == 0.0f) {
            out = l.link.link;
            return;
        }
        sum += l.weight;
        if (!taken) {
            out = l.link.link;
            taken = true;
            continue;
        }
        const float r = float(engine_random_step()) / 32767.0f;
        // Each later link replaces the choice with the chance weight / sum so far. With weights 1
        // and 3 the first is held, then the sum is 4: r = 0.5 gives 2, which is at most 3, so the
        // second wins; r = 0.8 gives 3.2 and the first stays.
        if (r * sum <= l.weight) out = l.link.link;
    }
}

void ai_point::update_post(uint32_t time) {
    uobject::update_post(time);
    // One pass is enough for a point that does not move, so it is taken out again right after its
    // update.
    remove(false);
    link_rest_after_update(*this);
}

// ---- the proxy ------------------------------------------------------------------------------------

proxy::~proxy() {
    entities.free();
}

// Saving first drops the dead entries, so the count written matches the records that follow.
// Loading starts from an empty list and adds one entry per record, so old entries do not mix with
// the new.
bool proxy::io_entities(archive_stream& ar) {
    const bool writing = ar.is_writer();
    if (writing)
        compact();
    else
        entities.clear();
    uint32_t count = entities.size();
    const bool ok = io_array(ar, 0, "entities", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        // The archive refuses a count beyond the bytes it holds.
        if (!writing) {
            // The entry has to exist before its id is loaded into it below; if there is no room,
            // the whole read fails.
            if (!entities.push_back(uobject_link())) return false;
        }
        uint16_t id = writing ? entities[i].saved_id() : link_no_id;
        if (!io(rec, "entity", io_entity_link(id))) return false;
        if (!writing) entities[i].load_id(id);
        return true;
    });
    return ok && !ar.failed();
}

bool proxy::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    return io_entities(ar);
}

// Moves the live entries to the front in their old order and cuts off the rest. From live, dead,
// live, the third moves to index 1 and one entry is popped. The test against i avoids moving an
// entry onto itself.
void proxy::compact() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < entities.size(); ++i) {
        if (!entities[i].resolve()) continue;
        if (kept != i) entities[kept] = static_cast<uobject_link&&>(entities[i]);
        ++kept;
    }
    while (entities.size() > kept)
        entities.pop_back();
}

void proxy::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    io_entities(ar);
}

void proxy::update_post(uint32_t time) {
    uobject::update_post(time);
    // The links are loaded as bare ids, and this pass looks up their entities before the proxy
    // goes to sleep.
    for (uint32_t i = 0; i < entities.size(); ++i)
        entities[i].resolve();
    go_to_sleep();
}

// Sorts a command by how it is passed on: stopping a target, running it directly, or starting it.
// Any command not listed counts as a start, so a new one that stops something must be added above.
proxy::form proxy::form_of(vs_command command) {
    switch (command) {
    case vs_command::stop_sound:
    case vs_command::stop_motion:
    case vs_command::lamp_2:
    case vs_command::player_2:
    case vs_command::physics_3:
    case vs_command::physics_6:
        return form::stop;
    case vs_command::player_3:
    case vs_command::player_4:
        return form::direct;
    default:
        return form::start;
    }
}

// Carries a script command out on the live entities in the list. False means nothing was passed on
// and the caller is to handle the proxy itself; true is returned even when no entity in the list
// is alive.
bool proxy::vs_pass_on(action& issuer, vs_command command, vs_direct_command* direct) {
    if (command == vs_command::other) return false;
    const form f = form_of(command);
    // A block that gives no command of its own to pass on has it carried out on the proxy.
    if (f == form::direct && !direct) return false;
    for_each_live([&](uobject& e) {
        if (f == form::direct) {
            direct->run_on(e);
            return;
        }
        const weak_ref target = e.get_self_ref();
        if (f == form::stop)
            issuer.deactivate_target(target);
        else
            issuer.activate_target(target);
    });
    return true;
}
