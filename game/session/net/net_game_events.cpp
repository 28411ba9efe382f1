// The game's side of the replication records: the entity world hits read, the checks the server
// runs on records and their handlers, and the hit sender.
#include <cstring>
#include <string>
#include <new>

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/entity/uobject/uobject_type.h"
#include "game/items/item_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/level/igame_level.h"
#include "game/session/net/net_entity_events.h"
#include "ai/covers/cover_table.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "game/session/entities/clone_group.h"
#include "game/session/net/net_hit.h"
#include "game/session/net/net_replication.h"
#include "game/session/net/net_session.h"
#include "physics/world/hit_desc.h"
#include "vs/u_vs_core/vs_block.h"

// The class stays incomplete here; takes_bones needs only its type object, which the extern
// template leaves to be instantiated elsewhere.
class base_npc;
extern template uobject_type& uobject_type_of<base_npc>();

extern console_var<int32_t> net_friendly_fire;

namespace {

// Resolves an id from a record to the entity that holds it now. Null is an ordinary result,
// because an entity can go between the making of a record and its run, so callers test it.
uobject* entity(uint16_t id) {
    if (!g_entity_manager || id == 0xFFFF) return nullptr;
    return g_entity_manager->get_by_id(id).get<uobject>();
}

struct player_slot_ids {
    int16_t ids[3];
};

// Answers the hit code's questions from the live entity world. It keeps only the session reference
// and resolves ids anew on each call, so no entity pointer outlives the record it was looked up
// for.
class game_hit_world final : public net_hit_world {
  public:
    explicit game_hit_world(net_session& s) : s_(s) {}
    bool exists(uint16_t id) override { return entity(id) != nullptr; }
    bool alive(uint16_t id) override {
        uobject* e = entity(id);
        return e && e->is_alive();
    }
    bool takes_bones(uint16_t target, uint16_t bone, uint16_t bone2) override {
        uobject* t = entity(target);
        if (!t) return false;
        // The walk starts at the target itself and climbs its parents, so an object carried by a
        // living base_npc also takes any bone number.
        for (uobject* e = t; e; e = e->parent.get<uobject>())
            if (e->is_alive() && uobject_is<base_npc>(e)) return true;
        // A bone the target's skeleton does not have cannot have been hit; without a skeleton the
        // target takes any.
        const skeleton_instance* k = t->get_kinematics();
        const skeleton* s = k ? k->get_skeleton() : nullptr;
        if (!s) return true;
        // 0xFFFF stands for no bone and passes. Otherwise the number must be an index into the
        // skeleton: with 40 bones, 39 passes and 40 does not.
        const auto has = [&](uint16_t b) { return b == 0xFFFF || b < s->bone_count(); };
        return has(bone) && has(bone2);
    }
    bool friendly(uint16_t target, uint16_t initiator) override {
        uobject* t = entity(target);
        uobject* i = entity(initiator);
        return t && i && t->dispatch_to_owners(i, true);
    }
    bool item_user(uint16_t id) override {
        uobject* e = entity(id);
        return e && e->as_item_user() != nullptr;
    }
    int32_t peer_player(uint8_t peer) override {
        const auto& slots = s_.slots();
        // A peer number past the slots gives -1, the same kind of answer as a slot without a
        // player, whose entity_id is negative.
        return peer < slots.size() ? slots[peer].entity_id : -1;
    }
    uint8_t peer_of(uint16_t initiator) override {
        // A player that was replaced still counts as its slot's for the hits it made.
        const auto& slots = s_.slots();
        // The second bound keeps a slot index from ever equalling no_peer, which is the answer for
        // an initiator that belongs to no slot.
        for (uint32_t i = 0; i < slots.size() && i < net_hit_rec::no_peer; ++i) {
            // The current player and the two before it. Negative ids must be skipped before the
            // cast below, since -1 would become 0xFFFF and match a record that has no initiator.
            const player_slot_ids ids{slots[i].entity_id, slots[i].previous_ids[0], slots[i].previous_ids[1]};
            for (int16_t id : ids.ids)
                if (id >= 0 && uint16_t(id) == initiator) return uint8_t(i);
        }
        return net_hit_rec::no_peer;
    }
    bool position(uint16_t id, float out[3]) override {
        uobject* e = entity(id);
        if (!e) return false;
        matrix m;
        e->get_xform(m);
        // Row 3 of the matrix holds the translation. When the entity is gone the method returns
        // earlier and leaves out unwritten.
        out[0] = m.m[3][0];
        out[1] = m.m[3][1];
        out[2] = m.m[3][2];
        return true;
    }
    void apply(uint16_t target, uint16_t initiator, hit_desc& h) override {
        uobject* t = entity(target);
        if (!t) return;
        // An initiator that has gone by now leaves the hit's own initiator as it was; the target
        // is still hit.
        if (uobject* i = entity(initiator)) h.initiator.set_object(i);
        t->hit(h);
    }

  private:
    net_session& s_;
};

// The server's checks and the handlers, by kind. Kinds whose handlers the entity classes have not
// given yet are refused from clients (logged) and run nowhere.
class game_event_handler final : public net_event_handler {
  public:
    explicit game_event_handler(net_session& s) : s_(s), world_(s) {}
    // Decides what happens to a record before it is logged. Hits and destruction lists may end up
    // inside a pending entry (merged), chat and part records may be changed in place, and the rest
    // are only accepted or dropped.
    verdict check(net_event_log& log, uint8_t* record, uint32_t, uint32_t from_slot) override {
        const uint8_t kind = net_rec::kind(net_rec::read_u16(record));
        if (kind >= 1 && kind <= 4) {
            const auto& slots = s_.slots();
            const uint32_t own = s_.own_slot();
            // Only entries the host itself has not run yet may take a merge: a change to an entry
            // already run here would reach the clients but not the host. Without an own slot the
            // search starts at the first entry.
            const uint32_t pending =
                own < slots.size() ? log.first_undelivered(slots[own].next_expected) : 0u;
            // The host's slot 0, and a slot number too large for a peer, both become no_peer, so
            // the hit check gets a peer number only for a real client.
            const uint8_t peer = from_slot != 0 && from_slot < net_hit_rec::no_peer ? uint8_t(from_slot)
                                                                                    : net_hit_rec::no_peer;
            const int r = net_hit_check(log, pending, record, s_.generation(), peer,
                                        int32_t(net_friendly_fire) != 0, world_);
            return r == 0 ? accept : r == 2 ? merged : drop;
        }
        if (kind == 8) {
            // Destruction lists are the server's own: they merge unchecked.
            if (from_slot != 0) {
                log_printf("[net] event kind 8 from slot %u is the server's own, dropped", from_slot);
                return drop;
            }
            const auto& slots = s_.slots();
            const uint32_t pending = slots.empty() ? 0u : log.first_undelivered(slots[0].next_expected);
            // When no pending entry takes the list, the record is accepted and becomes an entry of
            // its own.
            return net_destroy_rec::merge(log, pending, record, s_.generation()) ? merged : accept;
        }
        if (kind == 14) {
            // The sender is the connection's, never the record's.
            const auto& slots = s_.slots();
            // For a record from slot 0 the sender is read from the record's low five bits; for a
            // client the connection's slot replaces them below.
            const uint32_t sender = from_slot != 0 ? from_slot : uint32_t(record[2] & 31);
            if (sender >= slots.size() || slots[sender].entity_id < 0) return drop;
            // The audience in the top three bits is kept. For example, byte 0x5F (audience 2, peer
            // 31) from slot 3 becomes 0x43.
            record[2] = uint8_t((record[2] & 0xE0) | (sender & 31));
            return accept;
        }
        if ((kind >= 9 && kind <= 13) || kind == 15)
            return check_call(kind, record, from_slot) ? accept : drop;
        if (from_slot != 0) {
            log_printf("[net] event kind %d from slot %u has no check here, dropped", int(kind), from_slot);
            return drop;
        }
        // Reached only by the host's own records of a kind without a case above.
        return accept;
    }
    void execute(const net_event_entry& e) override {
        const uint8_t kind = e.kind();
        if (kind >= 1 && kind <= 4) {
            net_hit_apply(e.record.data(), e.record.size(), world_);
        } else if (kind == 8 && e.record.size() >= 5 && g_entity_manager) {
            // The low seven bits count the ids; the top bit is the merge flag and must not enter
            // the count.
            const uint32_t n = e.record[4] & 0x7F;
            // Bounded by the count and by the bytes really held: three ids need 5 + 2 * 2 + 2 = 11
            // bytes. Ids whose entity is already gone resolve to null and are passed over.
            for (uint32_t i = 0; i < n && 5 + 2 * i + 2 <= e.record.size(); ++i)
                if (uobject* o = entity(net_rec::read_u16(e.record.data() + 5 + 2 * i)))
                    g_entity_manager->destroy(o);
        } else if (kind == 14 && e.record.size() >= 4) {
            show_chat(e.record.data(), e.record.size());
        } else if (e.record.size() == net_rec::record_length(e.record.data())) {
            // Comes before run_call because the handlers there read and change parent links.
            if (g_entity_manager) g_entity_manager->process_links();
            run_call(kind, e.record.data(), e.record.size());
        }
    }

  private:
    net_session& s_;
    game_hit_world world_;
    // The sender's player, or an entity that hangs on it (the server's own records pass).
    bool senders(uobject* e, uint32_t from_slot) {
        if (from_slot == 0) return true;
        const auto& slots = s_.slots();
        if (!e || from_slot >= slots.size() || slots[from_slot].entity_id < 0) return false;
        // Climbs from the entity through its parents, so a weapon in the player's hands counts as
        // the sender's. The depth limit of 64 ends the walk even if the links formed a loop.
        for (uint32_t depth = 0; e && depth < 64; ++depth, e = e->parent.get<uobject>())
            if (e->id == uint16_t(slots[from_slot].entity_id)) return true;
        return false;
    }
    // The sender's player itself, not an entity that hangs on it.
    bool own_player(const uobject* e, uint32_t from_slot) {
        const auto& slots = s_.slots();
        return e && from_slot < slots.size() && slots[from_slot].entity_id >= 0 &&
               e->id == uint16_t(slots[from_slot].entity_id);
    }
    // A lone item (a mask on the floor) answers for itself, as the taker's own peer asked it;
    // anything else answers through the items hanging on it.
    static bool takes_for(uobject* target, uobject* user, uint8_t code) {
        if (inventory_item* item = uobject_cast<inventory_item>(target)) {
            // The item's own answer counts only when it is nonzero and refused stayed zero. In
            // every other case the general query below decides, also for an inventory item.
            uint32_t refused = 0;
            if (item->shell_query(user, code, refused, false, 0xFF) != 0 && refused == 0) return true;
        }
        return target->shell_query(user, code, nullptr);
    }
    // Logs the reason and returns false, so that a check can end with it in a single return.
    bool refuse(uint8_t kind, uint32_t from_slot, const char* why) {
        log_printf("[net] event kind %d from slot %u dropped: %s", int(kind), from_slot, why);
        return false;
    }
    // Returns whether a record of kinds 9 to 13 or 15 may be logged. Most refusals of a client's
    // record are logged, while the host's own fail quietly. The ownership tests apply to clients
    // only.
    bool check_call(uint8_t kind, uint8_t* r, uint32_t from_slot) {
        switch (kind) {
        case 9: {
            const uint8_t code = r[6] & 15;
            uobject* actor = entity(net_rec::read_u16(r + 2));
            uobject* target = entity(net_rec::read_u16(r + 4));
            if (from_slot != 0 && net_action_rec::server_only(code))
                return refuse(kind, from_slot, "the server's own");
            if (from_slot != 0 && !senders(actor, from_slot)) return refuse(kind, from_slot, "not its actor");
            // Code 5 alone may come without an actor, and codes 9 and 10 without a target.
            // run_action repeats both tests, because either entity may be gone by the due time.
            if (!actor && code != 5) return false;
            if (!target && code != 9 && code != 10) return false;
            // These four codes ask the target whether it accepts the user. Code 1, which only ends
            // a use, is not asked. The actor cannot be null here, as the test above lets a null
            // one through for code 5 alone.
            if (code == 0 || code == 2 || code == 3 || code == 4) {
                uobject* user = actor->as_item_user();
                if (!user || !takes_for(target, user, code))
                    return from_slot != 0 ? refuse(kind, from_slot, "the target refuses its user") : false;
            }
            return true;
        }
        case 10: {
            const net_throw_rec::throw_t t = net_throw_rec::read(r);
            uobject* thrower = entity(t.thrower);
            uobject* thrown = entity(t.thrown);
            if (from_slot != 0 && !senders(thrower, from_slot))
                return refuse(kind, from_slot, "not its thrower");
            // The same question is asked again when the record runs, since the thrown object may
            // have changed hands during the event delay.
            return thrower && thrown && thrown->can_be_thrown(thrower, t.flags);
        }
        case 11:
        case 12:
        case 13: {
            // In kind 11 the entity id sits between the header and the block reference, so the
            // reference starts at byte 4 instead of 2.
            const vs_block_ref b = net_block_ref::read(r + (kind == 11 ? 4 : 2));
            if (kind == 11 && from_slot != 0 && !senders(entity(net_rec::read_u16(r + 2)), from_slot))
                return refuse(kind, from_slot, "not its entity");
            vs_block* block = vs_find_block(b);
            if (!block) return from_slot != 0 ? refuse(kind, from_slot, "no such block") : false;
            // A block that hears no replicated calls would drop it on every peer.
            if (!block->net_calls())
                return from_slot != 0 ? refuse(kind, from_slot, "the block takes no calls") : false;
            return true;
        }
        case 15: {
            uobject* owner = entity(net_rec::read_u16(r + 4));
            net_part* part = owner ? owner->get_net_part() : nullptr;
            // Two ownership rules. A part that is taken by its subject belongs to someone else
            // until then, so the subject must be the sender's own player and the part must agree
            // to give. For any other part the owner must be the sender's player or hang on it.
            if (from_slot != 0 && part && part->taken_by_subject()) {
                uobject* taker = entity(net_rec::read_u16(r + 2));
                if (!own_player(taker, from_slot)) return refuse(kind, from_slot, "not its player");
                if (!part->gives_to(taker)) return refuse(kind, from_slot, "the part refuses its taker");
            } else if (from_slot != 0 && !senders(owner, from_slot)) {
                return refuse(kind, from_slot, "not its part");
            }
            uint32_t fields[10];
            net_part_rec::read(r, fields);
            // Whatever values accept_fields leaves in the array are packed back into the record,
            // so every peer receives the state as the server accepted it.
            if (!part || !part->accept_fields(fields)) return false;
            net_part_rec::rewrite(r, fields);
            return true;
        }
        default:
            return false;
        }
    }
    // Runs a due record of the kinds that execute does not treat itself. The check happened
    // earlier, or on another machine, so each case looks its entities and blocks up again and
    // gives up quietly when one is missing.
    void run_call(uint8_t kind, const uint8_t* r, uint32_t size) {
        switch (kind) {
        case 0: {
            net_signal_rec::signal_t m;
            // read tests length, header and generation once more; anything but ok ends the signal
            // without raising it.
            if (net_signal_rec::read(r, size, s_.generation(), m) != net_signal_rec::read_result::ok) return;
            if (m.owner == 0xFFFF) {
                // Without a container: the level's listeners of the signal's name.
                if (g_level) g_level->script_events.raise_by_crc(m.value);
                return;
            }
            // From a script: the receivers its filter lets through; dropped when it is gone here.
            vs_container* c = find_vs_container(m.owner, str_shared(), m.container, true);
            if (c && g_level) g_level->script_events.raise_by_crc(m.value, c, m.flag);
            return;
        }
        case 5:
        case 6:
            run_spawn(r, size);
            return;
        case 7:
            run_blob(r);
            return;
        case 9:
            run_action(r);
            return;
        case 10: {
            const net_throw_rec::throw_t t = net_throw_rec::read(r);
            uobject* thrower = entity(t.thrower);
            uobject* thrown = entity(t.thrown);
            // Repeats the server's test against the state of this moment. A value of 0xFFFF is the
            // record's form of none and is handed on as -1.
            if (thrower && thrown && thrown->can_be_thrown(thrower, t.flags))
                thrown->apply_throw(thrower, t.position, t.direction,
                                    t.value == 0xFFFF ? -1 : int32_t(t.value), t.flags, t.speed);
            return;
        }
        case 11:
        case 12:
        case 13: {
            const vs_block_ref b = net_block_ref::read(r + (kind == 11 ? 4 : 2));
            vs_block* block = vs_find_block(b);
            vs_net_calls* n = block ? block->net_calls() : nullptr;
            if (!n) return;
            if (kind == 11) {
                // Bit 10 of the container word is the call's flag, above the ten-bit index: 0x405
                // means container 5 with the flag set. An entity that is gone makes no call.
                if (uobject* e = entity(net_rec::read_u16(r + 2)))
                    n->net_entity_call(e->get_self_ref(), (b.container & 0x400) != 0);
            } else if (kind == 12) {
                n->net_call();
            } else if (!n->net_call3(r[9], r[10], r[8])) {
                // net_call3 answered false, so the block gets the single byte r[9] instead. The
                // three-byte call passes r[8] last, not first.
                n->net_call1(r[9]);
            }
            return;
        }
        case 15: {
            uobject* subject = entity(net_rec::read_u16(r + 2));
            uobject* owner = entity(net_rec::read_u16(r + 4));
            net_part* part = owner ? owner->get_net_part() : nullptr;
            // Both ends must exist here: the subject is handed to the part, and the part is
            // reached through its owner.
            if (!subject || !part) return;
            uint32_t fields[10];
            net_part_rec::read(r, fields);
            part->receive_fields(subject, fields);
            return;
        }
        default:
            return;
        }
    }
    void run_action(const uint8_t* r) {
        // Two nibbles share the byte: 0x2B is code 11 with argument 2.
        const uint8_t code = r[6] & 15, argument = r[6] >> 4;
        uobject* actor = entity(net_rec::read_u16(r + 2));
        uobject* target = entity(net_rec::read_u16(r + 4));
        if (!actor && code != 5) return;
        if (!target && code != 9 && code != 10) return;
        uobject* user = actor ? actor->as_item_user() : nullptr;
        switch (code) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            // Codes 0 to 4 act through the actor's item user, so an actor without one does
            // nothing.
            if (!user) return;
            // Every peer runs the take of a lying item (its attach follows in the frame's queue).
            if ((code == 2 || code == 3) && !target->parent.is_alive())
                log_printf("[net] %s takes %s (action %d)", user->name.c_str() ? user->name.c_str() : "",
                           target->name.c_str() ? target->name.c_str() : "", int(code));
            // The codes combine steps, and the order of these lines is the order they run in. Code
            // 2 starts and at once stops the use, code 4 starts it and then calls item_action_d,
            // while code 3 calls item_action_c alone.
            if (code == 0 || code == 2 || code == 4) target->start_use(user);
            if (code == 1 || code == 2) target->stop_use(user);
            if (code == 3) target->item_action_c(user);
            if (code == 4) target->item_action_d(user);
            return;
        case 5:
            // The actor may be null for this code, alone among those handled here.
            target->entity_action_5(actor);
            return;
        case 6:
            target->entity_action_6(actor);
            return;
        case 7:
            target->entity_action_7(actor);
            return;
        case 8:
            target->entity_action_8(actor);
            return;
        case 11:
            // The only code that uses the argument; here the call goes to the actor, with the
            // target passed along.
            actor->entity_action_11(target, argument);
            return;
        default:
            // Codes 9, 10 and 12 to 15 end here; the last parameter is true for code 10 only. The
            // target may be null for 9 and 10.
            if (g_level) g_level->object_action(actor, target, code == 10);
            return;
        }
    }
    // Makes the copies a spawn record describes, on the server and on clients alike. The steps
    // depend on their order: new ids are freed of old holders first, then the group is cloned, and
    // only then is the new player looked up and handed to its slot.
    void run_spawn(const uint8_t* r, uint32_t size) {
        entity_manager* m = g_entity_manager;
        if (!m) return;
        vs_block_ref block;
        uint32_t at = 0, count = 0;
        const net_spawn_rec::spawn_t s = net_spawn_rec::read(r, &block, &at, &count);
        // Each triple is six bytes; the record must hold as many as its count claims before any is
        // read.
        if (at + 6u * count > size) return;
        const weak_ref source = m->lookup(s.source);
        weak_ref cover;
        if (cover_record* c = s.cover == 0xFFFF ? nullptr : cover_table_find(s.cover)) cover.set_object(c);
        // Carries out destruction already queued, so that the search for holders of the new ids
        // below does not meet entities on their way out.
        m->process_destroy_queue();
        vs_net_calls* done = nullptr;
        // The block to be told when the copies exist. If it is absent or takes no calls, done
        // stays null and the spawn goes on without it.
        if (s.block)
            if (vs_block* b = vs_find_block(block)) done = b->net_calls();
        u_vector<entity_manager::clone_triple> triples;
        const bool client = s_.own_slot() != 0;
        bool stale = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* t = r + at + 6 * i;
            const entity_manager::clone_triple x{net_rec::read_u16(t), net_rec::read_u16(t + 2),
                                                 net_rec::read_u16(t + 4)};
            if (!triples.push_back(x)) return;
            // An entity that already holds the new id comes off its parent first.
            if (x.template_id != 0xFFFF)
                if (uobject* held = m->get_by_id(x.new_id).get<uobject>()) {
                    if (uobject* p = held->parent.get<uobject>()) p->detach_child(held, false);
                    // The server gave the id out again, so what still holds it here is gone
                    // there (items on a slow client were). Kept, it would leave the copy a fresh
                    // id of this machine alone, and the two sides' states and events would name
                    // different entities: a joined player's state never reached the server.
                    if (client) {
                        log_printf("[net] eid==%d is gone on the server: destroyed for its spawn",
                                   int(x.new_id));
                        m->request_destroy(held, true);
                        stale = true;
                    }
                }
        }
        // The requests above only queue the destruction. Running the queue now frees the ids
        // before the clones ask for them.
        if (stale) m->process_destroy_queue();
        // load_kind is global state that holds during the cloning only. It has to be restored on
        // the way out, so a return added between the two assignments would leave it changed.
        const uint8_t kind_before = g_engine.load_kind;
        g_engine.load_kind = 1;
        u_vector<weak_ref> templates, clones;
        // With neither a source nor a cover alive, the ids go back and nothing spawns.
        clone_linked_group(*m, source, cover, triples, templates, clones, s.drop_locators);
        g_engine.load_kind = kind_before;
        if (net_rec::kind(net_rec::read_u16(r)) == 6 && count) {
            // Entities come after their descendants, so the last triple is the root. For a player
            // with two items the count is 3, the items fill places 0 and 1, and the player's new
            // id is in place 2.
            const uint16_t player = triples[count - 1].new_id;
            log_printf("[net] pid==%d, eid==%d", int(s.peer), int(player));
            // On the host net_spawn has already made this call when it queued the record; here it
            // repeats with the record's values. On a client this is where the slot learns its
            // player.
            s_.take_spawned_player(s.peer, player, s.team, s.peer_flag);
            // The own slot's player is the one its keys move and its view follows: a client's
            // first, and the host's own when a script respawns it.
            if (s.peer == s_.own_slot() && g_level)
                if (uobject* own = entity(player)) {
                    g_level->set_player(own);
                    g_level->set_view_entity(own);
                    log_printf("[net] own player spawned: eid==%d", int(player));
                }
        }
        // The block hears of the spawn only when something was really copied.
        if (done && !templates.empty() && !clones.empty()) done->net_clone_done(templates, clones);
    }
    // Spawns a blob's records on the listed ids; ids the spawn does not use go back (the server
    // reserved them; a client claims only what it spawns).
    void run_blob(const uint8_t* r) {
        entity_manager* m = g_entity_manager;
        if (!m) return;
        const bool server = s_.own_slot() == 0;
        // The key is stored low byte first and assembled byte by byte, so neither alignment nor
        // the machine's byte order matters.
        const uint32_t key =
            uint32_t(r[2]) | uint32_t(r[3]) << 8 | uint32_t(r[4]) << 16 | uint32_t(r[5]) << 24;
        const uint16_t parent_id = net_rec::read_u16(r + 6);
        // Byte 8 packs the blob kind in bits 0 to 2 and the number of ids in bits 3 and 4: 0x11 is
        // kind 1 with 2 ids. Two bits cannot exceed max_ids, so the array below always has room.
        const uint8_t blob_kind = r[8] & 7;
        const uint32_t n = (r[8] >> 3) & 3u;
        uint16_t ids[net_blob_rec::max_ids];
        for (uint32_t i = 0; i < n; ++i)
            ids[i] = net_rec::read_u16(r + 10 + 2 * i);
        m->process_destroy_queue();
        const igame_level::entity_blob* b = g_level ? g_level->find_blob(blob_kind, key) : nullptr;
        uint32_t used = 0;
        if (b && !b->bytes.empty()) {
            uobject* parent = entity(parent_id);
            // Without a living parent the entities are placed relative to the identity transform.
            matrix at = matrix::identity();
            if (parent) parent->get_xform(at);
            const uint8_t kind_before = g_engine.load_kind;
            g_engine.load_kind = 2;
            // A blob that is no list describes one entity, and every id gets its own spawn from
            // it. The reader is made anew in each round because reading moves it forward.
            if (!b->entity_list) {
                for (; used < n; ++used) {
                    ref_ptr<archive_stream> ar = archive_reader_create({}, b->bytes.data(), b->bytes.size());
                    entity_header_t h;
                    if (!ar || !entity_manager::read_record_header(30, *ar, h)) break;
                    // The server reserved this id when it sent the record. A client has to claim
                    // the same number, and when it cannot it skips that entity and goes on with
                    // the next id.
                    const uint16_t id = server ? ids[used] : m->claim_high_id(ids[used]);
                    if (id == entity_id_none) continue;
                    const weak_ref e =
                        m->spawn_entity(h.class_id, h.static_data_key, id, parent_id, str_shared(""),
                                        h.locator, h.offset, ar.get(), 30, false, true, &at);
                    if (e.empty()) {
                        m->free_id(id);
                        break;
                    }
                }
            } else if (b->records) {
                // Whole copies only: ids past the last whole copy go back.
                const uint32_t whole = n / b->records * b->records;
                // With 3 ids and 2 records in a copy, whole is 2, so one copy is made and the
                // third id stays unused.
                while (used < whole) {
                    ref_ptr<archive_stream> ar = archive_reader_create({}, b->bytes.data(), b->bytes.size());
                    uint16_t version = 0;
                    ref_ptr<archive_stream> section =
                        ar ? entity_manager::read_list_version(*ar, version) : nullptr;
                    ref_ptr<archive_array> list =
                        section ? section->open_array(0, "entities", "rec_%04d") : nullptr;
                    if (!list) break;
                    const uint32_t took = m->spawn_list_copy(version, *list, ids + used, b->records,
                                                             parent_id, !server, nullptr);
                    // Without progress the loop would never end, so a copy that took no ids stops
                    // it.
                    if (took == 0) break;
                    used += took;
                }
            }
            g_engine.load_kind = kind_before;
        }
        if (server)
            for (uint32_t i = used; i < n; ++i)
                m->free_id(ids[i]);
    }
    void show_chat(const uint8_t* r, uint32_t size) {
        const auto& slots = s_.slots();
        const uint32_t sender = r[2] & 31, own = s_.own_slot();
        // Cuts the length byte to the bytes the record holds. execute calls this only with at
        // least 4 bytes, so the subtraction cannot wrap.
        const uint32_t length = r[3] <= size - 4 ? r[3] : size - 4;
        if (sender >= slots.size() || slots[sender].entity_id < 0 || own >= slots.size() || !g_level) return;
        // The teams compared are those the two slots have now, when the line is shown, not those
        // at the time it was sent.
        if (!net_chat_rec::shown(uint8_t(r[2] >> 5), slots[sender].team, slots[own].team)) return;
        g_level->show_chat_line(slots[sender].props.player_name.c_str(), reinterpret_cast<const char*>(r + 4),
                                length);
    }
};

} // namespace

// Built on first use and bound to the global session for the life of the program; net_hit asks it
// for its checks.
net_hit_world& net_game_hit_world() {
    static game_hit_world w(g_net_session);
    return w;
}

net_event_handler& net_game_event_handler() {
    static game_event_handler h(g_net_session);
    return h;
}

// The global session shares the single static handler; any other session gets one of its own, or
// null without memory. Give the result back through net_release_game_event_handler, which tells
// the two apart.
net_event_handler* net_make_game_event_handler(net_session& s) {
    if (&s == &g_net_session) return &net_game_event_handler();
    return new (std::nothrow) game_event_handler(s);
}

void net_release_game_event_handler(net_event_handler* h) {
    // The shared handler is a static object and must never reach delete.
    if (h && h != &net_game_event_handler()) delete h;
}

// Offers a hit to the replication. A result of 0 means the hit stays with the caller: no network
// game, no host or no living target. A result of 1 means it was taken over and the caller is done
// with it.
uint32_t net_hit(const weak_ref* target, hit_desc& hit, bool kill) {
    net_session& s = g_net_session;
    if (g_engine.network == 0 || !s.has_host() || !target) return 0;
    uobject* t = target->get<uobject>();
    if (!t) return 0;
    uobject* i = hit.initiator.get<uobject>();
    // Room for the longer of the two lengths that hit records have, 14 and 30 bytes.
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
    // Also reached when the check turned the hit down: it is then dropped, not handed back to be
    // applied here alone.
    return 1;
}

namespace {
// The ids of an entity's tree that the peers know, each entity before its children.
bool collect_tree_ids(uobject* o, u_vector<uint16_t>& ids) {
    // An entity without an id adds nothing itself, but its children are still visited and listed.
    if (o->id != 0xFFFF && !ids.push_back(o->id)) return false;
    for (const weak_ref& c : o->children)
        if (uobject* child = c.get<uobject>())
            if (!collect_tree_ids(child, ids)) return false;
    return true;
}
} // namespace

// Sends the destruction lists for an entity and everything below it. Only slot 0 may do so; the
// flag goes into each record and keeps lists with different flags from merging.
bool net_replicate_entity_links(uobject* e, bool flag) {
    net_session& s = g_net_session;
    if (!e || s.own_slot() != 0) return false;
    u_vector<uint16_t> ids;
    if (!collect_tree_ids(e, ids)) return false;
    u_vector32<uint8_t> records;
    if (!net_destroy_rec::write(records, e->id, ids.data(), ids.size(), flag, s.generation())) return false;
    // One tree can fill several records, and each must be submitted alone. The buffer is walked by
    // their own lengths: a full list of 127 ids moves at forward by 5 + 254 = 259 bytes.
    for (uint32_t at = 0; at < records.size();) {
        const uint32_t n = net_rec::record_length(records.data() + at);
        s.submit(records.data() + at, n);
        at += n;
    }
    return true;
}

bool net_say(const char* text, uint8_t audience) {
    net_session& s = g_net_session;
    // Without a slot there is no sender to name in the record.
    if (s.own_slot() == net_session::no_slot) return false;
    // Four bytes in front of the text plus the 255 bytes it is cut to.
    uint8_t record[259];
    const uint32_t n = net_chat_rec::write(record, uint8_t(s.own_slot()), audience, text, s.generation());
    return s.submit(record, n);
}

void net_announce_removal(const weak_ref& entity, bool soft) {
    // Only the server of a network game removes for every peer; the soft flag keeps such lists
    // apart when they merge.
    if (!g_net_session.running() || g_net_session.own_slot() != 0) return;
    if (uobject* e = entity.get<uobject>()) net_replicate_entity_links(e, soft);
}

// ---- senders of entity events ----------------------------------------------------------------------

namespace {

// The level's player, or a thrower or actor that is gone, may act for this peer.
bool acts_here(uobject* e) {
    // Without a host, or without an entity to ask about, nothing holds the caller back.
    if (!g_net_session.has_host() || !e) return true;
    // Otherwise only the local player passes. A throw or action of any other entity is not sent
    // from this machine.
    return g_level && g_level->player_entity() == e;
}

bool is_server() {
    return g_net_session.own_slot() == 0;
}

// Reserves the ids of `copies` copies of the tree, separated; the triples and whether any were made.
bool reserve_copies(uobject* tmpl, uint16_t parent, uint32_t copies,
                    u_vector<entity_manager::clone_triple>& all) {
    for (uint32_t c = 0; c < copies; ++c) {
        u_vector<entity_manager::clone_triple> one;
        collect_net_ids(tmpl, one, parent);
        // No triples means that the template is local or no id was free, and further copies would
        // fare the same.
        if (one.empty()) break;
        // A record holds 255 triples: a copy that does not fit goes back whole.
        const uint32_t need = one.size() + (all.empty() ? 0u : 1u);
        if (all.size() + need > net_spawn_rec::max_triples) {
            release_net_ids(one.data(), one.size());
            log_printf("[net] a spawn of %u copies holds only %u", copies, c);
            break;
        }
        if (!all.empty()) all.push_back({0xFFFF, 0xFFFF, 0xFFFF});
        for (const entity_manager::clone_triple& t : one)
            all.push_back(t);
    }
    return !all.empty();
}

// Writes the record and logs it together with its ids. From then on the log entry owns the ids; on
// failure they are released here, so callers never free them after this call.
bool send_spawn(bool player, const net_spawn_rec::spawn_t& s,
                const u_vector<entity_manager::clone_triple>& all) {
    u_vector<uint16_t> ids;
    u_vector32<uint8_t> record;
    // The cast below reads the triples as plain rows of three 16-bit values, which holds only
    // while the struct has no padding.
    static_assert(sizeof(entity_manager::clone_triple) == 6);
    bool ok = net_spawn_rec::write(record, player, s, reinterpret_cast<const uint16_t(*)[3]>(all.data()),
                                   all.size(), g_net_session.generation());
    // Separators carry no id and must not be listed as reserved.
    for (const entity_manager::clone_triple& t : all)
        if (ok && t.template_id != 0xFFFF) ok = ids.push_back(t.new_id) != nullptr;
    if (ok)
        ok = g_net_session.events.push_local(record.data(), record.size(), g_net_session.now_ms(), ids.data(),
                                             ids.size());
    if (!ok) release_net_ids(all.data(), all.size());
    return ok;
}

} // namespace

void collect_net_ids(uobject* e, u_vector<entity_manager::clone_triple>& out, uint16_t parent_new_id) {
    if (!e || !g_entity_manager || !is_server() || e->is_local()) return;
    // The id is taken before the children are visited, because they name it as their parent, but
    // the triple is added after them. If root A gets 900 and its child B 901, the list reads (B,
    // 901, 900), (A, 900, parent).
    const uint16_t id = g_entity_manager->allocate_high();
    // With no id left, this entity and everything below it stay out of the list.
    if (id == 0xFFFF) return;
    for (const weak_ref& c : e->children)
        if (uobject* child = c.get<uobject>())
            if (!child->is_local()) collect_net_ids(child, out, id);
    if (!out.push_back({e->id, id, parent_new_id})) g_entity_manager->free_id(id);
}

void release_net_ids(const entity_manager::clone_triple* triples, uint32_t count) {
    if (!is_server() || !g_entity_manager) return;
    // Separators are recognised by their template id; their new id is 0xFFFF and belongs to no
    // pool.
    for (uint32_t i = 0; i < count; ++i)
        if (triples[i].template_id != 0xFFFF) g_entity_manager->free_id(triples[i].new_id);
}

// Spawns copies of a template under a destination for every peer. The return value tells whether a
// record was logged; fewer copies than asked for may fit into it.
bool net_replicate_spawn(uobject* tmpl, uobject* destination, uint32_t copies, bool drop_locators,
                         bool from_destination) {
    if (!tmpl || !is_server()) return false;
    const uint16_t dest = destination ? destination->id : 0xFFFF;
    u_vector<entity_manager::clone_triple> all;
    if (!reserve_copies(tmpl, dest, copies, all)) return false;
    net_spawn_rec::spawn_t s;
    // The source only names the entity the peers clone from. The ids were reserved from tmpl's
    // tree either way, so a living destination used as the source does not change them.
    s.source = from_destination && destination && destination->is_alive() ? destination->id : tmpl->id;
    s.destination = dest;
    s.drop_locators = drop_locators;
    return send_spawn(false, s, all);
}

bool net_spawn(uobject* tmpl, uobject* source, uint16_t cover, uobject* destination, bool is_player,
               uint8_t team, bool peer_flag, uint32_t peer, const vs_block_ref* block) {
    if (!tmpl || !is_server()) return false;
    net_session& session = g_net_session;
    uint32_t chosen = net_no_peer;
    if (is_player) {
        // A named peer wins; otherwise the first waiting slot is taken. The range test below ends
        // the call before any id is reserved.
        chosen = peer != net_no_peer ? peer : session.first_waiting_slot();
        if (chosen >= session.slots().size()) return false;
        // A slot that is not waiting gives up its present player first, so that the new one can
        // take its place.
        if (session.slots()[chosen].state != net_session::slot_ready) session.release_player(chosen, false);
    }
    u_vector<entity_manager::clone_triple> all;
    if (!reserve_copies(tmpl, destination ? destination->id : 0xFFFF, 1, all)) return false;
    net_spawn_rec::spawn_t s;
    s.source = source ? source->id : 0xFFFF;
    s.cover = cover;
    s.destination = destination ? destination->id : 0xFFFF;
    s.peer = uint8_t(is_player ? chosen : net_no_peer);
    s.team = team;
    s.peer_flag = peer_flag;
    s.block = block;
    if (!send_spawn(is_player, s, all)) return false;
    // The slot takes its player now, although the record runs only after the event delay. Until
    // then the slot must not look empty, or net_serve_joined_players could spawn a second player
    // for it. The last triple is the tree's root.
    if (is_player) session.take_spawned_player(uint8_t(chosen), all[all.size() - 1].new_id, team, peer_flag);
    return true;
}

// Cleans up after players that left and spawns one for each waiting peer. It works from the slots'
// states alone, so it can be called repeatedly; the result is the number of players spawned by
// this call.
uint32_t net_serve_joined_players() {
    net_session& session = g_net_session;
    if (!session.is_hosting() || !session.level_runs() || !g_level || !g_entity_manager) return 0;
    uobject* tmpl = g_level->player_entity();
    if (!tmpl) tmpl = g_level->first_player.get<uobject>();
    // A copy started inside the placed player's body could not move: the level names where the
    // joining players start by an entity called after the placed player ("<name>_join").
    uobject* start = tmpl;
    if (tmpl && !tmpl->name.is_null()) {
        const std::string join = std::string(tmpl->name.c_str()) + "_join";
        // Without such an entity start stays the template, and the copy begins where the placed
        // player stands.
        if (uobject* e = g_entity_manager->find_by_name(str_shared(join.c_str())).get<uobject>()) start = e;
    }
    uint32_t spawned = 0;
    // Slot 0 is the host's own: its player is the level's, and the slot names it, so the host's
    // player has a slot and a team like every joined one.
    if (uobject* own = g_level->player_entity();
        own && !session.slots().empty() && session.slots()[0].entity_id != int16_t(own->id))
        session.bind_player(0, own->id);
    // Starts at 1 because slot 0, the host's own, was bound above and needs no spawn.
    for (uint32_t i = 1; i < session.slots().size(); ++i) {
        const net_session::player_slot& slot = session.slots()[i];
        if (slot.state == net_session::slot_disconnected && slot.entity_id >= 0) {
            // The id is copied before forget_player runs: slot is a reference into the session,
            // and its entity_id may not survive that call.
            const uint16_t gone = uint16_t(slot.entity_id);
            session.forget_player(i);
            if (uobject* e = g_entity_manager->get_by_id(gone).get<uobject>()) {
                log_printf("[net] the player of slot %u left: eid==%d", i, int(gone));
                g_entity_manager->request_destroy(e, true);
            }
            continue;
        }
        // Only a connected peer that loaded the level and waits gets one; a spawned slot has
        // moved on (state 5), so a second ready message cannot spawn twice.
        if (!tmpl || !slot.peer || slot.state != net_session::slot_ready || slot.entity_id >= 0) continue;
        // A spawn that fails leaves the slot waiting, so the next call tries again.
        if (!net_spawn(tmpl, start, 0xFFFF, nullptr, true, 0, false, i, nullptr)) continue;
        log_printf("[net] spawned the player of slot %u: eid==%d", i, int(session.slots()[i].entity_id));
        ++spawned;
    }
    return spawned;
}

bool net_action(uobject* actor, uobject* target, uint8_t code, uint8_t argument) {
    net_session& s = g_net_session;
    if (net_action_rec::server_only(code) && !is_server()) return false;
    // A null actor passes this test, which code 5 needs; a missing actor or target travels as
    // 0xFFFF.
    if (!acts_here(actor)) return false;
    uint8_t r[net_action_rec::size];
    net_action_rec::write(r, actor ? actor->id : 0xFFFF, target ? target->id : 0xFFFF, code, argument,
                          s.generation());
    return s.submit(r, sizeof r);
}

bool net_throw(uobject* thrower, uobject* thrown, const vec3f& position, const vec3f& direction,
               uint16_t value, uint8_t flags, float speed) {
    net_session& s = g_net_session;
    // Keeps a throw from being sent by a machine whose player is not the thrower. The server still
    // checks the record and may refuse it.
    if (!acts_here(thrower)) return false;
    net_throw_rec::throw_t t;
    t.thrower = thrower ? thrower->id : 0xFFFF;
    t.thrown = thrown ? thrown->id : 0xFFFF;
    t.value = value;
    t.speed = speed;
    t.flags = flags;
    t.position = position;
    t.direction = direction;
    uint8_t r[net_throw_rec::size];
    net_throw_rec::write(r, t, s.generation());
    return s.submit(r, sizeof r);
}

// Open to clients too: check_call then tests that the entity is the sender's and that the block
// takes calls.
bool net_call_entity_block(uobject* e, const vs_block_ref& block, bool flag) {
    uint8_t r[net_call_rec::entity_size];
    net_call_rec::write_entity(r, e ? e->id : 0xFFFF, block, flag, g_net_session.generation());
    return g_net_session.submit(r, sizeof r);
}

bool net_call_block(const vs_block_ref& block) {
    uint8_t r[net_call_rec::plain_size];
    net_call_rec::write_plain(r, block, g_net_session.generation());
    return g_net_session.submit(r, sizeof r);
}

bool net_call_block3(const vs_block_ref& block, uint8_t a, uint8_t b, uint8_t c) {
    uint8_t r[net_call_rec::bytes_size];
    net_call_rec::write_bytes(r, block, a, b, c, g_net_session.generation());
    return g_net_session.submit(r, sizeof r);
}

// Sends a wish, not a fact: check_call lets the part refuse or change the fields before the record
// is logged. Values wider than their field are cut by write.
bool net_part_state(uobject* subject, uobject* owner, const uint32_t (&fields)[10]) {
    uint8_t r[net_part_rec::size];
    net_part_rec::write(r, subject ? subject->id : 0xFFFF, owner ? owner->id : 0xFFFF, fields,
                        g_net_session.generation());
    return g_net_session.submit(r, sizeof r);
}

bool net_script_signal(uint16_t owner, uint16_t container, uint32_t value, bool flag) {
    // decode refuses kind 0 from clients, so only the server makes it, and it goes straight into
    // the log. The host then runs it after the same delay as everyone else.
    if (!is_server()) return false;
    uint8_t r[net_signal_rec::size];
    net_signal_rec::write(r, value, owner, container, flag, g_net_session.generation());
    return g_net_session.events.push_local(r, sizeof r, g_net_session.now_ms());
}

bool net_replicate_blob(uint8_t kind, uint32_t key, uobject* parent) {
    if (!is_server() || !g_level || !g_entity_manager) return false;
    const igame_level::entity_blob* b = g_level->find_blob(kind, key);
    if (!b) return false;
    const uint32_t n = b->records * b->copies;
    // Refused before any id is taken. For example, 2 records in 2 copies need 4 ids, one more than
    // a record carries.
    if (n > net_blob_rec::max_ids) {
        log_printf("[net] blob %08X of kind %d needs %u ids, a spawn carries %u: not spawned", key, int(kind),
                   n, net_blob_rec::max_ids);
        return false;
    }
    uint16_t ids[net_blob_rec::max_ids];
    for (uint32_t i = 0; i < n; ++i) {
        ids[i] = g_entity_manager->allocate_high();
        if (ids[i] == entity_id_none) {
            // Gives back only the ids before i, as the failed attempt at i holds none.
            for (uint32_t k = 0; k < i; ++k)
                g_entity_manager->free_id(ids[k]);
            return false;
        }
    }
    uint8_t r[16];
    const uint32_t size =
        net_blob_rec::write(r, key, parent ? parent->id : 0xFFFF, kind, ids, n, g_net_session.generation());
    // On success the log entry holds the ids until the record runs or the log is cleared; on
    // failure they are still ours and go back below.
    if (g_net_session.events.push_local(r, size, g_net_session.now_ms(), ids, n)) return true;
    for (uint32_t k = 0; k < n; ++k)
        g_entity_manager->free_id(ids[k]);
    return false;
}

void release_peer_player(uobject* e, bool clear_team) {
    net_session& s = g_net_session;
    if (!e || !s.is_hosting()) return;
    const uint32_t slot = s.slot_of(e->id);
    // An entity that is no slot's player is ignored.
    if (slot != net_session::no_slot) s.release_player(slot, clear_team);
}
