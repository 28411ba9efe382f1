// mesh_server: the front end's keeper of meshes and of render resources waiting to be destroyed.
//
// This part holds its two locks and the pending release list: a render resource whose last
// reference went is appended here (from any thread) and destroyed at the next frame start, in
// list order, when no command buffer of the previous frame can still name it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"

class render_resource;

class mesh_server {
  public:
    mesh_server() = default;
    ~mesh_server();
    mesh_server(const mesh_server&) = delete;
    mesh_server& operator=(const mesh_server&) = delete;

    // Appends a claimed resource. When the list cannot grow the resource is destroyed at once
    // rather than lost (the caller is never a command buffer's executor, see destroy_pending).
    void release_resource(render_resource* r);
    // Destroys every pending resource in list order and empties the list; returns how many.
    uint32_t destroy_pending();
    uint32_t pending_count();

    named_lock& lock() { return lock_; }
    named_lock& group_update_lock() { return group_update_lock_; }

  private:
    named_lock lock_{"mesh_server"};
    named_lock group_update_lock_{"mesh_server::group_update_vlock"};
    u_vector<render_resource*> pending_;
};
