// transition_conditions: when a transition may be taken. A request name, events of the state
// being left, how far that state has played and tests of graph parameters. The walk asks twice a
// step: planning (the earliest moment within the step the conditions hold, in the first pass) and
// checking (whether they hold now, in the second). Evaluation keeps no state.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

class anim_node;
class archive_stream;
class skeleton;
struct anim_context;

struct param_condition {
    enum : uint8_t { op_unset = 0, op_set = 1, op_in_range = 2, op_none = 0xFF };
    vs_value value0, value1;
    uint16_t param = 0xFFFF;
    uint8_t op = op_none;
    // The stored name, written back when the graph was read without a skeleton (the tools).
    str_shared param_name;
};

class transition_conditions {
  public:
    enum : uint8_t { mode_next_event = 0x01, mode_no_event_ahead = 0x02 };
    static constexpr uint32_t wait_for_events = 10000;

    str_shared request_cond;
    u_vector<str_shared> events_cond;
    u_vector<param_condition> params;
    float progress_cond = -1.0f;
    float current_time_cond = -1.0f;
    uint32_t max_wait_time = wait_for_events;
    uint8_t flags = 0;

    // The stored record; references resolve against the context's skeleton, which is kept for
    // saving them back by name. False when the reader failed or a record names an op outside
    // 0, 1, 2 and 0xFF (the reason in the context's report).
    bool load(archive_stream& ar, const anim_context& ctx);
    void save(archive_stream& ar) const;
    // The keys once: the reader with the context it reports to, the writer with none.
    bool io_keys(archive_stream& ar, const anim_context* ctx);

    // planning: deadline is the step's end (else the current time); out_time gets the moment.
    bool check(bool planning, uint32_t now, uint32_t deadline, uint32_t& out_time, const uint32_t* ended,
               anim_node* from, void* from_instance, anim_node* to, const u_vector<str_shared>& synch_events,
               const anim_context& ctx) const;

    // The parameter tests alone (part of check).
    bool params_hold(const anim_context& ctx) const;

  private:
    // 1 holds, 0 fails, -1 undecided.
    int events_state(uint32_t now, uint32_t& out_time, anim_node* from, void* from_instance, anim_node* to,
                     const u_vector<str_shared>& synch_events, const anim_context& ctx) const;

    const skeleton* skeleton_ = nullptr;
};

// One parameter test against a value and the parameter's loop period.
bool param_condition_holds(const param_condition& c, const vs_value& v, float loop);
