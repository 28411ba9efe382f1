// condition_set: the five words of precondition bits a brain thinks with; bit n is precondition n
// of the scripts' precondition table. The sensor job fills one set on its own thread, the game
// thread merges it into the brain's current set, and the tasks carry the lasting bits over when
// they rebuild the current set.
#pragma once

#include <cstdint>

namespace condition_set {

constexpr uint32_t words = 5;

inline bool test(const uint32_t* s, uint32_t id) {
    return id < words * 32 && (s[id >> 5] >> (id & 31)) & 1u;
}
inline void raise(uint32_t* s, uint32_t id) {
    if (id < words * 32) s[id >> 5] |= 1u << (id & 31);
}
inline void clear(uint32_t* s, uint32_t id) {
    if (id < words * 32) s[id >> 5] &= ~(1u << (id & 31));
}
inline void assign(uint32_t* s, uint32_t id, bool on) {
    on ? raise(s, id) : clear(s, id);
}
// Clears every id of a zero-terminated list.
inline void clear_list(uint32_t* s, const uint8_t* list) {
    for (; *list; ++list)
        clear(s, *list);
}
inline void merge(uint32_t* to, const uint32_t* from) {
    for (uint32_t i = 0; i < words; ++i)
        to[i] |= from[i];
}

// What every sensor pass works out afresh (zero-terminated).
extern const uint8_t sensor_list[];
// What lasts from one current set to the next while the tasks rebuild it (zero-terminated).
extern const uint8_t persistent_list[];
// The lasting bits of from go into to; the one-update events never carry.
void carry(const uint32_t* from, uint32_t* to);

} // namespace condition_set
