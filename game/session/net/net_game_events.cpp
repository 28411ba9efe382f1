// The game's side of the replication records: the entity world hits read, the checks the server
// runs on records and their handlers, and the hit sender.
#include <cstring>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject.h"
#include "game/entity/uobject_type.h"
#include "game/session/entities/entity_manager.h"
#include "game/level/igame_level.h"
#include "game/session/net/net_entity_events.h"
#include "game/session/net/net_hit.h"
#include "game/session/net/net_session.h"
#include "physics/world/hit_desc.h"

class base_npc;
extern template uobject_type& uobject_type_of<base_npc>();

extern console_var<int32_t> net_friendly_fire;

namespace {

uobject* entity(uint16_t id) {
    if (!g_entity_manager || id == 0xFFFF) return nullptr;
    return g_entity_manager->get_by_id(id).get<uobject>();
}

class game_hit_world final : public net_hit_world {
  public:
    bool exists(uint16_t id) override { return entity(id) != nullptr; }
    bool alive(uint16_t id) override {
        uobject* e = entity(id);
        return e && e->is_alive();
    }
    bool takes_bones(uint16_t target, uint16_t bone, uint16_t bone2) override {
        // Entities answer no bone queries yet: every bone counts.
        (void)target, (void)bone, (void)bone2;
        return true;
    }
    bool friendly(uint16_t target, uint16_t initiator) override {
        uobject* t = entity(target);
        uobject* i = entity(initiator);
        return t && i && t->dispatch_to_owners(i, true);
    }
    // No entity carries items for others yet.
    bool item_user(uint16_t) override { return false; }
    int32_t peer_player(uint8_t peer) override {
        const auto& slots = g_net_session.slots();
        return peer < slots.size() ? slots[peer].entity_id : -1;
    }
    uint8_t peer_of(uint16_t initiator) override {
        const uint32_t s = g_net_session.slot_of(initiator);
        return s < net_hit_rec::no_peer ? uint8_t(s) : net_hit_rec::no_peer;
    }
    bool position(uint16_t id, float out[3]) override {
        uobject* e = entity(id);
        if (!e) return false;
        matrix m;
        e->get_xform(m);
        out[0] = m.m[3][0];
        out[1] = m.m[3][1];
        out[2] = m.m[3][2];
        return true;
    }
    void apply(uint16_t target, uint16_t initiator, hit_desc& h) override {
        uobject* t = entity(target);
        if (!t) return;
        if (uobject* i = entity(initiator)) h.initiator.set_object(i);
        t->hit(h);
    }
};

// The server's checks and the handlers, by kind. Kinds whose handlers the entity classes have not
// given yet are refused from clients (logged) and run nowhere.
class game_event_handler final : public net_event_handler {
  public:
    verdict check(net_event_log& log, uint8_t* record, uint32_t, uint32_t from_slot) override {
        const uint8_t kind = net_rec::kind(net_rec::read_u16(record));
        if (kind >= 1 && kind <= 4) {
            const auto& slots = g_net_session.slots();
            const uint32_t own = g_net_session.own_slot();
            const uint32_t pending =
                own < slots.size() ? log.first_undelivered(slots[own].next_expected) : 0u;
            const uint8_t peer = from_slot != 0 && from_slot < net_hit_rec::no_peer ? uint8_t(from_slot)
                                                                                    : net_hit_rec::no_peer;
            const int r = net_hit_check(log, pending, record, g_net_session.generation(), peer,
                                        int32_t(net_friendly_fire) != 0, net_game_hit_world());
            return r == 0 ? accept : r == 2 ? merged : drop;
        }
        if (kind == 8) {
            // Destruction lists are the server's own: they merge unchecked.
            if (from_slot != 0) {
                log_printf("[net] event kind 8 from slot %u is the server's own, dropped", from_slot);
                return drop;
            }
            const auto& slots = g_net_session.slots();
            const uint32_t pending = slots.empty() ? 0u : log.first_undelivered(slots[0].next_expected);
            return net_destroy_rec::merge(log, pending, record, g_net_session.generation()) ? merged : accept;
        }
        if (kind == 14) {
            // The sender is the connection's, never the record's.
            const auto& slots = g_net_session.slots();
            const uint32_t sender = from_slot != 0 ? from_slot : uint32_t(record[2] & 31);
            if (sender >= slots.size() || slots[sender].entity_id < 0) return drop;
            record[2] = uint8_t((record[2] & 0xE0) | (sender & 31));
            return accept;
        }
        if (from_slot != 0) {
            log_printf("[net] event kind %d from slot %u has no check here, dropped", int(kind), from_slot);
            return drop;
        }
        return accept;
    }
    void execute(const net_event_entry& e) override {
        const uint8_t kind = e.kind();
        if (kind >= 1 && kind <= 4) {
            net_hit_apply(e.record.data(), e.record.size(), net_game_hit_world());
        } else if (kind == 8 && e.record.size() >= 5 && g_entity_manager) {
            const uint32_t n = e.record[4] & 0x7F;
            for (uint32_t i = 0; i < n && 5 + 2 * i + 2 <= e.record.size(); ++i)
                if (uobject* o = entity(net_rec::read_u16(e.record.data() + 5 + 2 * i)))
                    g_entity_manager->destroy(o);
        } else if (kind == 14 && e.record.size() >= 4) {
            show_chat(e.record.data(), e.record.size());
        }
    }

  private:
    static void show_chat(const uint8_t* r, uint32_t size) {
        const auto& slots = g_net_session.slots();
        const uint32_t sender = r[2] & 31, own = g_net_session.own_slot();
        const uint32_t length = r[3] <= size - 4 ? r[3] : size - 4;
        if (sender >= slots.size() || slots[sender].entity_id < 0 || own >= slots.size() || !g_level) return;
        if (!net_chat_rec::shown(uint8_t(r[2] >> 5), slots[sender].team, slots[own].team)) return;
        g_level->show_chat_line(slots[sender].props.player_name.c_str(), reinterpret_cast<const char*>(r + 4),
                                length);
    }
};

} // namespace

net_hit_world& net_game_hit_world() {
    static game_hit_world w;
    return w;
}

net_event_handler& net_game_event_handler() {
    static game_event_handler h;
    return h;
}

uint32_t net_hit(const weak_ref* target, hit_desc& hit, bool kill) {
    net_session& s = g_net_session;
    if (g_engine.network == 0 || !s.has_host() || !target) return 0;
    uobject* t = target->get<uobject>();
    if (!t) return 0;
    uobject* i = hit.initiator.get<uobject>();
    uint8_t record[30];
    const uint32_t size =
        net_hit_record(record, t->id, i ? i->id : 0xFFFF, hit, kill, s.generation(), net_game_hit_world());
    // The server checks and logs it; a client checks it against what it sends (where it never finds
    // a pending hit) and sends it. Either way the hit is the replication's now.
    if (s.own_slot() == 0) {
        s.submit(record, size);
        return 1;
    }
    net_event_log none;
    if (net_hit_check(none, 0, record, s.generation(), net_hit_rec::no_peer, int32_t(net_friendly_fire) != 0,
                      net_game_hit_world()) == 0)
        s.submit(record, size);
    return 1;
}

namespace {
// The ids of an entity's tree that the peers know, each entity before its children.
bool collect_tree_ids(uobject* o, u_vector<uint16_t>& ids) {
    if (o->id != 0xFFFF && !ids.push_back(o->id)) return false;
    for (const weak_ref& c : o->children)
        if (uobject* child = c.get<uobject>())
            if (!collect_tree_ids(child, ids)) return false;
    return true;
}
} // namespace

bool net_replicate_entity_links(uobject* e, bool flag) {
    net_session& s = g_net_session;
    if (!e || s.own_slot() != 0) return false;
    u_vector<uint16_t> ids;
    if (!collect_tree_ids(e, ids)) return false;
    u_vector32<uint8_t> records;
    if (!net_destroy_rec::write(records, e->id, ids.data(), ids.size(), flag, s.generation())) return false;
    for (uint32_t at = 0; at < records.size();) {
        const uint32_t n = net_rec::record_length(records.data() + at);
        s.submit(records.data() + at, n);
        at += n;
    }
    return true;
}

bool net_say(const char* text, uint8_t audience) {
    net_session& s = g_net_session;
    if (s.own_slot() == net_session::no_slot) return false;
    uint8_t record[259];
    const uint32_t n = net_chat_rec::write(record, uint8_t(s.own_slot()), audience, text, s.generation());
    return s.submit(record, n);
}

void net_announce_removal(const weak_ref& entity, bool soft) {
    (void)entity, (void)soft;
}
