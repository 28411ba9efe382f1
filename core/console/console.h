// console: the process-wide command interpreter and the window that shows the log.
//
// Commands live in a table sorted by name (byte order) and are found by exact, case-sensitive
// name; the console never owns them. `execute` formats a line and runs it at once on the calling
// thread, one line at a time (the lock is re-entrant, so commands may run lines themselves);
// `queue` keeps a line for the main thread's next `run_queue`. Both may be called from any thread.
//
// A line is normalised before it runs: tabs and line feeds become spaces (carriage returns stay),
// runs of spaces collapse, leading and trailing spaces go, the text ends at the first ";", and at
// most 4094 characters are interpreted. The line is echoed as "^<line>"; its first word names the
// command, the rest (without trailing blanks) is the argument.
//
// While open, the console is the top receiver of the input object: it edits an input line with
// history, completion and clipboard paste, and draws the newest log lines above it. Keys arrive on
// the main thread, `tick` on the secondary thread, `draw` from the render frame; the edit state has
// its own lock, the history too.
//
// The input object, clipboard, clock and level state are reached through console_services, which
// the engine installs, the fonts through console_render, which the renderer installs. Until they
// are, the window takes no input stack, reads the platform clock and draws nothing.
#pragma once

#include "core/console/input_receiver.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include <cstddef>
#include <cstdint>
#include <string>

class cmd_base;
class cmd_float;
class font;
class render_handle;

// What the console asks of the engine above it: the input object's receiver stack and rumble, the
// pause, the level, the map loader's wait, the clipboard, the clock, benchmark mode and the screen.
// The engine implements it and installs it at its start-up (console::set_services).
class console_services {
  public:
    virtual void push_receiver(input_receiver* r, uint32_t priority) = 0;
    virtual void remove_receiver(input_receiver* r) = 0;
    virtual void enable_rumble() = 0;
    virtual void disable_rumble() = 0;
    // True while the "pause" command holds the game paused: hiding then leaves the rumble off.
    virtual bool paused_by_command() = 0;
    // True while a level exists; without one Escape and the grave key leave the window open.
    virtual bool level_exists() = 0;
    // Escape or input code 268 arrived: tells a waiting map loader that a key was pressed.
    virtual void loading_key() = 0;
    // Copies the clipboard's text (terminated, at most size - 1 characters) and answers true, or
    // answers false when the clipboard holds no text.
    virtual bool clipboard_text(char* out, size_t size) = 0;
    // Engine milliseconds.
    virtual uint32_t now_ms() = 0;
    virtual bool benchmark() = 0;
    virtual float screen_height() = 0;

  protected:
    ~console_services() = default;
};

// What the console asks of the renderer: the font named "console" and the material of shader
// "ui_base" with texture "console"; both counted, given back with release().
class console_render {
  public:
    virtual font* create_font(const char* name) = 0;
    virtual render_handle* get_material(const char* shader, const char* texture) = 0;

  protected:
    ~console_render() = default;
};

class console : public input_receiver {
  public:
    static constexpr uint32_t line_size = 4096; // execution and input buffers
    static constexpr uint32_t queue_line_size = 512;
    static constexpr uint32_t max_input = 4094; // characters an input line may hold
    static constexpr uint32_t initial_table = 225;

    // Created on first use (a registration, a caller, start-up).
    static console* instance();
    static void destroy();
    // Resets the edit, completion and repeat state, closes the window, releases the font.
    void init();
    void release_render_resources();
    // Null uninstalls. The console keeps the pointers: the owners outlive it or uninstall first.
    void set_services(console_services* s) { services_ = s; }
    void set_render(console_render* r) { render_ = r; }
    console_services* services() const { return services_; }
    console_render* render() const { return render_; }

    ~console() override;
    virtual void draw();
    // Key repeat; the game update calls it once per frame while the window is open.
    virtual void tick();
    // Inserts the command under its name; one already registered under that name is replaced.
    virtual void add(cmd_base* c);
    // Removes the entry of this command (an entry since taken over by another command stays).
    virtual void remove(cmd_base* c);
    virtual cmd_base* find(const char* name) const;
    virtual void show();
    virtual void hide();
    virtual void execute(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void queue(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void run_queue();
    // Every command in name order. The table may change meanwhile: the callback sees a copy.
    virtual void each(void (*fn)(void* arg, cmd_base* c), void* arg) const;
    // The command's status in a static buffer overwritten by the next call; null when unknown.
    virtual const char* status_of(const char* name);
    virtual cmd_float* find_float(const char* name) const;
    // The command when it is an integer or on/off variable, else null.
    virtual cmd_base* find_int(const char* name) const;
    // The integer or on/off value; 0 (logged) for a name that is no such variable.
    virtual int32_t value_of(const char* name) const;

    // input_receiver: keys while the window is open.
    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override;
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float, float, float, float, float, float) override {}
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    // Whether the line's command (its first word, as the line would run) is flagged script-safe;
    // false for an empty line or an unknown command.
    bool script_safe(const char* line) const;
    // Runs one already formatted line (queued lines and configuration files are not formatted
    // twice, so a "%" in them is kept).
    void execute_line(const char* line);
    // Every saved command as "name status\r\n" lines in name order.
    std::string save_text() const;
    uint32_t queued() const;
    uint32_t command_count() const;

    // The edit state, for the window and its tests.
    std::string input_text() const;
    void set_input(const char* text);
    int32_t scroll() const;
    bool completing() const;
    uint8_t repeat_due() const;
    float repeat_rate() const;
    float repeat_acc() const;
    static uint32_t history_pos();
    static uint32_t history_size();
    static std::string history_line(uint32_t index); // oldest first

    char config_name[64] = "user.cfg";
    uint8_t visible = 0;

  private:
    console();
    struct entry {
        const char* name;
        cmd_base* cmd;
    };
    // The key handler behind key-down and due key-holds.
    void handle_key(uint32_t key, uint32_t modifiers, bool repeat);
    void end_completion();
    void complete(bool backwards);
    void history_step(bool older);
    void scroll_by(int32_t delta);
    void paste(const char* clipboard);
    uint32_t lower_bound(const char* name) const;
    uint32_t now_ms() const;

    named_lock exec_lock_{"console::exec"};
    uint32_t creator_thread_ = 0;

    // Edit and repeat state, under state_lock_.
    mutable spin_lock state_lock_;
    uint32_t last_tick_ms_ = 0;
    float repeat_acc_ = 0.0f;
    float repeat_rate_ = 1.0f;
    uint8_t repeat_due_ = 0;
    uint8_t completing_ = 0;
    uint32_t completion_pos_ = 0;
    char completion_pattern_[line_size] = {};
    int32_t scroll_ = 0;
    char input_[line_size] = {};

    font* font_ = nullptr;
    render_handle* material_ = nullptr;
    console_services* services_ = nullptr;
    console_render* render_ = nullptr;

    mutable spin_lock queue_lock_;
    u_vector<str_shared> queue_;

    mutable named_lock table_lock_{"console::table"};
    u_vector<entry> table_;
};

// Normalises a console line (at most 4095 characters are read) into out (4096 bytes); returns its
// length.
size_t console_normalise(const char* in, char* out);
