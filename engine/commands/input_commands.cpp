// Game-shell commands of the pad: "vibration" sets how strongly it rumbles (0 off to 3 strong) and
// lets the player feel the new strength for a second; "invert_y_axis" turns the vertical view axis
// over (a bit of the engine flags word, which the input reads).
#include "core/async/async_queue.h"
#include "core/async/io_request.h"
#include "core/console/cmd_base.h"
#include "engine/commands/debug_switches.h"
#include "engine/input/cinput.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "urender/settings/render_options.h"

#include <cstdio>
#include <new>

namespace {

// Ends the test rumble once its second is over; an I/O thread waits for it in 1 ms steps.
class rumble_test_end : public io_request {
  public:
    rumble_test_end() : io_request(""), due_(plat::counter() + plat::counter_frequency()) {}
    void read() override {
        while (plat::counter() < due_)
            plat::thread_yield(1);
        if (g_input) g_input->set_rumble_test(false);
    }
    void decompress() override {}

  private:
    uint64_t due_;
};

class cmd_vibration : public cmd_base {
  public:
    cmd_vibration() : cmd_base("vibration", cmd_enabled | cmd_lower_case | cmd_empty_args | cmd_save) {}
    void execute(const char* args) override {
        if (!g_input) return;
        static const float scales[] = {0.0f, 0.5f, 0.75f, 1.0f};
        const char c = args ? args[0] : 0;
        if (c >= '0' && c <= '3') g_input->set_rumble_scale(scales[c - '0']);
        if (!g_input->live()) return;
        g_input->set_rumble_test(true);
        rumble_test_end* end = (g_async && g_async->running()) ? new (std::nothrow) rumble_test_end : nullptr;
        if (end)
            g_async->push(end);
        else
            g_input->set_rumble_test(false); // nothing would end it later
    }
    void status(char* buf) const override {
        if (!g_input) {
            buf[0] = 0;
            return;
        }
        const float s = g_input->rumble_scale();
        snprintf(buf, cmd_text_size, "%s", s == 0.0f ? "0" : s < 0.51f ? "1" : s < 0.76f ? "2" : "3");
    }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        add_tip(tips, "0", "$vibration_off") && add_tip(tips, "1", "$weak") &&
            add_tip(tips, "2", "$fairly_strong") && add_tip(tips, "3", "$strong");
        return tips.size();
    }
};

cmd_vibration vibration_cmd;
cmd_on_off_mask invert_y_axis_cmd("invert_y_axis", &g_engine_flags, engine_flag_invert_y,
                                  engine_flag_invert_y, engine_flag_invert_y,
                                  cmd_enabled | cmd_lower_case | cmd_save);

} // namespace
