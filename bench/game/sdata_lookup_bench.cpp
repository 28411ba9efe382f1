// A firearm asking its mounted items what they change of it, as every shot and state change does.
//
// sdata_lookup: 100,000 rounds; in each a firearm asks its three mounted items for its record,
// then a state motion, the shot sound and a tuning value from it. Each item carries records for
// six host weapons with four states of three motions each. Ours scans the items' records by the
// host's 32-bit key and the states by name handle; the baseline finds the host's record by its
// name in a std::unordered_map<std::string>, the state likewise, the motion by strcmp of its
// selector's text, and the sound and the value in maps by key text.
#include "core/crc/crc32.h"
#include "game/items/item_params.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int item_count = 3, host_count = 6, state_count = 4, anim_count = 3;
constexpr int rounds = 100000;
const char* const state_names[state_count] = {"idle", "fire", "reload", "aim"};

std::string host_name(int h) {
    return "yard_rifle_" + std::to_string(h * 37 % 100);
}
std::string motion_name(int item, int host, int state, int anim) {
    return "m_" + std::to_string(item) + "_" + std::to_string(host) + "_" + std::to_string(state) + "_" +
           std::to_string(anim);
}

// The same pseudo-random sequence of (host, state, selector) for both sides.
struct query {
    int host, state, anim;
};
std::vector<query> queries() {
    std::vector<query> q(rounds);
    uint32_t x = 2024;
    for (query& v : q) {
        x = x * 1103515245u + 12345u;
        v.host = int((x >> 16) % host_count);
        x = x * 1103515245u + 12345u;
        v.state = int((x >> 16) % state_count);
        v.anim = int((x >> 8) % anim_count);
    }
    return q;
}

void sdata_lookup_ours(benchmark::State& state) {
    std::vector<weapon_item_section> items(item_count);
    str_shared states[state_count];
    for (int s = 0; s < state_count; ++s)
        states[s] = str_shared(state_names[s]);
    std::vector<uint32_t> keys;
    for (int h = 0; h < host_count; ++h) {
        const std::string n = host_name(h);
        keys.push_back(crc32(n.c_str(), n.size()));
    }
    for (int i = 0; i < item_count; ++i)
        for (int h = 0; h < host_count; ++h) {
            weapon_sdata* d = items[i].modifiers.emplace_back();
            d->name = str_shared(host_name(h).c_str());
            d->key = keys[h];
            d->sounds[weapon_sdata::snd_shot].name = str_shared(("shot_" + std::to_string(i)).c_str());
            d->numbers[weapon_sdata::pressure_shot_drop] = float(i + h);
            for (int s = 0; s < state_count; ++s) {
                weapon_state_motions* m = d->motions.emplace_back();
                m->state = states[s];
                for (int a = 0; a < anim_count; ++a) {
                    weapon_motion_anim* w = m->anims.emplace_back();
                    w->animation.build(str_shared(motion_name(i, h, s, a).c_str()), nullptr);
                    w->id = uint16_t(a);
                }
            }
        }
    const std::vector<query> q = queries();
    for (auto _ : state) {
        uintptr_t sum = 0;
        float value = 0.0f;
        for (const query& k : q)
            for (const weapon_item_section& item : items) {
                const weapon_sdata* d = item.find_sdata(keys[k.host]);
                if (!d) continue;
                sum += reinterpret_cast<uintptr_t>(d->find_motion(states[k.state], uint32_t(k.anim)));
                sum += reinterpret_cast<uintptr_t>(d->sounds[weapon_sdata::snd_shot].name.c_str());
                value += d->numbers[weapon_sdata::pressure_shot_drop];
            }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(value);
    }
}

struct baseline_anim {
    std::string selector, motion;
};
struct baseline_record {
    std::unordered_map<std::string, std::vector<baseline_anim>> states;
    std::unordered_map<std::string, std::string> sounds;
    std::unordered_map<std::string, float> values;
};
using baseline_item = std::unordered_map<std::string, baseline_record>;

void sdata_lookup_baseline(benchmark::State& state) {
    std::vector<baseline_item> items(item_count);
    std::vector<std::string> hosts;
    for (int h = 0; h < host_count; ++h)
        hosts.push_back(host_name(h));
    const std::string selectors[anim_count] = {"0", "1", "2"};
    for (int i = 0; i < item_count; ++i)
        for (int h = 0; h < host_count; ++h) {
            baseline_record& r = items[i][hosts[h]];
            r.sounds["snd_shot"] = "shot_" + std::to_string(i);
            r.values["pressure_shot_drop"] = float(i + h);
            for (int s = 0; s < state_count; ++s)
                for (int a = 0; a < anim_count; ++a)
                    r.states[state_names[s]].push_back({selectors[a], motion_name(i, h, s, a)});
        }
    const std::string states[state_count] = {state_names[0], state_names[1], state_names[2], state_names[3]};
    const std::string snd_shot = "snd_shot", pressure = "pressure_shot_drop";
    const std::vector<query> q = queries();
    for (auto _ : state) {
        uintptr_t sum = 0;
        float value = 0.0f;
        for (const query& k : q)
            for (const baseline_item& item : items) {
                const auto r = item.find(hosts[k.host]);
                if (r == item.end()) continue;
                const auto st = r->second.states.find(states[k.state]);
                if (st != r->second.states.end())
                    for (const baseline_anim& a : st->second)
                        if (std::strcmp(a.selector.c_str(), selectors[k.anim].c_str()) == 0) {
                            sum += reinterpret_cast<uintptr_t>(a.motion.c_str());
                            break;
                        }
                const auto snd = r->second.sounds.find(snd_shot);
                if (snd != r->second.sounds.end()) sum += reinterpret_cast<uintptr_t>(snd->second.c_str());
                const auto v = r->second.values.find(pressure);
                if (v != r->second.values.end()) value += v->second;
            }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(sdata_lookup_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(sdata_lookup_baseline)->Unit(benchmark::kMicrosecond);

} // namespace
