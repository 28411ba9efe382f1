// platform/online: the ENet transport's start and the host calls the engine makes. The engine hands
// ENet its own heap; running out of memory inside ENet calls the given hook (which logs) instead of
// aborting the process, and the ENet call then fails as it would on any error.
//
// Two things ENet does not do itself: a failed host creation keeps the socket's error for the
// caller, and a packet is made of a one-byte message type in front of the bytes (text packets add
// the terminating NUL). A connected peer's packet throttle never slows down: the caller budgets its
// unreliable sends. Addresses are IPv4 in network byte order, ports in host order. None of these
// calls lock: the caller serialises every call on one host.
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

struct peer;

// A host bound to bind_ip (dotted IPv4 text; null: every address) and port (0: any free port), with
// the channel limit and maximum transfer unit given (0: ENet's defaults). Null on failure, with the
// socket error as above.
host* host_create_at(const char* bind_ip, uint16_t port, size_t peer_count, size_t channel_limit,
                     uint32_t mtu, int* socket_error);
// False when the coder could not be made (no memory); the host then sends uncompressed.
bool host_compress_range_coder(host* h);
// Starts a connection; the connect request carries data. Null when the host has no free peer.
peer* host_connect(host* h, uint32_t ipv4, uint16_t port, size_t channel_count, uint32_t data);
void host_flush(host* h);

enum class event_type : uint8_t { none = 0, connect = 1, disconnect = 2, receive = 3 };
struct event {
    event_type type = event_type::none;
    peer* from = nullptr;
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    uint16_t round_trip_ms = 0;
    // The connect request's word (connect) or the disconnect's.
    uint32_t data = 0;
    uint8_t channel = 0;
    // A received packet's bytes, owned by the event until event_release.
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    void* packet = nullptr;
};
// One event, waiting at most timeout_ms: 1 with *out filled, 0 for none, -1 on a socket failure.
int host_service(host* h, uint32_t timeout_ms, event* out);
// Gives a received packet back to ENet; harmless on other events.
void event_release(event* e);

// Sends type followed by size bytes (reliable or unsequenced-unreliable).
bool peer_send(peer* p, uint8_t channel, uint8_t type, const void* bytes, size_t size, bool reliable);
// Bytes handed to the transport without a copy: released once, when ENet frees the packet (or at
// once when the send fails).
class shared_bytes {
  public:
    virtual void release() = 0;

  protected:
    ~shared_bytes() = default;
};
// Sends size bytes as they stand, the type byte already first, reliable and without a copy; the
// owner's bytes stay alive until its release.
bool peer_send_shared(peer* p, uint8_t channel, const uint8_t* bytes, size_t size, shared_bytes* owner);
// Sends type followed by the text and its terminating NUL.
bool peer_send_text(peer* p, uint8_t channel, uint8_t type, const char* text, bool reliable);
void peer_disconnect_now(peer* p, uint32_t data);
// The host's totals since the last take (bytes and packets each way), reset to 0 by the take.
struct traffic_totals {
    uint32_t received_bytes = 0, sent_bytes = 0, received_packets = 0, sent_packets = 0;
};
traffic_totals host_take_traffic(host* h);
// The peer's round trip in milliseconds and its packet loss (ENet's scale: 65536 is all lost).
uint32_t peer_round_trip_ms(const peer* p);
uint32_t peer_packet_loss(const peer* p);
uint32_t peer_ipv4(const peer* p);
uint16_t peer_port(const peer* p);

// Dotted text only (no resolver); false for anything else.
bool parse_ipv4(const char* text, uint32_t* ipv4);
// A host name's first IPv4 address through the system's resolver, which may wait on the network for
// as long as it likes; false when the name has none.
bool resolve_ipv4(const char* name, uint32_t* ipv4);
// Dotted form into out (at least 16 bytes); false when it does not fit.
bool ipv4_text(uint32_t ipv4, char* out, size_t out_size);
// The system's text of a socket error.
const char* socket_error_text(int error);

} // namespace plat::net
