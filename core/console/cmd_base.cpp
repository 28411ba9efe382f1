#include "core/console/cmd_base.h"

#include "core/console/console.h"
#include "core/log/log.h"
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

cmd_base::cmd_base(const char* n, uint8_t f) : name(n), flags(f) { console::instance()->add(this); }

cmd_base::~cmd_base() { console::instance()->remove(this); }

void cmd_base::status(char* buf) const { buf[0] = 0; }

void cmd_base::info(char* buf) const { snprintf(buf, 260, "no arguments"); }

void cmd_base::save(std::string& out) const {
    if (!(flags & cmd_save)) return;
    char buf[260];
    status(buf);
    if (!buf[0]) return;
    out += name;
    out += ' ';
    out += buf;
    out += "\r\n";
}

void cmd_base::syntax_error() const {
    char buf[260];
    info(buf);
    log_printf("~ invalid syntax in call to '%s'", name);
    log_printf("~ valid arguments: %s", buf);
}

void cmd_integer::execute(const char* args) {
    const int32_t v = atoi(args);
    if (v < min || v > max) {
        syntax_error();
        return;
    }
    *value = v;
}

void cmd_integer::status(char* buf) const { snprintf(buf, 260, "%d", get()); }

void cmd_integer::info(char* buf) const { snprintf(buf, 260, "integer value in range [%d,%d]", min, max); }

namespace {

// "%3.8f" without trailing zeros; the point stays ("90.").
void format_trimmed(char* buf, size_t size, const char* fmt, float v) {
    snprintf(buf, size, fmt, double(v));
    if (!strchr(buf, '.')) return;
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == '0') buf[--n] = 0;
}

}  // namespace

void cmd_float::execute(const char* args) {
    const float v = float(atof(args));
    if (v < min - 0.001f || v > max + 0.001f) {
        syntax_error();
        return;
    }
    *value = v;
}

void cmd_float::status(char* buf) const { format_trimmed(buf, 260, "%3.8f", *value); }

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
    snprintf(buf, 260, "float value in range [%s,%s]", lo, hi);
}

void cmd_on_off::execute(const char* args) {
    if (!strcmp(args, "on") || !strcmp(args, "1"))
        on();
    else if (!strcmp(args, "off") || !strcmp(args, "0"))
        off();
    else
        syntax_error();
}

void cmd_on_off::status(char* buf) const { snprintf(buf, 260, "%s", get() ? "on" : "off"); }

void cmd_on_off::info(char* buf) const { snprintf(buf, 260, "'on/off' or '1/0'"); }
