// The player's records as the script blocks keep them: private-data tags, point entries and the
// gold a script takes. They live in the player's configuration, so a saved game carries them.
#include <new>

#include "core/containers/sort.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_table_records.h"
#include "vs/blocks/actions/player/player_ui_actions.h"

namespace {

cplayer* records_player(const weak_ref& r) {
    // Null both when the reference leads to no object and when that object is no player, so the
    // callers test it before they touch the configuration.
    return uobject_cast<cplayer>(r.get<uobject>());
}

// The set is kept sorted by handle (as the configuration reader leaves it): the place of the name,
// and whether it is there.
uint32_t tag_place(const u_vector<str_shared>& tags, const str_shared& name, bool& found) {
    // A lower-bound search: it ends on the first entry whose key is not below the name's. With
    // keys 10, 20, 30 and a name of key 25, mid 1 moves lo to 2, mid 2 moves hi to 2, and 2 is
    // returned with found false: the index at which an insert keeps the order. An empty set gives
    // 0.
    uint32_t lo = 0, hi = tags.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (tags[mid].sort_key() < name.sort_key())
            lo = mid + 1;
        else
            hi = mid;
    }
    found = lo < tags.size() && tags[lo] == name;
    return lo;
}

// Hands a human's property changes (its list 8) on to a script's listener.
struct property_relay final : human::listener {
    weak_ref entity;
    // A plain pointer: the listener has to outlive the relay, which remove_property_listener
    // deletes.
    vs_property_listener* target = nullptr;
    void on_human_event(human&, uint32_t list, uint32_t a, uint32_t b) override {
        if (list == 8) target->property_changed(a, b);
    }
};

class player_script_records final : public vs_player_records {
  public:
    void add_private_data(const weak_ref& player, const str_shared& name) override {
        cplayer* p = records_player(player);
        if (!p) return;
        bool found = false;
        const uint32_t at = tag_place(p->private_data, name, found);
        if (!found) p->private_data.insert(at, name);
    }
    void remove_private_data(const weak_ref& player, const str_shared& name) override {
        cplayer* p = records_player(player);
        if (!p) return;
        bool found = false;
        const uint32_t at = tag_place(p->private_data, name, found);
        if (found) p->private_data.erase(at);
    }
    bool has_private_data(const weak_ref& player, const str_shared& name) override {
        cplayer* p = records_player(player);
        bool found = false;
        if (p) tag_place(p->private_data, name, found);
        return found;
    }
    void add_points(const weak_ref& player, int32_t points, const str_shared& comment) override {
        if (cplayer* p = records_player(player)) p->points.push_back(player_points{points, comment});
    }
    int64_t points_sum(const weak_ref& player) override {
        // Summed in 64 bits, so a long run of 32-bit entries does not overflow on the way; a
        // missing player gives 0.
        int64_t sum = 0;
        if (cplayer* p = records_player(player))
            for (const player_points& e : p->points)
                sum += e.points;
        return sum;
    }
    uint32_t money(const weak_ref& player) override {
        cplayer* p = records_player(player);
        return p ? p->get_money() : 0;
    }
    // The HUD reads the player's money every frame: nothing more to refresh.
    void spend_money(const weak_ref& player, uint32_t amount) override {
        if (cplayer* p = records_player(player)) p->spend_money(amount);
    }
    bool set_property(const weak_ref& e, const str_shared& name, int32_t value) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        // The value is passed on unsigned: a script's -1 goes in as 4294967295, and get_property
        // casts it back to -1.
        return h && h->set_property(name, uint32_t(value));
    }
    bool remove_property(const weak_ref& e, const str_shared& name) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        return h && h->remove_property(name);
    }
    bool get_property(const weak_ref& e, const str_shared& name, int32_t& out) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        uint32_t v = 0;
        if (!h || !h->get_property(name, v)) return false;
        out = int32_t(v);
        return true;
    }
    // This list owns the relays; the human is given a plain pointer through subscribe, so a relay
    // is unsubscribed before it is deleted.
    u_vector<property_relay*> relays;
    bool add_property_listener(const weak_ref& e, vs_property_listener* l) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        if (!h || !l) return false;
        // A second request for the same listener and entity succeeds without a new relay;
        // otherwise each change would be told twice.
        for (property_relay* r : relays)
            if (r->target == l && r->entity.cell() == e.cell()) return true;
        auto* r = new (std::nothrow) property_relay;
        if (!r) return false;
        r->entity = e;
        r->target = l;
        // Recorded before it subscribes: if the list cannot grow, the relay is deleted while no
        // human points at it yet.
        if (!relays.push_back(r)) {
            delete r;
            return false;
        }
        h->subscribe(8, r);
        return true;
    }
    void remove_property_listener(const weak_ref& e, vs_property_listener* l) override {
        for (uint32_t i = 0; i < relays.size(); ++i) {
            property_relay* r = relays[i];
            if (r->target != l || r->entity.cell() != e.cell()) continue;
            // With the human gone there is nothing to unsubscribe from, but the relay is still
            // taken off the list and deleted.
            if (human* h = uobject_cast<human>(r->entity.get<uobject>())) h->unsubscribe(8, r);
            relays.erase(i);
            delete r;
            return;
        }
    }
    bool get_property_by_id(const weak_ref& e, uint32_t prop_id, int32_t& out) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        const value_name* names = g_game ? g_game->net_prop_names() : nullptr;
        if (!h || !names) return false;
        for (const value_name* n = names; n->name && *n->name; ++n)
            if (n->value == prop_id) {
                uint32_t v = 0;
                // A known id whose property cannot be read fails like an unknown id and leaves out
                // untouched.
                if (!h->get_property(str_shared(n->name), v)) return false;
                out = int32_t(v);
                return true;
            }
        return false;
    }
    // The property-name table ends with an empty name.
    bool set_property_bit(const weak_ref& e, uint32_t prop_id, uint32_t bit, bool value) override {
        human* h = uobject_cast<human>(e.get<uobject>());
        const value_name* names = g_game ? g_game->net_prop_names() : nullptr;
        if (!h || !names) return false;
        for (const value_name* n = names; n->name && *n->name; ++n)
            if (n->value == prop_id) {
                // The id serves to find the name; the change itself is made by name, as one bit
                // set to 1 or 0. The result tells that the id was found, not that the value
                // changed.
                h->modify_property(n->name, int32_t(bit), value ? 1u : 0u);
                return true;
            }
        return false;
    }
} g_player_script_records;

struct records_install {
    // Runs while the program's static objects are built. The records object is declared above in
    // the same file, so it is constructed before its address is handed out.
    records_install() { vs_set_player_records(&g_player_script_records); }
} g_records_install;

} // namespace
