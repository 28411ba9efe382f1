// Counted render resources and the three-entry list in which entities hand their visuals over.
//
// A render resource is counted like every other object, but the claim at zero does not destroy it: the render
// front end takes it over and destroys it at a point of its own choosing (its GPU objects may still be in use
// by frames in flight). The front end sits above the core, so it is reached through a destroyer installed at
// start-up; while none is installed a claimed resource is disposed of at once.
#pragma once

#include <cstdint>

#include "core/refs/ref_counted.h"

// Every claim (try_destroy, the release that reaches zero, a ref_ptr letting go) ends in dispose,
// which hands the resource to the front end; the front end deletes it when it is done with it.
class render_resource : public ref_counted {
  public:
    void dispose(int flags) override;
    // The final destruction once no frame can name the resource; pooled classes return their
    // storage to their pool instead of the heap.
    virtual void destroy() { delete this; }
    // A sub-object the resource carries that wants an update once the resource's transforms were
    // written for the frame (null: none), and that update.
    virtual render_resource* attached_part() { return nullptr; }
    virtual void update_part() {}
};

// Where claimed resources go. Called from any thread that lets the last reference go.
class render_resource_destroyer {
  public:
    virtual void destroy_resource(render_resource* resource) = 0;

  protected:
    ~render_resource_destroyer() = default;
};
void render_resource_set_destroyer(render_resource_destroyer* destroyer);

// Three keys, three counted resources and a count. Callers push at most three entries.
struct render_list3 {
    uint64_t keys[3] = {};
    render_resource* resources[3] = {};
    uint32_t count = 0;

    render_list3() = default;
    render_list3(const render_list3&) = delete;
    render_list3& operator=(const render_list3&) = delete;
    ~render_list3() { clear(); }

    // Stores the key in the next slot, takes a reference to the resource (a dying one is held as
    // null) and releases what that slot held before. False, with nothing stored, when full.
    bool push(uint64_t key, render_resource* resource);
    // Releases every resource; count 0.
    void clear();
};
