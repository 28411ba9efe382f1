// platform/online: the ENet transport's start and the few host calls the engine makes itself. The
// engine hands ENet its own heap; running out of memory inside ENet calls the given hook (which
// logs) instead of aborting the process, and the ENet call then fails as it would on any error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::net {

using alloc_fn = void* (*)(size_t size);
using free_fn = void (*)(void* p);
using no_memory_fn = void (*)();

// True when ENet is ready; false (and nothing installed) when it refuses. Calls nest: every
// successful initialise needs one deinitialise.
bool initialise(alloc_fn alloc, free_fn free, no_memory_fn no_memory);
void deinitialise();
bool initialised();

struct host;
// A host bound to the port on every address (0: any free port); null with the socket error in
// *socket_error (errno of the failed call, 0 when the failure was not the socket's).
host* host_create(uint16_t port, size_t peer_count, int* socket_error);
void host_destroy(host* h);
uint16_t host_port(const host* h);

} // namespace plat::net
