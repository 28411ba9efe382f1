/*
 * Keeps a name-sorted table of commands, runs text lines against it and drives the on-screen input
 * line with its log view. Keys arrive through the on_key handlers and edit input_ in handle_key;
 * Enter puts the line on a queue, and run_queue later passes it to execute_line, which splits off
 * the name, looks it up and calls the command. execute takes the direct way without the queue.
 * Separate locks guard the table, execution, the queue, the edit state and the history; where two
 * nest here, state_lock_ is taken before table_lock_ or g_history_lock, and new code must keep
 * that order.
 */
#include "core/console/console.h"

#include "core/console/cmd_base.h"
#include "core/console/font.h"
#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Null before the first request and after destroy(). A console is stored here after its init() has
// run, so other threads do not see a half-built one.
std::atomic<console*> g_console{nullptr};

// Every non-empty line entered with Enter, oldest first; never trimmed. Module-wide, so it outlives
// a console that is destroyed and created again.
spin_lock g_history_lock;
u_vector<str_shared> g_history;
// 0 while a new line is edited; n shows the n-th newest entry. Written by the key handler only.
std::atomic<uint32_t> g_history_pos{0};

// Characters of the keyboard scan codes below 84, US layout: unshifted and shifted. The grave key
// (41) is the console key and types nothing.
constexpr uint32_t layout_keys = 84;
// clang-format off
constexpr char layout[2][layout_keys + 1] = {
    "\0\0" "1234567890-=" "\0\0" "qwertyuiop[]" "\0\0" "asdfghjkl;'" "\0\0" "\\" "zxcvbnm,./" "\0" "*" "\0" " "
    "\0\0\0\0\0\0\0\0\0\0\0\0\0" "789-456+1230.",
    "\0\0" "!@#$%^&*()_+" "\0\0" "QWERTYUIOP{}" "\0\0" "ASDFGHJKL:\"" "\0\0" "|"  "ZXCVBNM<>?" "\0" "*" "\0" " "
    "\0\0\0\0\0\0\0\0\0\0\0\0\0" "789-456+1230.",
};
// clang-format on
static_assert(sizeof layout[0] == layout_keys + 1, "one character per scan code below 84");

// Key codes: keyboard scan codes and the input object's pad codes.
enum : uint32_t {
    key_escape = 1,
    key_backspace = 14,
    key_tab = 15,
    key_enter = 28,
    key_grave = 41,
    key_numpad_enter = 156,
    key_divide = 181,
    key_up = 200,
    key_page_up = 201,
    key_down = 208,
    key_page_down = 209,
    key_insert = 210,
    pad_page_up = 257,
    pad_page_down = 258,
    pad_up = 259,
    pad_down = 260,
    pad_enter = 267,
    pad_tab = 268,
};

constexpr uint32_t modifier_shift = 1;
constexpr uint32_t mouse_wheel_notch = 120;

// Cuts at limit characters and always terminates, so dest needs limit + 1 bytes. A null src gives
// an empty text.
void copy_text(char* dest, const char* src, size_t limit) {
    size_t n = src ? strnlen(src, limit) : 0;
    memcpy(dest, src, n);
    dest[n] = 0;
}

} // namespace

// ---- lifetime ---------------------------------------------------------------------------------

console* console::instance() {
    // Commands register from static initialisers in any order: the console comes into being on the
    // first request, and again after a shutdown deleted it while static commands still go away.
    console* c = g_console.load(std::memory_order_acquire);
    if (c) return c;
    console* made = new console;
    made->init();
    // On failure the exchange loads the winner's pointer into c, which is what the last line
    // returns.
    if (g_console.compare_exchange_strong(c, made, std::memory_order_acq_rel)) return made;
    delete made; // another thread was first
    return c;
}

// The pointer is swapped out before the delete, so two callers cannot delete the same console. A
// later instance() builds a new one, with an empty table.
void console::destroy() {
    console* c = g_console.exchange(nullptr, std::memory_order_acq_rel);
    delete c;
}

console::console() : creator_thread_(plat::thread_current_id()) {
    // Running short here is not fatal: add() still tries to insert and reports each command it
    // cannot register.
    if (!table_.reserve(initial_table)) log_printf("! console: no memory for the command table");
}

// Frees the table's entries, not the commands they point to; those belong to their modules.
console::~console() {
    release_render_resources();
    table_.free();
    queue_.free();
}

void console::init() {
    {
        lock_guard<spin_lock> g(state_lock_);
        input_[0] = 0;
        scroll_ = 0;
        completing_ = 0;
        completion_pos_ = 0;
        completion_pattern_[0] = 0;
        // With 0 here the first tick sees a huge time step, which its cap cuts down.
        last_tick_ms_ = 0;
        repeat_acc_ = 0.0f;
        repeat_rate_ = 1.0f;
        repeat_due_ = 0;
        g_history_pos = 0;
    }
    visible = 0;
    if (font_) {
        font_->release();
        font_ = nullptr;
    }
}

void console::release_render_resources() {
    if (material_) {
        material_->release();
        material_ = nullptr;
    }
    if (font_) {
        font_->release();
        font_ = nullptr;
    }
}

// Key repeat and the blinking cursor both take their time from here; the platform clock stands in
// while there are no services.
uint32_t console::now_ms() const {
    return services_ ? services_->now_ms() : plat::milliseconds();
}

// ---- command table ----------------------------------------------------------------------------

uint32_t console::lower_bound(const char* name) const {
    // Binary search for the first entry whose name is not below the given one; the result equals
    // the table size when every name is smaller. With a, c, e and the name d: half = 1 finds c
    // below d, so lo = 2 and count = 1; then e is not below d, count becomes 0 and 2 is returned.
    // The caller must hold table_lock_, and the order is that of strcmp, so case counts.
    uint32_t lo = 0, count = table_.size();
    while (count > 0) {
        const uint32_t half = count / 2;
        if (strcmp(table_[lo + half].name, name) < 0) {
            lo += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return lo;
}

void console::add(cmd_base* c) {
    if (!c || !c->name) return;
    lock_guard<named_lock> g(table_lock_);
    const uint32_t i = lower_bound(c->name);
    if (i < table_.size() && strcmp(table_[i].name, c->name) == 0) {
        // A second command of the same name takes over the entry, which keeps names unique for the
        // binary search.
        table_[i] = entry{c->name, c};
        return;
    }
    if (!table_.insert(i, entry{c->name, c})) log_printf("! console: cannot register '%s'", c->name);
}

void console::remove(cmd_base* c) {
    if (!c || !c->name) return;
    lock_guard<named_lock> g(table_lock_);
    const uint32_t i = lower_bound(c->name);
    // Compares the command and not just the name: when a command whose entry was taken over is
    // destroyed, its successor must stay registered.
    if (i < table_.size() && table_[i].cmd == c) table_.erase(i);
}

// The lock covers the lookup alone. The pointer handed out is good for as long as the owning
// module keeps the command alive.
cmd_base* console::find(const char* name) const {
    if (!name) return nullptr;
    lock_guard<named_lock> g(table_lock_);
    const uint32_t i = lower_bound(name);
    if (i < table_.size() && strcmp(table_[i].name, name) == 0) return table_[i].cmd;
    return nullptr;
}

cmd_float* console::find_float(const char* name) const {
    cmd_base* c = find(name);
    return c ? c->as_float() : nullptr;
}

cmd_base* console::find_int(const char* name) const {
    cmd_base* c = find(name);
    int32_t v;
    // int_value serves as the type test here; the value it reads is dropped.
    return (c && c->int_value(&v)) ? c : nullptr;
}

// An unknown name, or a command that is not an integer or on/off variable, is logged and answers
// 0.
int32_t console::value_of(const char* name) const {
    int32_t v = 0;
    cmd_base* c = find_int(name);
    fail_if_text(!c, 0, "! console: no integer variable '%s'", name ? name : "");
    c->int_value(&v);
    return v;
}

uint32_t console::command_count() const {
    lock_guard<named_lock> g(table_lock_);
    return table_.size();
}

void console::each(void (*fn)(void*, cmd_base*), void* arg) const {
    // A copy, so that callbacks may register, remove and execute freely.
    u_vector<entry> copy;
    {
        lock_guard<named_lock> g(table_lock_);
        fail_if_text(!copy.assign(table_.begin(), table_.end()), ,
                     "! console: no memory to list the commands");
    }
    // Runs after the table lock is released, in name order. Commands registered by a callback are
    // not visited in this pass.
    for (const entry& e : copy)
        fn(arg, e.cmd);
}

// The text lives in one static buffer, so copy it before the next call overwrites it. Null means
// there is no such command.
const char* console::status_of(const char* name) {
    static char buf[cmd_text_size];
    cmd_base* c = find(name);
    if (!c) return nullptr;
    c->status(buf);
    return buf;
}

std::string console::save_text() const {
    std::string out;
    // The lambda captures nothing, so it converts to the plain function pointer each() takes; the
    // string travels through the void pointer instead.
    each([](void* a, cmd_base* c) { c->save(*static_cast<std::string*>(a)); }, &out);
    return out;
}

// ---- executing --------------------------------------------------------------------------------

size_t console_normalise(const char* in, char* out) {
    // Reads at most 4095 characters, as the formatting buffer holds.
    const size_t len = strnlen(in, console::line_size - 1);
    auto at = [&](size_t i) -> char {
        const char ch = in[i];
        return (ch == '\t' || ch == '\n') ? ' ' : ch;
    };
    // Traced for "  a  b ;c": of each double space the last one is kept, and the scan ends at the
    // semicolon with " a b ". The leading space is then removed, which leaves "a b " and returns
    // 4. A space in front of a semicolon thus survives, and execute_line trims it from the
    // argument. out must hold line_size bytes.
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const char ch = at(i);
        if (ch == ';') break;
        if (ch == ' ') {
            if (i + 1 == len) break;        // a trailing space
            // Reading i + 1 stays inside the text because the line above has already left the loop
            // at the last character.
            if (at(i + 1) == ' ') continue; // a run of spaces keeps its last one
        }
        out[n++] = ch;
    }
    out[n] = 0;
    if (n > 0 && out[0] == ' ') {
        memmove(out, out + 1, n); // the terminator moves too
        --n;
    }
    return n;
}

void console::execute(const char* format, ...) {
    // execute_line takes this lock again on the same thread, as does a command that executes
    // another line, so exec_lock_ has to be re-entrant.
    lock_guard<named_lock> g(exec_lock_);
    char buf[line_size];
    va_list ap;
    va_start(ap, format);
    const int r = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (r < 0) return;
    execute_line(buf);
}

bool console::script_safe(const char* text) const {
    if (!text) return false;
    char line[line_size];
    // Uses the same normalisation as execute_line, so "  foo 1; bar" is judged by the flag of foo,
    // and bar is not looked at because it would not run either. Empty text and unknown names
    // answer false.
    if (console_normalise(text, line) == 0) return false;
    if (char* args = strchr(line, ' ')) *args = 0;
    const cmd_base* c = find(line);
    return c && (c->flags & cmd_script_safe);
}

void console::execute_line(const char* text) {
    if (!text) return;
    lock_guard<named_lock> g(exec_lock_);
    char line[line_size];
    size_t n = console_normalise(text, line);
    if (n == 0) return;
    // The leading ^ is the class character by which draw() colours echoed input.
    log_printf("^%s", line);
    if (n == line_size - 1) line[--n] = 0; // at most 4094 characters are interpreted
    char* args = strchr(line, ' ');
    if (args) {
        *args++ = 0;
        size_t len = strlen(args);
        // Drops trailing spaces and control characters, such as the carriage return of a line read
        // from a text file.
        while (len > 0 && static_cast<unsigned char>(args[len - 1]) <= 32)
            args[--len] = 0;
    } else {
        // Points at the terminator, so commands receive an empty string and not null when there is
        // no argument.
        args = line + n;
    }
    cmd_base* c = find(line);
    fail_if_text(!c, , "~ Unknown command: %s", line);
    fail_if_text(!c->is_enabled(), , "~ command disabled.");
    // Lower-cases the argument alone; the name was matched as typed.
    if (c->flags & cmd_lower_case) lower_case_ascii(args);
    if (*args || (c->flags & cmd_empty_args)) {
        c->execute(args);
    } else {
        char status[cmd_text_size];
        c->status(status);
        log_printf("- %s %s", c->name, status);
    }
}

void console::queue(const char* format, ...) {
    char buf[queue_line_size];
    va_list ap;
    va_start(ap, format);
    const int r = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // A text that cannot be formatted is queued as an empty line, which execute_line ignores.
    if (r < 0) buf[0] = 0;
    str_shared line(buf);
    fail_if_text(line.is_null(), , "! console: no memory to queue a line");
    bool ok;
    {
        lock_guard<spin_lock> g(queue_lock_);
        ok = queue_.push_back(static_cast<str_shared&&>(line)) != nullptr;
    }
    // Reported after the block so that the spin lock is not held while logging.
    if (!ok) log_printf("! console: the line queue is full");
}

void console::run_queue() {
    for (;;) {
        u_vector<str_shared> batch;
        {
            lock_guard<spin_lock> g(queue_lock_);
            // Taking the whole queue in one swap frees the lock before anything runs, so commands
            // may queue lines themselves. Those run in a later round of this same call, which ends
            // when a swap comes back empty.
            batch.swap(queue_);
        }
        if (batch.empty()) return;
        for (const str_shared& line : batch)
            execute_line(line.c_str());
    }
}

uint32_t console::queued() const {
    lock_guard<spin_lock> g(queue_lock_);
    return queue_.size();
}

// ---- window -----------------------------------------------------------------------------------

void console::show() {
    if (visible) return;
    visible = 1;
    // Said in the log: a script typing into the console knows when its keys reach it.
    log_printf("* [console] shown");
    {
        lock_guard<spin_lock> g(state_lock_);
        completing_ = 0;
        completion_pos_ = 0;
        completion_pattern_[0] = 0;
        scroll_ = 0;
        input_[0] = 0;
        repeat_acc_ = 0.0f;
        repeat_rate_ = 1.0f;
        g_history_pos = 0;
    }
    if (services_) {
        // From here on key events reach this object; hide() undoes it.
        services_->push_receiver(this, 0);
        services_->disable_rumble();
    }
    // Created on the first showing that has a renderer and kept through hide(), so later showings
    // reuse it.
    if (!font_ && render_) {
        font_ = render_->create_font("console");
        if (!material_) material_ = render_->get_material("ui_base", "console");
    }
}

void console::hide() {
    if (!visible) return;
    visible = 0;
    log_printf("* [console] hidden");
    if (!services_) return;
    services_->remove_receiver(this);
    // A pause made by command keeps the rumble off even after the window is gone.
    if (!services_->paused_by_command()) services_->enable_rumble();
}

void console::draw() {
    if (!visible || !font_ || !services_) return;
    if (services_->benchmark()) return;
    char prompt[line_size + 4];
    {
        lock_guard<spin_lock> g(state_lock_);
        const bool cursor = ((now_ms() / 500) & 1) != 0; // blinks every other half second
        snprintf(prompt, sizeof prompt, ": %s%s", input_, cursor ? "_" : "");
    }
    // scroll() locks state_lock_ itself, hence the call after the block above has released it.
    const int32_t scroll = this->scroll();
    const float height = services_->screen_height();

    // Held over the whole loop, so the history cannot shift between reading its size and drawing
    // its lines.
    log_lock();
    font_->begin();
    font_->set_mode(0);
    const float line = font_->line_height(0);
    font_->set_position(0.0f, height - line);
    font_->set_colour(0xff8080ffu);
    font_->print("%s", prompt);
    // Starts at the newest line less the scroll and goes to older ones: 100 lines scrolled by 3
    // start at index 96. The signed 64-bit index makes an empty history start at -1 and skip the
    // loop.
    for (int64_t i = int64_t(log_history_size()) - 1 - scroll; i >= 0; --i) {
        const char* text = log_history_line(uint32_t(i));
        if (!text) text = "";
        uint32_t colour = 0xffffffffu;
        switch (text[0]) {
        case '!':
            colour = 0xffff7f7fu;
            break;
        case '*':
            colour = 0xff777777u;
            break;
        case '-':
            colour = 0xff00ff00u;
            break;
        case '^':
            colour = 0xff00ffffu;
            break;
        case '~':
            colour = 0xffffff00u;
            break;
        default:
            break;
        }
        // White doubles as the sign for "no class character", so a new class must use another
        // colour or its character will be drawn.
        if (colour != 0xffffffffu) ++text; // the class character is not drawn
        font_->set_colour(colour);
        if (!font_->print("%s", text)) break; // the top of the screen
    }
    font_->flush(2, 0);
    log_unlock();
}

// ---- keys -------------------------------------------------------------------------------------

void console::tick() {
    lock_guard<spin_lock> g(state_lock_);
    const uint32_t now = now_ms();
    // The unsigned difference stays right when the millisecond counter wraps. The cap below it
    // keeps a long stall from counting as a long key press.
    float dt = float(now - last_tick_ms_) / 1000.0f;
    if (dt > 0.06666f) dt = 0.06666f;
    last_tick_ms_ = now;
    repeat_acc_ += repeat_rate_ * dt;
    // Repeats speed up while a key is held: at rate 1.0 the first takes 0.2 seconds, at 1.2 the
    // next takes about 0.17. repeat_due_ is a flag and not a count, so unclaimed repeats do not
    // pile up.
    if (repeat_acc_ >= 0.2f) {
        repeat_due_ = 1;
        repeat_acc_ -= 0.2f;
        repeat_rate_ += 0.2f;
    }
}

void console::on_key_down(uint32_t, uint32_t key, uint32_t modifiers, uint32_t) {
    {
        lock_guard<spin_lock> g(state_lock_);
        repeat_rate_ = 1.0f;
    }
    handle_key(key, modifiers, false);
}

void console::on_key_up(uint32_t, uint32_t, uint32_t, uint32_t) {
    // tick() raises the rate whether or not a key is held, so both values are put back here and on
    // the next press.
    lock_guard<spin_lock> g(state_lock_);
    repeat_rate_ = 1.0f;
    repeat_acc_ = 0.0f;
}

void console::on_key_hold(uint32_t, uint32_t key, uint32_t modifiers) {
    {
        lock_guard<spin_lock> g(state_lock_);
        if (!repeat_due_) return;
        // Claims the repeat, so that one due flag gives one key action. The lock is released
        // before handle_key, which takes it itself.
        repeat_due_ = 0;
    }
    handle_key(key, modifiers, true);
}

void console::on_mouse_move(float, float, int32_t wheel, uint32_t) {
    if (wheel == 0) return;
    // Any movement is at least one step; whole notches count one each.
    int32_t steps = wheel / int32_t(mouse_wheel_notch);
    if (steps == 0) steps = wheel > 0 ? 1 : -1;
    lock_guard<spin_lock> g(state_lock_);
    // A wheel value of 240 scrolls 2 lines towards older ones, 60 scrolls 1 and -300 scrolls 2
    // back.
    scroll_by(steps);
}

// Called with state_lock_ held. The next Tab then takes the current input as a new pattern.
void console::end_completion() {
    completing_ = 0;
    completion_pos_ = 0;
    completion_pattern_[0] = 0;
}

void console::scroll_by(int32_t delta) {
    const int64_t lines = log_history_size();
    int64_t s = int64_t(scroll_) + delta;
    // The upper bound must come first: with an empty log it gives -1, which the next line lifts to
    // 0.
    if (s > lines - 1) s = lines - 1;
    if (s < 0) s = 0;
    scroll_ = int32_t(s);
}

// Called with state_lock_ held. The first Tab stores the input as the pattern and jumps to its
// place in the table; later ones step to the neighbour. With cam_fov, cam_speed, quit and the
// input "cam", Tab gives "cam_fov ", then "cam_speed ", and a third changes nothing because quit
// does not contain cam. The pattern is kept apart since input_ is overwritten by each match.
void console::complete(bool backwards) {
    lock_guard<named_lock> g(table_lock_);
    const uint32_t size = table_.size();
    uint32_t pos;
    if (!completing_) {
        copy_text(completion_pattern_, input_, max_input);
        pos = lower_bound(completion_pattern_);
    } else {
        if (backwards ? completion_pos_ == 0 : completion_pos_ + 1 >= size) return;
        pos = backwards ? completion_pos_ - 1 : completion_pos_ + 1;
    }
    // The size check covers a pattern sorting behind the last name, and a table that has shrunk
    // since the last Tab.
    if (pos >= size || !strstr(table_[pos].name, completion_pattern_)) return;
    completing_ = 1;
    completion_pos_ = pos;
    snprintf(input_, max_input + 1, "%s ", table_[pos].name);
}

// Position 1 is the newest entry. With 3 entries, going up reads indices 2, 1 and 0 and then stays
// at 3; going down stops at 1 and does not return to an empty line.
void console::history_step(bool older) {
    lock_guard<spin_lock> g(g_history_lock);
    const uint32_t count = g_history.size();
    uint32_t pos = g_history_pos.load();
    if (older) {
        ++pos;
        if (pos > count) {
            g_history_pos = count; // past the oldest: the input stays
            return;
        }
    } else {
        if (pos < 2) return;
        --pos;
        if (pos > count) pos = count;
    }
    g_history_pos = pos;
    if (pos > 0) copy_text(input_, g_history[count - pos].c_str(), max_input);
}

// Replaces the whole input instead of inserting. Line breaks and other bytes outside printable
// ASCII each become a space, so a pasted text of several lines ends up as one.
void console::paste(const char* clip) {
    end_completion();
    size_t n = strnlen(clip, line_size - 1);
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(clip[i]);
        input_[i] = ch < 32 || ch > 126 ? ' ' : ascii_lower(char(ch));
    }
    input_[n] = 0;
}

void console::handle_key(uint32_t key, uint32_t modifiers, bool repeat) {
    if ((key == key_escape || key == pad_tab) && services_) services_->loading_key();
    const bool shift = (modifiers & modifier_shift) != 0;
    bool close = false;
    // The entered line and the wish to close are noted under state_lock_ and acted on after its
    // release, so that queueing, logging and hide() run without it.
    std::string entered;
    // The clipboard is read before the edit state is locked: the window system may take its time.
    char clip[line_size];
    const bool pasting = key == key_insert && services_ && services_->clipboard_text(clip, sizeof clip);
    if (pasting) clip[line_size - 1] = 0;
    {
        lock_guard<spin_lock> g(state_lock_);
        if (!repeat) repeat_acc_ = 0.0f;
        // Key 30 types a, or A with shift. Control keys below 84, such as Enter and Tab, have a
        // zero in the table and so fall through to the switch.
        const char ch = key < layout_keys ? layout[shift ? 1 : 0][key] : (key == key_divide ? '/' : 0);
        if (ch) {
            const size_t n = strnlen(input_, line_size - 1);
            if (n < line_size - 1) {
                input_[n] = ch;
                input_[n + 1] = 0;
            }
            end_completion();
        } else {
            switch (key) {
            case key_backspace: {
                end_completion();
                const size_t n = strnlen(input_, line_size - 1);
                if (n > 0) input_[n - 1] = 0;
                break;
            }
            case key_enter:
            case key_numpad_enter:
            case pad_enter:
                // Cut to what queue() can hold, so the history and the queued line are the same
                // text.
                if (input_[0]) entered.assign(input_, strnlen(input_, queue_line_size - 1));
                input_[0] = 0;
                end_completion();
                scroll_ = 0;
                g_history_pos = 0;
                break;
            case key_escape:
            case key_grave:
                // A held key does not close the window, and without a level it stays open.
                close = !repeat && services_ && services_->level_exists();
                break;
            case key_up:
            case pad_up:
                end_completion();
                history_step(true);
                break;
            case key_down:
            case pad_down:
                end_completion();
                history_step(false);
                break;
            case key_page_up:
            case pad_page_up:
                scroll_by(1);
                break;
            case key_page_down:
            case pad_page_down:
                scroll_by(-1);
                break;
            case key_insert:
                if (pasting) paste(clip);
                break;
            case key_tab:
            case pad_tab:
                complete(shift);
                break;
            default:
                break;
            }
        }
        // Drops a repeat that fell due before this key was handled; otherwise a fresh press could
        // repeat at once.
        repeat_due_ = 0;
        // Typing and pasting stop at line_size - 1 by themselves; this cut enforces max_input for
        // both.
        input_[max_input] = 0;
    }
    if (!entered.empty()) {
        str_shared line(entered.c_str());
        if (!line.is_null()) {
            lock_guard<spin_lock> g(g_history_lock);
            if (!g_history.push_back(static_cast<str_shared&&>(line)))
                log_printf("! console: the history is full");
        }
        // Passed as an argument and not as the format, so percent signs in the typed line stay
        // plain text. This happens even if the history had no room.
        queue("%s", entered.c_str());
    }
    if (close) hide();
}

// ---- state for the window and tests -----------------------------------------------------------

std::string console::input_text() const {
    lock_guard<spin_lock> g(state_lock_);
    return std::string(input_, strnlen(input_, line_size - 1));
}

// Cuts at max_input, and null empties the line. Completion and the history position stay as they
// are.
void console::set_input(const char* text) {
    lock_guard<spin_lock> g(state_lock_);
    copy_text(input_, text, max_input);
}

int32_t console::scroll() const {
    lock_guard<spin_lock> g(state_lock_);
    return scroll_;
}

bool console::completing() const {
    lock_guard<spin_lock> g(state_lock_);
    return completing_ != 0;
}

uint8_t console::repeat_due() const {
    lock_guard<spin_lock> g(state_lock_);
    return repeat_due_;
}

float console::repeat_rate() const {
    lock_guard<spin_lock> g(state_lock_);
    return repeat_rate_;
}

float console::repeat_acc() const {
    lock_guard<spin_lock> g(state_lock_);
    return repeat_acc_;
}

uint32_t console::history_pos() {
    return g_history_pos.load();
}

uint32_t console::history_size() {
    lock_guard<spin_lock> g(g_history_lock);
    return g_history.size();
}

// Index 0 is the oldest entry; an index past the end gives an empty string. The text is copied
// under the lock because another thread may add to the history.
std::string console::history_line(uint32_t index) {
    lock_guard<spin_lock> g(g_history_lock);
    if (index >= g_history.size()) return {};
    const char* t = g_history[index].c_str();
    return t ? std::string(t) : std::string();
}
