/*
 * Copies and edits the values of a speech scheme in memory. Phrases and transitions are stored by
 * value, so a pointer handed out for one holds only until its list grows, shrinks or is reordered.
 * Groups are allocated singly and the scheme's list holds their pointers, so a group keeps its
 * address while that list grows or is sorted. Additions report a failed allocation with null
 * instead of throwing.
 */
#include "sound/speech/speech_scheme.h"

#include <new>

#include "core/containers/sort.h"

// The copy constructor runs through here as well, on default members. Without the self test,
// clearing the activity list would empty the source too.
speech_condition& speech_condition::operator=(const speech_condition& o) {
    if (this == &o) return *this;
    interest_type = o.interest_type;
    interest_value = o.interest_value;
    mental_time = o.mental_time;
    min_mental_time = o.min_mental_time;
    max_mental_time = o.max_mental_time;
    mental_state = o.mental_state;
    prev_mental = o.prev_mental;
    friend_type = o.friend_type;
    target = o.target;
    current_activity = o.current_activity;
    activity.clear();
    // A failed append ends the copy, leaving the leading activities in their order.
    for (const str_shared& a : o.activity)
        if (!activity.push_back(a)) break;
    return *this;
}

speech_group& speech_group::operator=(const speech_group& o) {
    if (this == &o) return *this;
    group = o.group;
    name = o.name;
    roles_count = o.roles_count;
    condition = o.condition;
    min_delay = o.min_delay;
    max_delay = o.max_delay;
    weight = o.weight;
    matchonce = o.matchonce;
    stop_on_noactor = o.stop_on_noactor;
    script_only = o.script_only;
    flag = o.flag;
    value = o.value;
    extra = o.extra;
    phrases.clear();
    // When there is no room, the group keeps the copied fields but has no phrases, and the caller
    // gets no sign of it.
    if (!phrases.reserve(o.phrases.size())) return *this;
    for (const speech_phrase& p : o.phrases)
        phrases.push_back(p);
    return *this;
}

speech_phrase* speech_group::add_phrase() {
    return phrases.push_back(speech_phrase{}) ? &phrases.back() : nullptr;
}

speech_phrase* speech_group::add_phrase_copy(uint32_t index) {
    if (index >= phrases.size()) return nullptr;
    // The copy is taken first: the append may move the list.
    speech_phrase copy = phrases[index];
    return phrases.push_back(static_cast<speech_phrase&&>(copy)) ? &phrases.back() : nullptr;
}

speech_phrase* speech_group::add_phrase_copy(const speech_phrase_source& source) {
    const speech_phrase* p = source.phrase();
    if (!p) return nullptr;
    speech_phrase copy = *p;
    return phrases.push_back(static_cast<speech_phrase&&>(copy)) ? &phrases.back() : nullptr;
}

void speech_group::remove_phrase(uint32_t index) {
    if (index >= phrases.size()) return;
    // Removing index 1 of four copies 2 to 1 and 3 to 2; the pop then drops the doubled last
    // entry.
    for (uint32_t i = index; i + 1 < phrases.size(); ++i)
        phrases[i] = phrases[i + 1];
    phrases.pop_back();
}

uint32_t speech_group::find_phrase(const str_shared& handle) const {
    for (uint32_t i = 0; i < phrases.size(); ++i)
        if (phrases[i].handle() == handle) return i;
    return 0xFFFFFFFFu;
}

void speech_group::sort_phrases() {
    shell_sort(phrases.begin(), phrases.end(),
               [](const speech_phrase& a, const speech_phrase& b) { return a.order < b.order; });
}

// Takes ownership of the group even on failure: one that cannot be listed is deleted here, so
// callers have nothing to free. A null from the non-throwing new passes straight through.
speech_group* speech_scheme::append(speech_group* g) {
    if (!g) return nullptr;
    if (!groups_.push_back(g)) {
        delete g;
        return nullptr;
    }
    return g;
}

speech_group* speech_scheme::add_group() {
    return append(new (std::nothrow) speech_group);
}

speech_group* speech_scheme::duplicate_group(uint32_t index) {
    if (index >= groups_.size()) return nullptr;
    return append(new (std::nothrow) speech_group(*groups_[index]));
}

speech_transition* speech_scheme::add_transition() {
    return transitions_.push_back(speech_transition{}) ? &transitions_.back() : nullptr;
}

speech_transition* speech_scheme::duplicate_transition(uint32_t index) {
    if (index >= transitions_.size()) return nullptr;
    speech_transition copy = transitions_[index];
    return transitions_.push_back(static_cast<speech_transition&&>(copy)) ? &transitions_.back() : nullptr;
}

// Only the pointers are reordered, so indices taken earlier may name other groups afterwards.
void speech_scheme::sort_groups() {
    shell_sort(groups_.begin(), groups_.end(),
               [](const speech_group* a, const speech_group* b) { return a->weight < b->weight; });
}

// The list holds bare pointers, so the groups must be deleted before it is freed.
void speech_scheme::clear() {
    for (speech_group* g : groups_)
        delete g;
    groups_.free();
    transitions_.free();
}

bool join_names(const str_shared* names, uint32_t count, char separator, str_small& out) {
    return out.join(names, names + count, separator, [](const str_shared& s) {
        return std::string_view(s.c_str() ? s.c_str() : "", s.length());
    });
}
