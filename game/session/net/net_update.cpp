/*
 * Connects the update's entity records to the live entities. When sending, ranked_list orders the
 * ids for a slot, write_record serialises one entity, and sent restarts the priorities of the ids
 * that went out. When receiving, net_entity_record::read takes one record's framing off the
 * payload and apply hands its bytes to the entity. Ids are resolved through the entity manager on
 * every call and the priorities live in the session's synch registry, so the adapter itself holds
 * no state.
 */
#include "game/session/net/net_update.h"

#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"

bool net_entity_record::read(net_msg::reader& r) {
    id = r.u16();
    kind = r.u8();
    size = r.u8();
    // A record costs four bytes plus its state: 20 state bytes take 24 in the payload.
    bytes = r.bytes(size);
    return r.ok();
}

namespace {

class game_entity_states final : public net_entity_states {
  public:
    void sync_list(u_vector<uint16_t>& out) override {
        if (!g_level) {
            out.clear();
            return;
        }
        g_net_session.synch.ids(out);
    }
    void ranked_list(uint32_t slot, const vec3f& position, int16_t player, u_vector<uint16_t>& out) override {
        out.clear();
        if (!g_level) return;
        // Ahead of the slot's player counts more; without one nothing is ahead.
        uobject* p = player >= 0 ? entity(uint16_t(player)) : nullptr;
        const vec3f view = p ? p->get_view_direction() : vec3f{0, 0, 0};
        u_vector<net_synch_registry::ranked> ranked;
        g_net_session.synch.rank_synch_entities(slot, position, view, ranked);
        // If memory runs out, the list stays empty and this update offers the slot no entities.
        if (!out.reserve(ranked.size())) return;
        for (const net_synch_registry::ranked& r : ranked)
            out.push_back(r.id);
    }
    void sent(uint32_t slot, const uint16_t* ids, uint32_t count) override {
        u_vector<net_synch_registry::ranked> done;
        if (!done.reserve(count)) return;
        // The registry takes ranked entries, so the bare ids are wrapped with an empty reference
        // and a zero.
        for (uint32_t i = 0; i < count; ++i)
            done.push_back(net_synch_registry::ranked{ids[i], weak_ref(), 0.0f});
        g_net_session.synch.reset_synch_priorities(slot, done.begin(), done.size());
    }
    bool write_record(uint16_t id, const vec3f& origin, net_msg::writer& w) override {
        uobject* e = entity(id);
        if (!e) return false;
        storage_data_t* storage = memory_writer::create();
        if (!storage) return false;
        // This reference keeps the buffer alive past the inner scope, where the archive goes away
        // before the release below.
        storage->add_ref();
        bool ok = false;
        {
            ref_ptr<archive_stream> a = archive_writer_create(storage, 0x10);
            if (a) {
                e->write_net_state(*a, origin);
                a->finish();
                // The archive's flags byte stays home: the reader puts it back.
                const uint32_t n = storage->content_length();
                // n counts the flags byte, so 21 bytes are sent as length 20. The test comes
                // before the first write to w, which leaves w untouched on failure.
                ok = !a->failed() && n >= 1 && n - 1 <= 255;
                if (ok) {
                    w.u16(id);
                    w.u8(uint8_t(e->net_state_kind()));
                    w.u8(uint8_t(n - 1));
                    w.bytes(storage->bytes() + 1, n - 1);
                }
            }
        }
        storage->release();
        return ok;
    }
    bool apply(uint16_t id, uint8_t kind, const uint8_t* bytes, uint32_t n, const vec3f& origin,
               uint32_t age) override {
        uobject* e = entity(id);
        if (!e || uint8_t(e->net_state_kind()) != kind || n > 255) return false;
        uint8_t buffer[256];
        // Puts back the flags byte that write_record left out; it must equal the value given to
        // archive_writer_create there. With it, 255 state bytes exactly fill the buffer.
        buffer[0] = 0x10;
        if (n) std::memcpy(buffer + 1, bytes, n);
        ref_ptr<archive_stream> a = archive_reader_create({}, buffer, n + 1);
        return a && e->read_net_state(*a, origin, age);
    }
    int32_t local_player() override {
        uobject* p = g_level ? g_level->player_entity() : nullptr;
        return p ? int32_t(p->id) : -1;
    }

  private:
    static uobject* entity(uint16_t id) {
        if (!g_entity_manager) return nullptr;
        weak_ref r = g_entity_manager->get_by_id(id);
        return r.get<uobject>();
    }
};

} // namespace

net_entity_states& net_game_entity_states() {
    static game_entity_states s;
    return s;
}
