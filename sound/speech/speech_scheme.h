// The records of a speech scheme as values: groups of phrases with the condition under which a
// group may speak, and the transitions between groups, with the editing the speech manager offers
// on them. Copies share their string handles and item references and copy their lists element by
// element.
//
// A group holds its activity names inline, so groups live behind pointers in the scheme's list.
#pragma once

#include <cstdint>

#include "core/containers/str_small.h"
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

struct speech_condition {
    using pinned_tag = void;
    speech_condition() = default;
    speech_condition(const speech_condition& o) { *this = o; }
    speech_condition& operator=(const speech_condition& o);

    // A dialog's condition: -1 any interest, 255 any state, friend type 0 any (4: friend type 1 or
    // 3), the mental-time bounds (seconds) checked when either is set. A character's: its interest
    // (0 none), how long it has been in its mental state (ms), its states and its activity.
    int32_t interest_type = -1;
    uint32_t interest_value = 0;
    uint32_t mental_time = 0;
    float min_mental_time = 0, max_mental_time = 0;
    uint8_t mental_state = 255;
    uint8_t prev_mental = 255;
    uint8_t friend_type = 0;
    str_shared target;
    str_shared current_activity;
    // The activities the dialog accepts; an empty list accepts none.
    u_small_vector<str_shared, 3> activity;
};

struct speech_phrase {
    void set_mp_class(uint8_t v) { mp_class = v; }
    uint8_t get_mp_class() const { return mp_class; }
    void set_order(uint32_t v) { order = v; }
    uint32_t get_order() const { return order; }
    void set_role(uint32_t v) { role = v; }
    uint32_t get_role() const { return role; }
    void set_exact_role(bool v) { exact_role = v ? 1 : 0; }
    bool get_exact_role() const { return exact_role != 0; }
    void set_must_complete_talk(bool v) { must_complete_talk = v ? 1 : 0; }
    // What find_phrase compares: the phrase's interned name.
    const str_shared& handle() const { return phrase; }

    str_shared phrase;
    uint8_t mp_class = 255;
    uint32_t order = 0;
    uint32_t role = 0;
    uint8_t exact_role = 0;
    uint8_t must_complete_talk = 0;
    str_shared item_name;
    float stop_deferred = 0;
    ref_ptr<ref_counted> item;
};

// A source of a phrase to copy (an editor's clipboard, another group).
class speech_phrase_source {
  public:
    virtual ~speech_phrase_source() = default;
    virtual const speech_phrase* phrase() const = 0;
};

struct speech_group {
    using pinned_tag = void;
    speech_group() = default;
    speech_group(const speech_group& o) { *this = o; }
    speech_group& operator=(const speech_group& o);

    // Raises the maximum delay to the minimum after a load.
    void order_delays() {
        if (max_delay < min_delay) max_delay = min_delay;
    }

    speech_phrase* add_phrase();
    // Null for an index past the end or a source without a phrase.
    speech_phrase* add_phrase_copy(uint32_t index);
    speech_phrase* add_phrase_copy(const speech_phrase_source& source);
    // The later phrases move down one place; nothing for an index past the end.
    void remove_phrase(uint32_t index);
    void clear_phrases() { phrases.free(); }
    // The first phrase with that handle, or 0xFFFFFFFF.
    uint32_t find_phrase(const str_shared& handle) const;
    uint32_t phrase_count() const { return phrases.size(); }
    // By "order", ascending; equal orders keep no particular order.
    void sort_phrases();

    str_shared group;
    str_shared name;
    uint32_t roles_count = 0;
    speech_condition condition;
    float min_delay = 0, max_delay = 0, weight = 0;
    uint8_t matchonce = 0, stop_on_noactor = 0, script_only = 0;
    uint8_t flag = 0;
    uint32_t value = 0;
    uint32_t extra = 0;
    u_vector<speech_phrase> phrases;
};

struct speech_transition {
    str_shared from, to;
    float min_delay = 0, max_delay = 0;
    uint32_t value = 0;
};

// The groups and transitions of a scheme; the groups are owned.
class speech_scheme {
  public:
    speech_scheme() = default;
    speech_scheme(const speech_scheme&) = delete;
    speech_scheme& operator=(const speech_scheme&) = delete;
    ~speech_scheme() { clear(); }

    // Null when the heap has no room or the index is past the end.
    speech_group* add_group();
    speech_group* duplicate_group(uint32_t index);
    speech_transition* add_transition();
    speech_transition* duplicate_transition(uint32_t index);
    uint32_t group_count() const { return groups_.size(); }
    speech_group* group(uint32_t index) const { return index < groups_.size() ? groups_[index] : nullptr; }
    const u_vector<speech_transition>& transitions() const { return transitions_; }
    // By "weight", ascending; equal weights keep no particular order.
    void sort_groups();
    void clear();

  private:
    speech_group* append(speech_group* g);
    u_vector<speech_group*> groups_;
    u_vector<speech_transition> transitions_;
};

// The names joined in order with the separator between them; empty for none.
bool join_names(const str_shared* names, uint32_t count, char separator, str_small& out);
