// A receiver that writes down every event it gets, in order, into fixed storage (so that recording
// makes no heap call), and answers the re-press question as told.
#pragma once

#include "core/console/input_receiver.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Each callback packs its arguments into one flat record whose shape serves every kind of event,
// with zeros in the fields that kind lacks. All records pass through add() into a fixed array, and
// the queries read just the first count_ entries. keys() renders key events as text so that a test
// can compare a whole sequence at once, while count() and last() filter by kind. References and
// pointers handed out point into that array, so events recorded after clear() overwrite what they
// show.
struct input_event_record {
    enum kind_t : uint8_t { down, up, hold, mouse, axes, activate, deactivate } kind;
    uint32_t action, key, modifiers, repeat;
    float f[6];
    int32_t wheel;
};

class input_recorder : public input_receiver {
  public:
    static constexpr uint32_t capacity = 4096;

    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override {
        add({input_event_record::down, action, key, modifiers, repeat, {}, 0});
    }
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override {
        add({input_event_record::up, action, key, modifiers, repeat, {}, 0});
    }
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override {
        add({input_event_record::hold, action, key, modifiers, 0, {}, 0});
    }
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override {
        add({input_event_record::mouse, 0, 0, modifiers, 0, {dx, dy, 0, 0, 0, 0}, wheel});
    }
    void on_pad_axes(float lx, float ly, float rx, float ry, float lt, float rt) override {
        add({input_event_record::axes, 0, 0, 0, 0, {lx, ly, rx, ry, lt, rt}, 0});
    }
    void on_activate() override { add({input_event_record::activate, 0, 0, 0, 0, {}, 0}); }
    void on_deactivate() override { add({input_event_record::deactivate, 0, 0, 0, 0, {}, 0}); }
    // The action is ignored; the default repress_key, 0xFFFFFFFF, lies far above the key codes, so
    // the answer is no until a test sets a field.
    bool wants_repress(uint32_t, uint32_t key) override { return repress_key == key || repress_all; }

    uint32_t size() const { return count_; }
    // There is no bounds check: i must be below size().
    const input_event_record& operator[](uint32_t i) const { return events_[i]; }
    void clear() { count_ = 0; }

    // "down 0 30 m0 r0" lines of the key events only (holds, axes and the rest left out unless asked).
    std::vector<std::string> keys(bool with_holds = false) const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count_; ++i) {
            const input_event_record& e = events_[i];
            const char* k = e.kind == input_event_record::down   ? "down"
                            : e.kind == input_event_record::up   ? "up"
                            : e.kind == input_event_record::hold ? "hold"
                                                                 : nullptr;
            // Mouse, axes and activation records leave k null and are skipped here, before k could
            // reach snprintf.
            if (!k || (e.kind == input_event_record::hold && !with_holds)) continue;
            char line[96];
            std::snprintf(line, sizeof line, "%s %u %u m%u r%u", k, e.action, e.key, e.modifiers, e.repeat);
            out.emplace_back(line);
        }
        return out;
    }
    uint32_t count(input_event_record::kind_t kind) const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < count_; ++i)
            n += events_[i].kind == kind;
        return n;
    }
    const input_event_record* last(input_event_record::kind_t kind) const {
        // Testing before decrementing keeps the unsigned index from wrapping: with count_ 0 the
        // loop body never runs.
        for (uint32_t i = count_; i-- > 0;)
            if (events_[i].kind == kind) return &events_[i];
        return nullptr;
    }

    uint32_t repress_key = 0xFFFFFFFFu;
    bool repress_all = false;

  private:
    void add(const input_event_record& e) {
        // Once 4096 events are stored, later ones are dropped and size() stays at 4096.
        if (count_ < capacity) events_[count_++] = e;
    }
    input_event_record events_[capacity];
    uint32_t count_ = 0;
};
