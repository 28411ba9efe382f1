// The platform state's lists as the user configuration carries them: the unlocked achievement ids
// and the counters on the "xbox_state_data" line, the network counters on "xbox_net_data".
//
// Forms: an id list "(1,a,1f)", a pair list "(5=3,7=ffffffff)", numbers in hexadecimal. Reading
// stops quietly at the first character that does not fit the form (and at a number of more than
// eight digits or an id above 0xffff); what was read before stays.
#pragma once

#include "core/containers/u_vector.h"
#include <cstdint>
#include <string>

struct unlocked_id {
    uint16_t key;
};
struct counter_pair {
    uint32_t key;
    int32_t value;
};

// The platform state's own lists (xbox_state is one), published while it exists; without them the
// two commands save nothing and read into nothing.
struct saved_state_lists {
    u_vector<unlocked_id> unlocked;      // ascending, no duplicates
    u_vector<counter_pair> stats;        // ascending by key
    u_vector<counter_pair> net_counters; // ascending by key
};
extern saved_state_lists* g_saved_state_lists;

void write_id_list(std::string& out, const u_vector<unlocked_id>& ids);
void write_pair_list(std::string& out, const u_vector<counter_pair>& pairs);
// Each returns where reading stopped and whether the whole list fitted.
const char* read_id_list(const char* p, u_vector<unlocked_id>& ids, bool* complete = nullptr);
// A repeated key keeps the last value.
const char* read_pair_list(const char* p, u_vector<counter_pair>& pairs, bool* complete = nullptr);
