// console: the process-wide command interpreter.
//
// Commands live in a table sorted by name and are found by exact, case-sensitive name. `execute`
// runs a line at once on the calling thread, one line at a time (re-entrant for lines that commands
// run themselves); `queue` keeps a line for the main thread's next `run_queue`. Lines are normalised
// first: tabs and line feeds become spaces, runs of spaces collapse, the text ends at the first ";",
// and at most 4094 characters are interpreted. May be called from any thread.
#pragma once

#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include <cstdint>
#include <string>
#include <vector>

class cmd_base;

class console {
  public:
    static console* instance();
    static void destroy();

    virtual ~console() = default;
    virtual void add(cmd_base* c);
    virtual void remove(cmd_base* c);
    virtual cmd_base* find(const char* name) const;
    virtual void execute(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void queue(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void run_queue();
    virtual void each(void (*fn)(void* arg, cmd_base* c), void* arg) const;
    // The command's status in a static buffer overwritten by the next call; null when unknown.
    virtual const char* status_of(const char* name);
    virtual void release_render_resources() {}

    // Runs one already formatted line (queued lines are not formatted twice).
    void execute_line(const char* line);
    // Every saved command as "name status\r\n" lines in name order.
    std::string save_text() const;
    uint32_t queued() const;

    char config_name[64] = "user.cfg";
    uint8_t visible = 0;

  private:
    console();
    struct entry {
        const char* name;
        cmd_base* cmd;
    };
    mutable named_lock table_lock_{"console::table"};
    named_lock exec_lock_{"console::exec"};
    std::vector<entry> table_;
    mutable spin_lock queue_lock_;
    std::vector<std::string> queue_;
};

// Normalises a console line into out (4096 bytes); returns its length.
size_t console_normalise(const char* in, char* out);
