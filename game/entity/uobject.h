// uobject: the base of every entity, as far as saved callbacks, weak references and scripts need
// it. The counted-object header comes first, so an entity is found from its weak-link cell; the
// entity owns its script containers (its script list) and answers for them as their vs_owner.
//
// When an entity dies its pending delayed calls go with it, and its weak references read empty.
#pragma once

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/vs_block.h"
#include <cstdint>

class uobject : public ref_counted, public vs_owner {
  public:
    uobject() = default;
    ~uobject() override;
    void dispose(int flags) override;

    // True for entities whose bound callbacks are saved as "none".
    virtual bool exclude_from_save() const { return false; }
    // Requests on the object's controller: begin in two phases, then end. Named callbacks.
    virtual void on_request_begin0() {}
    virtual void on_request_begin1() {}
    virtual void on_request_end() {}

    // The cursor's use of world objects (the game input receiver). Given this entity owns a shape a
    // pick ray hit, the entity to treat as the hovered, usable object (none by default); the hovered
    // object's delayed use once its due time has passed; the end of the hover when the cursor moved
    // on and no use was pending.
    virtual uobject* usable_object() { return nullptr; }
    virtual void perform_delayed_use() {}
    virtual void hover_end() {}
    // Turning the view with the cursor: the object that holds the player's view (none by default),
    // its rotation about its two axes (fractions of the screen), and the player taking the
    // orientation that resulted.
    virtual uobject* attached_viewer() { return nullptr; }
    virtual void rotate_view(float horizontal, float vertical) {
        (void)horizontal;
        (void)vertical;
    }
    virtual void take_view_orientation(uobject* viewer) { (void)viewer; }

    static uobject* from_link_field(weak_link** field) {
        return static_cast<uobject*>(ref_counted::from_link_field(field));
    }

    // Takes ownership of the container and sets its index; false when the list cannot grow.
    bool add_script(vs_container* c);

    uint16_t vs_owner_id() const override { return id; }
    str_shared vs_owner_name() const override { return name; }
    uint32_t vs_container_count() const override { return scripts_.size(); }
    vs_container* vs_container_at(uint32_t i) const override {
        return i < scripts_.size() ? scripts_[i] : nullptr;
    }

    uint16_t id = 0xFFFF;
    uint16_t secondary_id = 0xFFFF;
    str_shared name;

  private:
    u_vector<vs_container*> scripts_;
};
