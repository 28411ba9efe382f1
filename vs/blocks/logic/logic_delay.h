// The delay, which fires "out" a fixed or random number of game-clock milliseconds after "start",
// and the easy locker, which passes "in" to "out" until it is locked.
//
// A pending fire is an entry of the engine's delayed-call queue; saved games keep it there (the
// call is registered by name) and the delay keeps its due time relative to the game clock, so the
// remaining time survives a load. Game thread only.
#pragma once

#include <cstdint>

#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/vs_block.h"

class block_registry;

// Offered by blocks whose active flag other blocks read and set.
class vs_active_flag {
  public:
    virtual uint8_t get_active() const = 0;
    virtual void set_active(uint8_t active) = 0;

  protected:
    ~vs_active_flag() = default;
};

class logic_delay : public vs_block, public vs_active_flag {
  public:
    // The random part is the engine's 15-bit draw: a delay never exceeds min + 32767 ms.
    static constexpr uint32_t no_pending_saved = 0xFFFFFFFEu;
    static constexpr uint32_t kept_saved = 0xFFFFFFFFu;

    logic_delay();
    // Cancels like "stop" before the output goes.
    ~logic_delay() override;

    bool is_on() const { return active != 0; }
    uint8_t get_active() const override { return active; }
    void set_active(uint8_t a) override { active = a ? 1 : 0; }

    // "start": min, or min plus a draw below max - min; scheduled while active, and while no fire
    // is pending unless restarts are allowed.
    // Named apart from the block's own start, which the container calls when the script starts.
    virtual void start_timer();
    // "activate" and "deactivate" (which also cancels).
    void activate() { active = 1; }
    virtual void deactivate();
    // d 0 fires at once; otherwise a fire is queued at now + d. An earlier pending fire stays.
    virtual void schedule(uint32_t d);
    // "stop": nothing pending any more.
    virtual void cancel();
    // "delay:on_timer", the pending fire.
    virtual void fire();
    // "restart": cancel, then start.
    void restart();

    bool pending() const { return due_time != 0; }

    // "start", "activate", "deactivate", "stop", "restart".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "out".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "min" (u32), "max" (u32), "dflags" (bool8: bit 1 active, bit 0 no restart while pending).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "active" (bool), "next_time" (u32): now minus the due time; no_pending_saved for none.
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_delay& o);

    // "dflags" packs the two switches and is stored apart; the pending fire is the clone's own.
    template <class F> void fields(F& f) {
        f.prop("min", min);
        f.prop("max", max);
        f.value(active);
        f.value(no_restart_while_pending);
        f.input(start_input);
        f.input(activate_input);
        f.input(deactivate_input);
        f.input(stop_input);
        f.input(restart_input);
        f.pin(out);
    }

    uint32_t min = 100;
    uint32_t max = 0;
    uint8_t active = 1;
    uint8_t no_restart_while_pending = 0;
    delegate start_input, activate_input, deactivate_input, stop_input, restart_input;
    pin_output out;
    // Game-clock millisecond of the pending fire; 0 when none.
    uint32_t due_time = 0;

  private:
    void io_props(archive_stream& ar);
    delegate fire_call() const;
};

// "logic/locker_base": bit 0 of its flags locks it (a new locker is locked), bit 1 locks it after
// the first pass; bit 2 passes from the game's next frame list rather than inside the signal (set
// at construction), bit 3 waits one frame more. Each queued hop counts in added; a pass that fires
// takes one off.
class logic_locker : public vs_block {
  public:
    enum : uint8_t { locked_bit = 1, lock_after_pass_bit = 2, defer_bit = 4, defer_twice_bit = 8 };
    static constexpr uint8_t default_flags = locked_bit | defer_bit;

    logic_locker();
    // Withdraws its queued passes.
    ~logic_locker() override;

    bool is_on() const { return (flags & locked_bit) == 0; }
    // "in".
    void on_in();
    // A signal that met the lock; the easy locker drops it, the heavy ones fire "out fail".
    virtual void locked() {}
    // A hop counted in added and queued on the frame list: the last one fires "out", the one before
    // it queues the last.
    void defer(bool last_hop);
    void deferred_step();
    void deferred_pass();
    // "lock", "unlock".
    void lock() { flags = uint8_t(flags | locked_bit); }
    void unlock() { flags = uint8_t(flags & ~locked_bit); }

    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    // "flags" (bool8, the low four bits kept).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    // "added" (s32 stored, 16 bits kept).
    void load_state(archive_stream& ar) override;
    void save_state(archive_stream& ar) override;
    void copy_from(const logic_locker& o);

    template <class F> void fields(F& f) {
        f.input(in_input);
        f.pin(out);
        f.state("added", added, io_wide16);
        f.prop("flags", flags, [](uint8_t& v) { return io_masked_bits8(v, 0x0F); });
    }

    delegate in_input;
    pin_output out;
    int16_t added = 0;
    uint8_t flags = default_flags;

  protected:
    void withdraw_passes();
};

// "logic/locker": a locker that reports what it held back on "out fail" and takes "lock" and
// "unlock" from the script.
class logic_heavy_locker : public logic_locker {
  public:
    logic_heavy_locker();
    ~logic_heavy_locker() override;
    void locked() override { out_fail.signal(); }
    // "lock", "unlock", "in".
    void enumerate_inputs(pin_visitor visit, void* user) override;
    // "out", "out fail".
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const logic_heavy_locker& o);

    template <class F> void fields(F& f) {
        f.pin(out_fail);
        f.input(lock_input);
        f.input(unlock_input);
    }

    pin_output out_fail;
    delegate lock_input, unlock_input;
};

// What other blocks find an exposed locker by: its name, and its lock from outside.
class exposed_lock {
  public:
    virtual str_shared exposed_name() const = 0;
    virtual bool is_locked() const = 0;
    // Bit 0 of the argument is the lock.
    virtual void set_locked(uint32_t locked) = 0;

  protected:
    ~exposed_lock() = default;
};

// "logic/exposed_locker": a heavy locker named by "exp_name".
class logic_exposed_locker final : public logic_heavy_locker, public exposed_lock {
  public:
    ~logic_exposed_locker() override;
    str_shared exposed_name() const override { return exp_name; }
    bool is_locked() const override { return (flags & locked_bit) != 0; }
    void set_locked(uint32_t l) override { flags = uint8_t((flags & ~locked_bit) | (l & 1)); }
    // The locker's flags, then "exp_name" (string).
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const logic_exposed_locker& o);

    template <class F> void fields(F& f) { f.prop("exp_name", exp_name); }

    str_shared exp_name;
};

// "logic/hub": "in" fires "out", one input to every block linked.
class logic_hub final : public vs_block {
  public:
    logic_hub();
    ~logic_hub() override;
    void on_in() { out.signal(); }
    void enumerate_inputs(pin_visitor visit, void* user) override;
    void enumerate_outputs(pin_visitor visit, void* user) override;
    void copy_from(const logic_hub& o);

    template <class F> void fields(F& f) {
        f.input(in_input);
        f.pin(out);
    }

    delegate in_input;
    pin_output out;
};
