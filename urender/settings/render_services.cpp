/*
 * Keeps the pointer to the installed services object and answers the renderer's questions through
 * it, or with a neutral value when there is none. The free functions load the pointer once into a
 * local, so an uninstall between the test and the call cannot turn it null. The view record has a
 * pointer of its own because it is installed separately. The bodies of render_services' own
 * methods serve an installed object that does not override them, and give the same neutral
 * answers.
 */
#include "urender/settings/render_services.h"
#include "core/seams/seam.h"

#include <atomic>
#include <cstring>

#include "platform/os/os_clock.h"

namespace {

ORVEL_SEAM(render_services, g_services, "render_services");
// Fallbacks handed out by address, so callers can read and write through the result without a null
// test.
view_distance_record g_own_view;
std::atomic<view_distance_record*> g_view{nullptr};
uint8_t g_own_rendering = 0;
uint32_t g_own_frames_after_load = 0;

} // namespace

void render_set_services(render_services* s) {
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // the finished object behind it. It does not wait for calls already running on the previous
    // object.
    g_services.store(s, std::memory_order_release);
}

render_services* render_get_services() {
    return g_services.load(std::memory_order_acquire);
}

void render_set_view_record(view_distance_record* record) {
    g_view.store(record, std::memory_order_release);
}

const char* render_command_line() {
    render_services* s = render_get_services();
    const char* c = s ? s->command_line() : nullptr;
    return c ? c : " ";
}

bool render_command_line_has(const char* option) {
    // A plain, case-sensitive substring search: "-nvperf" would also match inside a longer option,
    // and an upper-case option cannot match the lower-cased line.
    return strstr(render_command_line(), option) != nullptr;
}

uint32_t render_processor_count() {
    render_services* s = render_get_services();
    // Bits 2 to 9 hold the count: a word of 0x22 gives 8, with the SSE2 bit shifted out.
    return s ? (s->processor_word() >> 2) & 0xffu : 1u;
}

uint32_t render_engine_state() {
    render_services* s = render_get_services();
    return s ? s->engine_state() : render_engine_startup;
}

taskpool* render_tasks() {
    render_services* s = render_get_services();
    return s ? s->tasks() : nullptr;
}

view_distance_record* render_view_record() {
    view_distance_record* v = g_view.load(std::memory_order_acquire);
    return v ? v : &g_own_view;
}

uint8_t* render_rendering_flag() {
    render_services* s = render_get_services();
    uint8_t* f = s ? s->rendering_flag() : nullptr;
    return f ? f : &g_own_rendering;
}

uint32_t* render_frames_after_load() {
    render_services* s = render_get_services();
    uint32_t* f = s ? s->frames_after_load() : nullptr;
    return f ? f : &g_own_frames_after_load;
}

uint32_t render_services::now_ms() {
    // Multiplying before dividing keeps the milliseconds. The result wraps after about 49.7 days,
    // so take differences in unsigned arithmetic.
    return uint32_t(plat::counter() * 1000 / plat::counter_frequency());
}

void render_services::progress(const char*) {}

void render_services::frame_join(const char*) {}

void render_frame_join(const char* label) {
    if (render_services* s = g_services.load(std::memory_order_acquire)) s->frame_join(label);
}

const char* render_services::language() {
    return "us";
}

const char* render_language() {
    render_services* s = g_services.load(std::memory_order_acquire);
    const char* l = s ? s->language() : nullptr;
    // An empty name counts as no name.
    return l && *l ? l : "us";
}

void render_progress(const char* phase) {
    if (render_services* s = g_services.load(std::memory_order_acquire)) s->progress(phase);
}

uint32_t render_now_ms() {
    render_services* s = g_services.load(std::memory_order_acquire);
    if (s) return s->now_ms();
    return uint32_t(plat::counter() * 1000 / plat::counter_frequency());
}

uint32_t* render_services::turn_around_counter() {
    return nullptr;
}

uint32_t render_services::turn_around_total() {
    return 0;
}

uint32_t* render_turn_around_counter() {
    render_services* s = g_services.load(std::memory_order_acquire);
    return s ? s->turn_around_counter() : nullptr;
}

uint32_t* render_services::warmup_frames() {
    return nullptr;
}

uint32_t* render_services::screen_width() {
    return nullptr;
}

float* render_services::screen_aspect() {
    return nullptr;
}

bool render_services::loader_starting() {
    return false;
}

void render_services::loading_screen_begin(const view_state&) {}
void render_services::loading_screen_draw(const view_state&) {}
void render_services::loading_screen_end(const view_state&) {}

float* render_screen_aspect() {
    render_services* s = g_services.load(std::memory_order_acquire);
    return s ? s->screen_aspect() : nullptr;
}

uint32_t* render_screen_width() {
    render_services* s = g_services.load(std::memory_order_acquire);
    return s ? s->screen_width() : nullptr;
}

uint32_t* render_warmup_frames() {
    render_services* s = g_services.load(std::memory_order_acquire);
    return s ? s->warmup_frames() : nullptr;
}

uint32_t render_turn_around_total() {
    render_services* s = g_services.load(std::memory_order_acquire);
    return s ? s->turn_around_total() : 0;
}
