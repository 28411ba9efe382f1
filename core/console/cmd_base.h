// Console commands and variables.
//
// A command is a static object of the module that owns it: its constructor registers it with the
// console and its destructor removes it again, so the console never owns a command. A variable is
// a command whose operations read and write a value that lives in its module; the module reads the
// value directly, without the console, and only console lines change it. Variables that hold their
// own value are declared with console_var (core/console/console_var.h).
//
// Flags: bit 0 enabled (a disabled command is refused), bit 1 the console lower-cases A-Z of the
// argument, bit 2 an empty argument still runs execute (otherwise the console shows the status),
// bit 3 saved into the user configuration, bit 4 left to the registering module, bit 5 safe for a
// script whose blocks came from outside data (a saved game or a peer) to run.
//
// Values are range checked: an argument outside the bounds, or that cannot be read, logs
// "~ invalid syntax in call to '<name>'" and "~ valid arguments: <info>" and leaves the value as it
// was. Commands run under the console's execution lock; their variables are plain values.
#pragma once

#include <cstdint>
#include <string>

template <class T> class u_vector;
struct str_pair;
class cmd_float;

enum cmd_flags : uint8_t {
    cmd_enabled = 1,
    cmd_lower_case = 2,
    cmd_empty_args = 4,
    cmd_save = 8,
    cmd_module_flag = 16,
    cmd_script_safe = 32,
    // What every start-up variable is registered with: enabled, argument lower-cased.
    cmd_var = cmd_enabled | cmd_lower_case,
    cmd_var_saved = cmd_enabled | cmd_lower_case | cmd_save,
    // A command run with or without an argument, which arrives lower-cased.
    cmd_func_lower_case = cmd_enabled | cmd_lower_case | cmd_empty_args,
};

// Status and info texts are written into buffers of this size, terminator included.
constexpr size_t cmd_text_size = 260;

class cmd_base {
  public:
    cmd_base(const char* name, uint8_t flags);
    virtual ~cmd_base();
    cmd_base(const cmd_base&) = delete;
    cmd_base& operator=(const cmd_base&) = delete;

    virtual void execute(const char* args) = 0;
    // The current value as text; empty for commands without one.
    virtual void status(char* buf260) const;
    // What arguments are valid.
    virtual void info(char* buf260) const;
    // Appends the accepted values as {value as typed, caption} pairs; captions starting with "$"
    // are string-table keys. Returns the new count. Stops quietly when the vector cannot grow.
    virtual uint32_t fill_tips(u_vector<str_pair>& tips) const;
    // Saved commands (flag bit 3) with a non-empty status append "name status\r\n".
    virtual void save(std::string& out) const;
    virtual bool is_enabled() const { return (flags & cmd_enabled) != 0; }
    // One line saying what the command sets or does; empty when it was given none.
    virtual const char* description() const { return ""; }

    // Typed access for the console's lookups: integer and on/off variables answer their value,
    // float variables themselves. Everything else answers false / null.
    virtual bool int_value(int32_t* out) const;
    virtual cmd_float* as_float();

    const char* name;
    uint8_t flags;

  protected:
    // The two syntax-error lines, with this command's info.
    void syntax_error() const;
    // Appends one tip; false when the vector is full or out of memory.
    static bool add_tip(u_vector<str_pair>& tips, const char* value, const char* caption);
};

// A command without a value: runs a function with the argument text.
class cmd_func : public cmd_base {
  public:
    using fn = void (*)(const char* args);
    cmd_func(const char* name, fn f, uint8_t flags = cmd_enabled | cmd_empty_args)
        : cmd_base(name, flags), f_(f) {}
    void execute(const char* args) override { f_(args); }

  private:
    fn f_;
};

// A bounded integer. Arguments are read like atoi (leading number, trailing text ignored, no
// number reads 0), but a number beyond the 32-bit range is refused instead of wrapping.
class cmd_integer : public cmd_base {
  public:
    cmd_integer(const char* name, int32_t* value, int32_t min, int32_t max, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value), min(min), max(max) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;
    // One tip per value from min to max, captioned with its index.
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    bool int_value(int32_t* out) const override;
    virtual int32_t get() const { return *value; }
    virtual int32_t get_min() const { return min; }
    virtual int32_t get_max() const { return max; }

    int32_t* value;
    int32_t min, max;
};

// A bounded integer whose tips are captioned by a table of (label, value) pairs ended by an empty
// (null) label, one tip per pair.
struct cmd_label {
    const char* label;
    int32_t value;
};
class cmd_integer_labels : public cmd_integer {
  public:
    cmd_integer_labels(const char* name, int32_t* value, int32_t min, int32_t max, const cmd_label* labels,
                       uint8_t flags = cmd_enabled)
        : cmd_integer(name, value, min, max, flags), labels(labels) {}
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;

    const cmd_label* labels;
};
// The table every on/off integer of the game uses: "Off" = 0, "On" = 1.
extern const cmd_label cmd_labels_off_on[];

// A bounded float; the bounds accept 0.001 beyond each end. NaN is never accepted.
class cmd_float : public cmd_base {
  public:
    cmd_float(const char* name, float* value, float min, float max, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value), min(min), max(max) {}
    void execute(const char* args) override;
    // "%3.8f" without trailing zeros ("90.").
    void status(char* buf260) const override;
    // The bounds as "%3.3f", or "flt_min" / "flt_max" for the extreme floats.
    void info(char* buf260) const override;
    // Twenty steps of a twentieth of the range from min while not above max.
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    cmd_float* as_float() override { return this; }

    float* value;
    float min, max;
};

// On/off over a byte: "on"/"1" and "off"/"0" exactly.
class cmd_on_off : public cmd_base {
  public:
    cmd_on_off(const char* name, uint8_t* value, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    bool int_value(int32_t* out) const override;
    virtual bool get() const { return *value != 0; }
    virtual void on() { *value = 1; }
    virtual void off() { *value = 0; }

    uint8_t* value;
};

// On/off over bits of a word; the three masks may differ (turning on may set a master bit that
// turning off leaves alone).
class cmd_on_off_mask : public cmd_on_off {
  public:
    cmd_on_off_mask(const char* name, uint32_t* word, uint32_t test_mask, uint32_t set_mask,
                    uint32_t clear_mask, uint8_t flags = cmd_enabled)
        : cmd_on_off(name, nullptr, flags), word(word), test_mask(test_mask), set_mask(set_mask),
          clear_mask(clear_mask) {}
    bool get() const override { return (*word & test_mask) != 0; }
    void on() override { *word |= set_mask; }
    void off() override { *word &= ~clear_mask; }

    uint32_t* word;
    uint32_t test_mask, set_mask, clear_mask;
};

// "%3.8f"-style text without trailing zeros; the point stays ("90."). Shared with the tips.
void cmd_format_trimmed(char* buf, size_t size, const char* format, float v);
