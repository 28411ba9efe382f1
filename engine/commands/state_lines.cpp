// "xbox_state_data" and "xbox_net_data": the platform state's lists in the user configuration.
#include "engine/commands/state_lines.h"

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include <cstdio>

// Turns the lists of ids and counters into console command lines and back. When the configuration
// is saved, each command's save appends its own name and its lists in brackets; executing such a
// line later clears those lists and fills them from the text. Both list readers share one loop for
// brackets and commas and differ only in how they read an element, so the writers must keep to the
// form that loop accepts.
saved_state_lists* g_saved_state_lists = nullptr;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hexadecimal number of 1 to 8 digits.
bool read_hex(const char*& p, uint32_t* out) {
    uint32_t v = 0;
    int n = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) {
        // The ninth digit is refused before the shift, so no bits are lost from v. Leading zeros
        // count as digits too.
        if (++n > 8) return false;
        v = (v << 4) | uint32_t(d);
    }
    *out = v;
    return n > 0;
}

// The value is set through the returned entry, so a key already in the list is overwritten:
// "(5=3,5=4)" leaves 5=4.
void insert_pair(u_vector<counter_pair>& pairs, counter_pair p) {
    auto r = pairs.insert_sorted(p);
    if (r.entry) r.entry->value = p.value;
}

void skip_blanks(const char*& p) {
    while (*p == ' ')
        ++p;
}

} // namespace

void write_id_list(std::string& out, const u_vector<unlocked_id>& ids) {
    out += '(';
    char buf[16];
    for (uint32_t i = 0; i < ids.size(); ++i) {
        snprintf(buf, sizeof buf, i ? ",%x" : "%x", unsigned(ids[i].key));
        out += buf;
    }
    out += ')';
}

void write_pair_list(std::string& out, const u_vector<counter_pair>& pairs) {
    out += '(';
    char buf[32];
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        // A negative value is written as its unsigned 32-bit pattern, -1 as ffffffff, which still
        // fits the reader's eight digits and is cast back to int32_t there.
        snprintf(buf, sizeof buf, i ? ",%x=%x" : "%x=%x", unsigned(pairs[i].key), unsigned(pairs[i].value));
        out += buf;
    }
    out += ')';
}

namespace {

// "(" elements separated by "," ")"; read_element reads one and says whether it fitted.
template <class Read> const char* read_list(const char* p, bool* complete, Read read_element) {
    // Cleared first, so that each early return below reports an unfinished list.
    if (complete) *complete = false;
    skip_blanks(p);
    if (*p != '(') return p;
    ++p;
    // An empty list needs its own case, because an element must have at least one digit.
    if (*p == ')') {
        if (complete) *complete = true;
        return p + 1;
    }
    for (;;) {
        if (!read_element(p)) return p;
        if (*p == ',') {
            // An element must follow a comma: "(1,)" keeps 1 but stops at the bracket, incomplete.
            ++p;
            continue;
        }
        if (*p != ')') return p;
        if (complete) *complete = true;
        return p + 1;
    }
}

} // namespace

const char* read_id_list(const char* p, u_vector<unlocked_id>& ids, bool* complete) {
    return read_list(p, complete, [&ids](const char*& q) {
        uint32_t v;
        // Without the range test the cast would cut 10001 down to id 1.
        if (!read_hex(q, &v) || v > 0xFFFFu) return false;
        ids.insert_sorted(unlocked_id{uint16_t(v)});
        return true;
    });
}

const char* read_pair_list(const char* p, u_vector<counter_pair>& pairs, bool* complete) {
    return read_list(p, complete, [&pairs](const char*& q) {
        uint32_t key, value;
        if (!read_hex(q, &key) || *q != '=') return false;
        ++q;
        // A pair goes in only once both halves are read: "(5=3,7)" keeps just 5=3.
        if (!read_hex(q, &value)) return false;
        insert_pair(pairs, counter_pair{key, int32_t(value)});
        return true;
    });
}

namespace {

class cmd_state_data : public cmd_base {
  public:
    cmd_state_data()
        : cmd_base("xbox_state_data", cmd_enabled | cmd_lower_case | cmd_empty_args | cmd_save) {}
    void execute(const char* args) override {
        saved_state_lists* s = g_saved_state_lists;
        if (!s) return;
        s->unlocked.clear();
        s->stats.clear();
        bool complete = false;
        const char* p = read_id_list(args ? args : "", s->unlocked, &complete);
        // The counters start where the id list ended. If that list broke off, p stands inside it,
        // so the counters stay empty.
        if (complete) read_pair_list(p, s->stats);
    }
    void save(std::string& out) const override {
        const saved_state_lists* s = g_saved_state_lists;
        if (!s) return;
        out += name;
        out += ' ';
        write_id_list(out, s->unlocked);
        write_pair_list(out, s->stats);
        out += "\r\n";
    }
};

class cmd_net_data : public cmd_base {
  public:
    cmd_net_data() : cmd_base("xbox_net_data", cmd_enabled | cmd_lower_case | cmd_empty_args | cmd_save) {}
    void execute(const char* args) override {
        saved_state_lists* s = g_saved_state_lists;
        if (!s) return;
        s->net_counters.clear();
        // No second list follows, so completeness is not asked for; pairs read before a break are
        // kept.
        read_pair_list(args ? args : "", s->net_counters);
    }
    void save(std::string& out) const override {
        const saved_state_lists* s = g_saved_state_lists;
        if (!s) return;
        out += name;
        out += ' ';
        write_pair_list(out, s->net_counters);
        out += "\r\n";
    }
};

cmd_state_data state_data_cmd;
cmd_net_data net_data_cmd;

} // namespace
