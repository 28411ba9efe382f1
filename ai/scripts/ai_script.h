// ai_script: one AI script record as a brain task runs it: its id, its name, its parts in execution
// order (each a part id with four script values and two flags) and the two precondition masks that
// end it early. The NPC keeps a few records of its own (id 255) that its script actions refill and
// that travel with its saved state; the built-in scripts are records of the same form.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

class archive_stream;

// 160 precondition bits: bit n of word w is precondition 32 w + n.
struct precond_mask {
    static constexpr uint32_t words = 5;
    uint32_t w[words] = {0, 0, 0, 0, 0};
    void set(uint32_t id) {
        if (id < words * 32) w[id >> 5] |= 1u << (id & 31);
    }
    bool test(uint32_t id) const { return id < words * 32 && (w[id >> 5] >> (id & 31)) & 1u; }
    void clear() {
        for (uint32_t& v : w)
            v = 0;
    }
};

struct ai_part {
    static constexpr uint32_t id_count = 190; // part ids 0 .. 189
    uint8_t part = 0;
    vs_value data[4];
    bool on_enter = false;
    bool on_exit = false;
};

class ai_script {
  public:
    static constexpr uint8_t own_id = 255;
    ai_script() = default;
    ai_script(const ai_script&) = delete;
    ai_script& operator=(const ai_script&) = delete;

    // Empties the parts and masks, giving the record the id and name it is rebuilt under.
    void reset(uint8_t script_id, const char* script_name = nullptr);
    // Appends a part with empty values; null when the list cannot grow.
    ai_part* add_part(uint8_t part_id);
    // Appends with data_0 a number (kind 3), or data_0 and data_1 numbers, or data_0 a string
    // (kind 6); the _enter and _exit forms also set that flag.
    ai_part* add_part_int(uint8_t part_id, uint32_t v);
    ai_part* add_part_int2(uint8_t part_id, uint32_t v0, uint32_t v1);
    ai_part* add_part_str(uint8_t part_id, const str_shared& v);
    void add_part_int_exit(uint8_t part_id, uint32_t v);
    ai_part* add_part_int_enter(uint8_t part_id, uint32_t v);
    ai_part* add_part_exit(uint8_t part_id);
    // Appends with the four values copied.
    ai_part* add_part_values(uint8_t part_id, const vs_value (&v)[4]);
    // Appends a copy of a whole part (which may be one of this script's own).
    ai_part* parts_push_back(const ai_part& p);

    // The record's archive form: "_id", "_name", "_parts" and per part "_part", its four values,
    // "_on_enter", "_on_exit"; then "_interrupts" and "_neg_interrupts" (five words each). A part
    // count beyond the bytes left or past 65535, or a part id of 190 and above, fails the archive
    // and leaves the record empty. Mask arrays keep their first five words.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    uint8_t id = own_id;
    str_shared name;
    u_vector<ai_part> parts;
    precond_mask interrupts;
    precond_mask neg_interrupts;
};
