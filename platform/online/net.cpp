#include "platform/online/net.h"

#include <cerrno>
#include <enet/enet.h>

namespace plat::net {

namespace {
int g_depth = 0;
} // namespace

bool initialise(alloc_fn alloc, free_fn free, no_memory_fn no_memory) {
    if (g_depth > 0) {
        ++g_depth;
        return true;
    }
    ENetCallbacks cb{};
    cb.malloc = alloc;
    cb.free = free;
    cb.no_memory = no_memory;
    if (enet_initialize_with_callbacks(ENET_VERSION, &cb) != 0) return false;
    g_depth = 1;
    return true;
}

void deinitialise() {
    if (g_depth == 0) return;
    if (--g_depth == 0) enet_deinitialize();
}

bool initialised() {
    return g_depth > 0;
}

host* host_create(uint16_t port, size_t peer_count, int* socket_error) {
    if (socket_error) *socket_error = 0;
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = port;
    errno = 0;
    ENetHost* h = enet_host_create(&a, peer_count, 2, 0, 0);
    if (!h) {
        if (socket_error) *socket_error = errno;
        return nullptr;
    }
    return reinterpret_cast<host*>(h);
}

void host_destroy(host* h) {
    if (h) enet_host_destroy(reinterpret_cast<ENetHost*>(h));
}

uint16_t host_port(const host* h) {
    if (!h) return 0;
    ENetAddress a{};
    const ENetHost* eh = reinterpret_cast<const ENetHost*>(h);
    if (enet_socket_get_address(eh->socket, &a) != 0) return 0;
    return a.port;
}

} // namespace plat::net
