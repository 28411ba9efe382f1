// The level's zone registries: the zones that count the entities inside them by zone type, and the
// listeners told when an entity enters or leaves a zone of their type. Restrictor entities own a
// level_zone and register it while its type is not 0; script blocks change a zone's type through
// the level.
//
// Secondary thread only: nothing here is locked.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"

class uobject;

// One entity inside a zone and how often it entered it without leaving. A presence that holds the
// entity's link is gone once the entity is: it is then skipped, never read through.
struct zone_presence {
    uobject* entity = nullptr;
    uint32_t inside = 0;
    weak_ref link;
    bool gone() const { return link.sort_key() != 0 && !link.is_alive(); }
};

class zone_listener {
  public:
    // The zone type whose entries and exits the listener is told of; 0: none (never registered).
    virtual uint8_t zone_type() const = 0;
    virtual void on_zone_enter(const zone_presence& p) = 0;
    virtual void on_zone_leave(const zone_presence& p) = 0;

  protected:
    ~zone_listener() = default;
};

struct level_zone {
    ~level_zone() { inside.free(); }
    // The entity's inside count; 0 when the zone does not list it.
    uint32_t inside_count(const uobject* e) const {
        for (const zone_presence& p : inside)
            if (p.entity == e && !p.gone()) return p.inside;
        return 0;
    }
    uint8_t type = 0;
    u_vector<zone_presence> inside;
};

class level_zones {
  public:
    ~level_zones() {
        zones_.free();
        listeners_.free();
    }
    // A zone of a type other than 0 moves to the end of the registry; true when it was listed before.
    bool register_zone(level_zone* z);
    // Removes every entry of the zone, keeping the order; true when one was found.
    bool unregister_zone(level_zone* z);
    bool register_listener(zone_listener* l);
    bool unregister_listener(zone_listener* l);
    // Whether a registered zone of the type counts the entity inside.
    bool is_in_zone_type(const uobject* e, uint8_t type) const;
    // The enter or leave operation of every listener of the type, in registry order.
    void notify_enter(const zone_presence& p, uint8_t type);
    void notify_leave(const zone_presence& p, uint8_t type);
    // The listeners of the old type are told that every entity inside left, those of the new type
    // that it entered; then the zone registers (0 to another type) or unregisters (to 0).
    void set_zone_type(level_zone& z, uint8_t type);

    uint32_t zone_count() const { return zones_.size(); }
    uint32_t listener_count() const { return listeners_.size(); }

  private:
    u_vector<level_zone*> zones_;
    u_vector<zone_listener*> listeners_;
};
