/*
 * Implements console commands as a base with plain defaults and subclasses that parse, print and
 * describe one kind of value. Construction adds the object to the console and destruction removes
 * it. A value's execute checks numeric and on/off text, then either stores the value or calls
 * syntax_error, which logs the subclass's own info text. Saving writes whatever status reports,
 * and the string value is read and replaced under a lock.
 */
#include "core/console/cmd_base.h"

#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs before the derived part exists, so a virtual call made during add would reach the base
// versions.
cmd_base::cmd_base(const char* n, uint8_t f) : name(n), flags(f) {
    console::instance()->add(this);
}

// The console may already have been destroyed at exit: instance() brings it back so the removal
// always has a table to work on.
cmd_base::~cmd_base() {
    console::instance()->remove(this);
}

void cmd_base::status(char* buf) const {
    buf[0] = 0;
}

void cmd_base::info(char* buf) const {
    snprintf(buf, cmd_text_size, "no arguments");
}

// The count returned is the size of tips, including what the caller had already put there.
uint32_t cmd_base::fill_tips(u_vector<str_pair>& tips) const {
    return tips.size();
}

void cmd_base::save(std::string& out) const {
    if (!(flags & cmd_save)) return;
    char buf[cmd_text_size];
    status(buf);
    // An empty status, which is the base's default, means there is nothing to save.
    if (!buf[0]) return;
    char line[2 * cmd_text_size];
    snprintf(line, sizeof line, "%s %s\r\n", name, buf);
    out += line;
}

bool cmd_base::int_value(int32_t*) const {
    return false;
}

cmd_float* cmd_base::as_float() {
    return nullptr;
}

void cmd_base::syntax_error() const {
    char buf[cmd_text_size];
    info(buf);
    log_printf("~ invalid syntax in call to '%s'", name);
    log_printf("~ valid arguments: %s", buf);
}

// False tells the callers' loops to stop: a string came out null or the vector could not take the
// pair.
bool cmd_base::add_tip(u_vector<str_pair>& tips, const char* value, const char* caption) {
    str_pair p;
    p.first = str_shared(value);
    p.second = str_shared(caption);
    if (p.first.is_null() || p.second.is_null()) return false;
    return tips.push_back(static_cast<str_pair&&>(p)) != nullptr;
}

void cmd_format_trimmed(char* buf, size_t size, const char* format, float v) {
    snprintf(buf, size, format, double(v));
    if (!strchr(buf, '.')) return; // "nan", "inf": nothing to trim
    size_t n = strlen(buf);
    // The point itself stays: 1.50000000 becomes "1.5" and 2.00000000 becomes "2.".
    while (n > 0 && buf[n - 1] == '0')
        buf[--n] = 0;
}

// ---- cmd_integer ------------------------------------------------------------------------------

void cmd_integer::execute(const char* args) {
    // atoi's reading, without its undefined result for numbers that do not fit.
    errno = 0;
    // Reading 64 bits lets a number such as 3000000000 reach the range test instead of wrapping.
    // Parsing stops at the first non-digit, so "12abc" is 12, and text without a number reads as
    // 0.
    const long long v = strtoll(args, nullptr, 10);
    if (errno == ERANGE || v < min || v > max) {
        syntax_error();
        return;
    }
    *value = int32_t(v);
}

void cmd_integer::status(char* buf) const {
    snprintf(buf, cmd_text_size, "%d", get());
}

void cmd_integer::info(char* buf) const {
    snprintf(buf, cmd_text_size, "integer value in range [%d,%d]", get_min(), get_max());
}

uint32_t cmd_integer::fill_tips(u_vector<str_pair>& tips) const {
    // The 64-bit counter can step past a maximum of INT32_MAX without overflow. Captions count
    // from the minimum: [5,7] lists 5, 6, 7 captioned 0, 1, 2.
    const int64_t lo = get_min(), hi = get_max();
    char value_text[16], caption[16];
    for (int64_t v = lo; v <= hi; ++v) {
        snprintf(value_text, sizeof value_text, "%d", int32_t(v));
        snprintf(caption, sizeof caption, "%d", int32_t(v - lo));
        if (!add_tip(tips, value_text, caption)) break; // a range wider than a vector holds
    }
    return tips.size();
}

const cmd_label cmd_labels_off_on[] = {{"Off", 0}, {"On", 1}, {nullptr, 0}};

uint32_t cmd_integer_labels::fill_tips(u_vector<str_pair>& tips) const {
    char value_text[16];
    // A null table, a null label or an empty label ends the list.
    for (const cmd_label* l = labels; l && l->label && *l->label; ++l) {
        snprintf(value_text, sizeof value_text, "%d", l->value);
        if (!add_tip(tips, value_text, l->label)) break;
    }
    return tips.size();
}

bool cmd_integer::int_value(int32_t* out) const {
    *out = get();
    return true;
}

// ---- cmd_float --------------------------------------------------------------------------------

void cmd_float::execute(const char* args) {
    // The value is not clamped after the 0.001 margin is applied: with a maximum of 1, 1.0005 is
    // accepted and stored as it is.
    const float v = float(atof(args));
    // Written as "inside" so that NaN is refused as well.
    if (!(v >= min - 0.001f && v <= max + 0.001f)) {
        syntax_error();
        return;
    }
    *value = v;
}

void cmd_float::status(char* buf) const {
    cmd_format_trimmed(buf, cmd_text_size, "%3.8f", *value);
}

void cmd_float::info(char* buf) const {
    char lo[64], hi[64];
    if (min == -FLT_MAX)
        snprintf(lo, sizeof lo, "flt_min");
    else
        snprintf(lo, sizeof lo, "%3.3f", double(min));
    if (max == FLT_MAX)
        snprintf(hi, sizeof hi, "flt_max");
    else
        snprintf(hi, sizeof hi, "%3.3f", double(max));
    snprintf(buf, cmd_text_size, "float value in range [%s,%s]", lo, hi);
}

uint32_t cmd_float::fill_tips(u_vector<str_pair>& tips) const {
    // One twentieth of the range, so [0,1] advances by 0.05. When max - min overflows to infinity,
    // only the minimum is listed.
    const float step = (max - min) * 0.05f;
    char value_text[64], caption[16];
    int32_t index = 0;
    for (float v = min; v <= max; ++index) {
        cmd_format_trimmed(value_text, sizeof value_text, "%3.5f", v);
        snprintf(caption, sizeof caption, "%d", index);
        if (!add_tip(tips, value_text, caption)) break;
        const float next = v + step;
        // A zero-width range, or a step too small to move a value this large, lists it once.
        if (!(next > v)) break;
        v = next;
    }
    return tips.size();
}

// ---- cmd_on_off -------------------------------------------------------------------------------

void cmd_on_off::execute(const char* args) {
    if (!strcmp(args, "on") || !strcmp(args, "1"))
        on();
    else if (!strcmp(args, "off") || !strcmp(args, "0"))
        off();
    else
        syntax_error();
}

void cmd_on_off::status(char* buf) const {
    snprintf(buf, cmd_text_size, "%s", get() ? "on" : "off");
}

void cmd_on_off::info(char* buf) const {
    snprintf(buf, cmd_text_size, "'on/off' or '1/0'");
}

uint32_t cmd_on_off::fill_tips(u_vector<str_pair>& tips) const {
    if (add_tip(tips, "off", "$off")) add_tip(tips, "on", "$on");
    return tips.size();
}

bool cmd_on_off::int_value(int32_t* out) const {
    *out = get() ? 1 : 0;
    return true;
}

// ---- cmd_string -------------------------------------------------------------------------------

cmd_string::cmd_string(const char* n, const char* initial, uint8_t f)
    : cmd_base(n, f), value_(initial ? initial : "") {}

void cmd_string::execute(const char* args) {
    set(args);
}

void cmd_string::status(char* buf) const {
    // The local copy keeps the text alive while it is printed, even if another thread calls set
    // meanwhile.
    const str_shared v = get();
    snprintf(buf, cmd_text_size, "%s", v.c_str() ? v.c_str() : "");
}

void cmd_string::info(char* buf) const {
    snprintf(buf, cmd_text_size, "string value");
}

str_shared cmd_string::get() const {
    lock_guard<spin_lock> g(lock_);
    return value_;
}

void cmd_string::set(const char* text) {
    // The new text is built before the lock is taken and old is destroyed after it is released, so
    // the spin lock covers just the two moves.
    str_shared n(text ? text : "");
    str_shared old;
    {
        lock_guard<spin_lock> g(lock_);
        old = static_cast<str_shared&&>(value_);
        value_ = static_cast<str_shared&&>(n);
    }
}
