/*
 * Wraps ENet behind opaque host and peer pointers, so callers deal in plain structs and integers
 * while the casts to ENet's types stay here. Start-up is counted by one process-wide depth that
 * nested initialise calls raise and deinitialise lowers. A host is created and then driven by
 * host_service, which turns an ENet event into a plain one whose packet the caller gives back
 * through event_release. Sends run the other way: a packet is built, handed to ENet, and destroyed
 * here only when ENet refuses it.
 */
#include "platform/online/net.h"

#include <cerrno>
#include <cstring>
#include <enet/enet.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace plat::net {

namespace {
// Successful initialise calls not yet matched by a deinitialise. It is a plain int, so starts and
// stops must not overlap on different threads.
int g_depth = 0;
} // namespace

bool initialise(alloc_fn alloc, free_fn free, no_memory_fn no_memory) {
    if (g_depth > 0) {
        // A nested call only counts: its three functions are ignored and the first caller's stay
        // in use.
        ++g_depth;
        return true;
    }
    ENetCallbacks cb{};
    cb.malloc = alloc;
    cb.free = free;
    cb.no_memory = no_memory;
    // The depth is still 0 when ENet refuses, so a later call starts afresh.
    if (enet_initialize_with_callbacks(ENET_VERSION, &cb) != 0) return false;
    g_depth = 1;
    return true;
}

void deinitialise() {
    if (g_depth == 0) return;
    // After two initialise calls the first deinitialise only brings the depth from 2 to 1; the
    // second shuts ENet down.
    if (--g_depth == 0) enet_deinitialize();
}

bool initialised() {
    return g_depth > 0;
}

host* host_create(uint16_t port, size_t peer_count, int* socket_error) {
    return host_create_at(nullptr, port, peer_count, 2, 0, socket_error);
}

namespace {
ENetHost* eh(host* h) {
    return reinterpret_cast<ENetHost*>(h);
}
ENetPeer* ep(peer* p) {
    return reinterpret_cast<ENetPeer*>(p);
}
} // namespace

host* host_create_at(const char* bind_ip, uint16_t port, size_t peer_count, size_t channel_limit,
                     uint32_t mtu, int* socket_error) {
    if (socket_error) *socket_error = 0;
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = port;
    if (bind_ip && !parse_ipv4(bind_ip, &a.host)) {
        // No socket was opened for text that does not parse, so there is no errno to pass on and
        // EINVAL is reported.
        if (socket_error) *socket_error = EINVAL;
        return nullptr;
    }
    // ENet closes the socket of a failed bind before it returns; the error of the failed call is
    // still in errno then, and nothing else would keep it.
    errno = 0;
    ENetHost* h = enet_host_create(&a, peer_count, channel_limit, 0, 0);
    if (!h) {
        if (socket_error) *socket_error = errno;
        return nullptr;
    }
    if (mtu) h->mtu = mtu;
    return reinterpret_cast<host*>(h);
}

bool host_compress_range_coder(host* h) {
    return h && enet_host_compress_with_range_coder(eh(h)) == 0;
}

peer* host_connect(host* h, uint32_t ipv4, uint16_t port, size_t channel_count, uint32_t data) {
    if (!h) return nullptr;
    ENetAddress a{};
    a.host = ipv4;
    a.port = port;
    // The peer comes back still connecting; the connection stands once host_service reports its
    // connect event.
    return reinterpret_cast<peer*>(enet_host_connect(eh(h), &a, channel_count, data));
}

void host_flush(host* h) {
    // Sends what is queued now instead of at the next host_service, and dispatches no events.
    if (h) enet_host_flush(eh(h));
}

int host_service(host* h, uint32_t timeout_ms, event* out) {
    *out = event{};
    if (!h) return -1;
    ENetEvent e{};
    const int r = enet_host_service(eh(h), &e, timeout_ms);
    if (r <= 0) return r < 0 ? -1 : 0;
    // The cast holds because event_type gives its members the same numbers as ENet's event types.
    out->type = static_cast<event_type>(e.type);
    out->from = reinterpret_cast<peer*>(e.peer);
    if (e.type == ENET_EVENT_TYPE_CONNECT && e.peer) {
        // The session budgets its unreliable sends itself, a few small packets a send period.
        // ENet's throttle, after a burst of late acknowledgements (a quick-save's fragments on a
        // busy machine), let only one in 32 of them out for many seconds: a joined player's state
        // then never reached its host. Each side keeps its throttle whole on its own peer.
        enet_peer_throttle_configure(e.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                     ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
        // Configuring changes only how the throttle moves, not where it stands, so it is also
        // raised to its limit here; with a deceleration of 0 it cannot fall again.
        e.peer->packetThrottle = e.peer->packetThrottleLimit;
    }
    if (e.peer) {
        out->ipv4 = e.peer->address.host;
        out->port = e.peer->address.port;
        // Clamped, not cut: 70000 ms becomes 65535, where a bare cast would give 4464.
        out->round_trip_ms = uint16_t(e.peer->roundTripTime > 0xFFFF ? 0xFFFF : e.peer->roundTripTime);
    }
    out->data = e.data;
    out->channel = e.channelID;
    if (e.type == ENET_EVENT_TYPE_RECEIVE && e.packet) {
        // bytes points into ENet's packet, so it is valid only until event_release destroys that
        // packet.
        out->bytes = e.packet->data;
        out->size = e.packet->dataLength;
        out->packet = e.packet;
    }
    return 1;
}

void event_release(event* e) {
    if (e->packet) enet_packet_destroy(static_cast<ENetPacket*>(e->packet));
    // Clearing the fields makes a second release of the same event do nothing.
    e->packet = nullptr;
    e->bytes = nullptr;
    e->size = 0;
}

namespace {
bool send_parts(peer* p, uint8_t channel, uint8_t type, const void* bytes, size_t size, bool nul,
                bool reliable) {
    // A null pointer is accepted with size 0, which sends the type byte alone.
    if (!p || (size && !bytes)) return false;
    ENetPacket* packet =
        enet_packet_create(nullptr, 1 + size + (nul ? 1 : 0), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet) return false;
    packet->data[0] = type;
    if (size) std::memcpy(packet->data + 1, bytes, size);
    // With type 7 and the text "hi", size is 2 and the packet is 4 bytes: 7, 'h', 'i', 0.
    if (nul) packet->data[1 + size] = 0;
    if (enet_peer_send(ep(p), channel, packet) != 0) {
        // A packet ENet refused is still ours.
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}
} // namespace

namespace {
void release_shared(ENetPacket* packet) {
    // ENet runs this while it destroys the packet, which is the moment the owner's bytes are no
    // longer read.
    if (packet->userData) static_cast<shared_bytes*>(packet->userData)->release();
    packet->userData = nullptr;
}
} // namespace

bool peer_send_shared(peer* p, uint8_t channel, const uint8_t* bytes, size_t size, shared_bytes* owner) {
    if (!owner) return false;
    if (!p || !bytes || size == 0) {
        // Until the packet carries the callback, nothing else would release the owner, so these
        // early exits do it themselves.
        owner->release();
        return false;
    }
    ENetPacket* packet =
        enet_packet_create(bytes, size, ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_NO_ALLOCATE);
    if (!packet) {
        owner->release();
        return false;
    }
    packet->userData = owner;
    packet->freeCallback = &release_shared;
    if (enet_peer_send(ep(p), channel, packet) != 0) {
        // Destroying the packet runs release_shared, so releasing the owner here as well would do
        // it twice.
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

bool peer_send(peer* p, uint8_t channel, uint8_t type, const void* bytes, size_t size, bool reliable) {
    return send_parts(p, channel, type, bytes, size, false, reliable);
}

bool peer_send_text(peer* p, uint8_t channel, uint8_t type, const char* text, bool reliable) {
    // A null text passes as size 0 and arrives as an empty string: the type byte and a NUL.
    return send_parts(p, channel, type, text, text ? std::strlen(text) : 0, true, reliable);
}

void peer_disconnect_now(peer* p, uint32_t data) {
    // ENet resets the peer at once and raises no disconnect event on this side.
    if (p) enet_peer_disconnect_now(ep(p), data);
}

traffic_totals host_take_traffic(host* h) {
    traffic_totals t;
    if (!h) return t;
    ENetHost* eh = reinterpret_cast<ENetHost*>(h);
    t.received_bytes = eh->totalReceivedData;
    t.sent_bytes = eh->totalSentData;
    t.received_packets = eh->totalReceivedPackets;
    t.sent_packets = eh->totalSentPackets;
    eh->totalReceivedData = eh->totalSentData = 0;
    eh->totalReceivedPackets = eh->totalSentPackets = 0;
    return t;
}

uint32_t peer_round_trip_ms(const peer* p) {
    return p ? reinterpret_cast<const ENetPeer*>(p)->roundTripTime : 0;
}

uint32_t peer_packet_loss(const peer* p) {
    return p ? reinterpret_cast<const ENetPeer*>(p)->packetLoss : 0;
}

uint32_t peer_ipv4(const peer* p) {
    return p ? reinterpret_cast<const ENetPeer*>(p)->address.host : 0;
}

uint16_t peer_port(const peer* p) {
    return p ? reinterpret_cast<const ENetPeer*>(p)->address.port : 0;
}

bool parse_ipv4(const char* text, uint32_t* ipv4) {
    if (!text || !*text) return false;
    in_addr a{};
    // inet_pton wants all four parts, so "10.1" is refused, and *ipv4 is written only on success.
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *ipv4 = a.s_addr;
    return true;
}

bool resolve_ipv4(const char* name, uint32_t* ipv4) {
    if (!name || !*name || !ipv4) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    bool ok = false;
    for (const addrinfo* i = found; i && !ok; i = i->ai_next)
        if (i->ai_family == AF_INET && i->ai_addr && i->ai_addrlen >= sizeof(sockaddr_in)) {
            *ipv4 = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
            ok = true;
        }
    freeaddrinfo(found);
    return ok;
}

bool ipv4_text(uint32_t ipv4, char* out, size_t out_size) {
    if (!out || out_size == 0) return false;
    in_addr a{};
    a.s_addr = ipv4;
    return inet_ntop(AF_INET, &a, out, socklen_t(out_size)) != nullptr;
}

const char* socket_error_text(int error) {
    return error ? std::strerror(error) : "not a socket error";
}

void host_destroy(host* h) {
    // Peers belong to their host, so their pointers die here too; the other sides are not told.
    if (h) enet_host_destroy(reinterpret_cast<ENetHost*>(h));
}

uint16_t host_port(const host* h) {
    if (!h) return 0;
    ENetAddress a{};
    const ENetHost* eh = reinterpret_cast<const ENetHost*>(h);
    // Asks the socket itself, which knows the port the system picked when the host was made with
    // port 0.
    if (enet_socket_get_address(eh->socket, &a) != 0) return 0;
    return a.port;
}

} // namespace plat::net
