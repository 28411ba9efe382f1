// Console commands and variables.
//
// A command is a static object of the module that owns it; its constructor registers it with the
// console and its destructor removes it, so the console never owns a command. Flags: bit 0 enabled,
// bit 1 lower-case the argument, bit 2 run even with an empty argument, bit 3 saved to the user
// configuration. Values are range checked: an argument outside the bounds is reported and leaves
// the value unchanged.
#pragma once

#include <cstdint>
#include <string>

enum cmd_flags : uint8_t {
    cmd_enabled = 1,
    cmd_lower_case = 2,
    cmd_empty_args = 4,
    cmd_save = 8,
};

class cmd_base {
  public:
    cmd_base(const char* name, uint8_t flags);
    virtual ~cmd_base();
    cmd_base(const cmd_base&) = delete;
    cmd_base& operator=(const cmd_base&) = delete;

    virtual void execute(const char* args) = 0;
    virtual void status(char* buf260) const;
    virtual void info(char* buf260) const;
    // Appends "name status\r\n" to out when the command is saved and has a status.
    virtual void save(std::string& out) const;
    virtual bool is_enabled() const { return (flags & cmd_enabled) != 0; }

    const char* name;
    uint8_t flags;

  protected:
    void syntax_error() const;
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

class cmd_integer : public cmd_base {
  public:
    cmd_integer(const char* name, int32_t* value, int32_t min, int32_t max, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value), min(min), max(max) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;
    virtual int32_t get() const { return *value; }

    int32_t* value;
    int32_t min, max;
};

class cmd_float : public cmd_base {
  public:
    cmd_float(const char* name, float* value, float min, float max, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value), min(min), max(max) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;

    float* value;
    float min, max;
};

class cmd_on_off : public cmd_base {
  public:
    cmd_on_off(const char* name, uint8_t* value, uint8_t flags = cmd_enabled)
        : cmd_base(name, flags), value(value) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    void info(char* buf260) const override;
    virtual bool get() const { return *value != 0; }
    virtual void on() { *value = 1; }
    virtual void off() { *value = 0; }

    uint8_t* value;
};

// On/off over bits of a word; the three masks may differ (turning on may set a master bit that
// turning off leaves alone).
class cmd_on_off_mask : public cmd_on_off {
  public:
    cmd_on_off_mask(const char* name, uint32_t* word, uint32_t test_mask, uint32_t set_mask, uint32_t clear_mask,
                    uint8_t flags = cmd_enabled)
        : cmd_on_off(name, nullptr, flags), word(word), test_mask(test_mask), set_mask(set_mask),
          clear_mask(clear_mask) {}
    bool get() const override { return (*word & test_mask) != 0; }
    void on() override { *word |= set_mask; }
    void off() override { *word &= ~clear_mask; }

    uint32_t* word;
    uint32_t test_mask, set_mask, clear_mask;
};
