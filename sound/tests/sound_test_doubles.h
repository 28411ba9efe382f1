// Test doubles of the sound device's neighbours: an audio layer whose every answer a test sets,
// recording the calls the device makes, and the manager side the submission thread reads.
#pragma once

#include "platform/audio/audio.h"
#include "sound/device/xaudio_device.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sound_test {

namespace au = plat::audio;

// Polls on the calling thread with a 1 ms sleep between tries. The condition is tested before the
// clock, so one that already holds returns true even with a zero limit. The steady clock keeps the
// deadline unaffected by changes of the system time.
template <class F> bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Threads of this process with the given name.
inline int threads_named(const std::string& name) {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // A thread can exit between readdir and this open; the read then fails and the thread
            // is not counted. The kernel keeps at most 15 characters of a thread name, so a longer
            // argument matches nothing.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ++n;
        }
        closedir(d);
    }
    return n;
}

struct fake_device {
    std::string name;
    uint32_t channels = 2;
    uint32_t rate = 48000;
    bool default_role = false;
    bool fails = false;       // every query of it fails
    bool fails_again = false; // queries after the first fail
};

class fake_audio_layer final : public au::audio_layer {
  public:
    // What the next calls answer.
    uint32_t engine_result = au::ok;
    uint32_t count_result = au::ok;
    uint32_t output_result = au::ok;
    uint32_t source_result = au::ok;
    uint32_t opened_channels = 0;    // 0: the count asked for
    bool lost_while_opening = false; // the output's thread fails its first write before open returns
    std::string error_text = "the layer's reason";
    std::vector<fake_device> devices;

    // The state the device left.
    bool engine = false;
    bool output = false;
    bool source = false;
    bool started = false;
    int engines_created = 0;
    uint32_t output_channels_asked = 0;
    uint32_t source_channels = 0;
    float frequency_ratio = 0.0f;
    au::engine_listener* listener = nullptr;
    au::endpoint_listener* endpoint = nullptr;
    bool enumerator_released = false;

    // Holds the caller's pointer and not a copy of the samples, so a test can compare addresses to
    // tell which buffer was handed over.
    struct submission {
        const void* data;
        uint32_t bytes;
    };

    // Returns a copy made under the lock, so a test can walk it while another thread adds calls.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    std::vector<submission> submissions() const {
        std::lock_guard<std::mutex> g(m_);
        return submitted_;
    }
    size_t submission_count() const {
        std::lock_guard<std::mutex> g(m_);
        return submitted_.size();
    }
    // Submissions that found no source voice: a fault of the device.
    int stray_submissions() const { return stray_.load(); }
    // The output plays one queued buffer.
    void play_one() {
        // Lowers the count without ever going below zero, where the unsigned value would wrap. A
        // failed exchange reloads q, so a buffer queued meanwhile is not lost: with 2 queued, one
        // call leaves 1, and with 0 it does nothing.
        uint32_t q = queued_.load();
        while (q && !queued_.compare_exchange_weak(q, q - 1)) {
        }
    }
    uint32_t queued() const { return queued_.load(); }
    // Index of the first call named `name`, -1 when none.
    int index_of(const std::string& name) const {
        const auto c = calls();
        for (size_t i = 0; i < c.size(); ++i)
            if (c[i] == name) return int(i);
        return -1;
    }

    uint32_t engine_create() override {
        note("engine_create");
        // A refused creation is still in the call record but leaves engine and engines_created as
        // they were.
        if (engine_result != au::ok) return engine_result;
        engine = true;
        ++engines_created;
        return au::ok;
    }
    void engine_release() override {
        note("engine_release");
        // Releasing with an output and a source still open records engine_release, output_close,
        // source_destroy in that order, so a test can see by the record whether the device closed
        // them itself beforehand.
        if (output) output_close();
        engine = false;
    }
    uint32_t register_callbacks(au::engine_listener* l) override {
        note("register_callbacks");
        listener = l;
        return au::ok;
    }
    void unregister_callbacks() override {
        note("unregister_callbacks");
        listener = nullptr;
    }
    uint32_t device_count(uint32_t* count) override {
        note("device_count");
        if (count_result != au::ok) return count_result;
        *count = uint32_t(devices.size());
        return au::ok;
    }
    uint32_t device_details(uint32_t index, au::device_info* out) override {
        note("device_details " + std::to_string(index));
        if (index >= devices.size()) return au::error_device_detail;
        fake_device& d = devices[index];
        if (d.fails) return au::error_device_detail;
        // Marks the stored device, which is why d is a reference: this query succeeds and the next
        // one fails at the check above.
        if (d.fails_again) d.fails = true;
        *out = au::device_info{};
        au::copy_name(out->name, sizeof out->name, d.name.c_str());
        out->channels = d.channels;
        out->sample_rate = d.rate;
        out->default_role = d.default_role;
        return au::ok;
    }
    uint32_t output_open(uint32_t channels, uint32_t* opened) override {
        note("output_open");
        output_channels_asked = channels;
        if (output_result != au::ok) return output_result;
        output = true;
        *opened = opened_channels ? opened_channels : channels;
        // The listener runs on the calling thread, inside the open, with output already true. The
        // lock is not held here, so the listener may call back into the layer.
        if (lost_while_opening && listener) listener->on_critical_error(au::error_device_lost);
        return au::ok;
    }
    void output_close() override {
        note("output_close");
        if (source) source_destroy();
        output = false;
    }
    uint32_t source_create(uint32_t channels, uint32_t rate) override {
        note("source_create");
        if (source_result != au::ok) return source_result;
        // Any rate other than 44100 is refused, and source stays as it was.
        if (rate != 44100) return au::error_source;
        source = true;
        source_channels = channels;
        return au::ok;
    }
    void source_destroy() override {
        note("source_destroy");
        // Taken after note() has returned, because note() locks the same non-recursive mutex.
        // Clearing source under the lock that source_submit holds means a submission is either
        // recorded before the destruction or counted as stray after it. The queued count is left
        // alone; play_one lowers it.
        std::lock_guard<std::mutex> g(m_);
        source = false;
        started = false;
    }
    uint32_t source_set_frequency_ratio(float r) override {
        note("source_set_frequency_ratio");
        frequency_ratio = r;
        return au::ok;
    }
    uint32_t source_start() override {
        note("source_start");
        started = true;
        return au::ok;
    }
    // Does not go through note(): submissions have their own list and never appear in calls().
    uint32_t source_submit(const void* data, uint32_t bytes) override {
        std::lock_guard<std::mutex> g(m_);
        if (!source) {
            stray_.fetch_add(1);
            return au::error_submit;
        }
        submitted_.push_back({data, bytes});
        queued_.fetch_add(1);
        return au::ok;
    }
    uint32_t source_queued_buffers() override { return queued_.load(); }
    uint32_t endpoint_enumerator_create() override {
        note("endpoint_enumerator_create");
        return au::ok;
    }
    uint32_t endpoint_register(au::endpoint_listener* l) override {
        note("endpoint_register");
        endpoint = l;
        return au::ok;
    }
    void endpoint_unregister() override {
        note("endpoint_unregister");
        endpoint = nullptr;
    }
    void endpoint_enumerator_release() override {
        note("endpoint_enumerator_release");
        enumerator_released = true;
    }
    const char* last_error() const override { return error_text.c_str(); }

  private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(call);
    }
    // Guards calls_ and submitted_, and is mutable so that the const readers can lock it. The two
    // counters below are atomics and are read without it.
    mutable std::mutex m_;
    std::vector<std::string> calls_;
    std::vector<submission> submitted_;
    std::atomic<uint32_t> queued_{0};
    std::atomic<int> stray_{0};
};

// The manager side: its two flags and its output ring reduced to one mixed buffer and silence.
class fake_manager final : public xaudio_device_owner {
  public:
    std::atomic<bool> run{false};
    std::atomic<bool> mixing{false};
    std::atomic<bool> mixed_ready{false}; // the next buffer is the mixed one, else silence
    std::atomic<int> taken{0};
    // Both buffers hold 16384 samples and are told apart by address or by value, 1000 against 0.
    std::vector<int16_t> mixed = std::vector<int16_t>(8 * 2048, 1000);
    std::vector<int16_t> silence = std::vector<int16_t>(8 * 2048, 0);

    bool running() const override { return run.load(); }
    bool mixing_enabled() const override { return mixing.load(); }
    const void* next_output_buffer() override {
        taken.fetch_add(1);
        // The exchange makes the flag good for one buffer: after a test sets it, the next call
        // returns the mixed buffer and the following ones return silence until it is set again.
        return mixed_ready.exchange(false) ? mixed.data() : silence.data();
    }
};

} // namespace sound_test
