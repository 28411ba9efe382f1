// The process's core globals, filled once by core_init, and the start-up driver.
#pragma once

#include <cstdint>
#include <string>

struct core_globals_t {
    std::string engine_name;
    std::string user_name;
    std::string computer_name;
    // Local application data and documents, each ending in "Tollamy Games/Orvel Nivra/".
    std::string save_roots[2];
    std::string content_root;
    std::string campaign_marker = "Ulmar";
    uint32_t campaign_both = 0;
    uint32_t core_init_count = 0;
    uint32_t processor_word = 0;
    uint64_t allocation_granularity = 0;
    // Clock constants: counter and time-stamp frequencies per second, millisecond and microsecond,
    // with their reciprocals.
    uint64_t qpc_per_s = 1, qpc_per_ms = 1, qpc_per_us = 1;
    float qpc_inv_s = 1, qpc_inv_ms = 1, qpc_inv_us = 1;
    uint64_t tsc_per_s = 1, tsc_per_ms = 1, tsc_per_us = 1;
    float tsc_inv_s = 1, tsc_inv_ms = 1, tsc_inv_us = 1;
    uint64_t tsc_at_calibration = 0;
    uint64_t counter_at_calibration = 0;
    uint32_t ms_at_calibration = 0;
    uint32_t ms_after_calibration = 0;
    uint32_t logical_processors() const { return (processor_word >> 2) & 0xff; }
};

extern core_globals_t g_core;

// The cached, normalised command line (built on the first call from the raw text).
const char* command_line();
void command_line_set_raw(const char* raw);
// Normalisation alone, for tests: the cache the given raw text gives.
std::string command_line_normalise(const char* raw);
// True when the option is a whole word of the cached command line (core/strings/cmd_options.h).
bool command_line_has(const char* option);
// Test and benchmark mode from the cached command line.
void read_start_flags();
// Queues the "-map" and "-server" text of the cache to the console (after start-up).
void queue_start_lines(const char* cache);

bool single_instance_check();
void core_init();
void core_shutdown();
// False when the run cannot go on (no main window).
bool start_up();
void module_init();
// The module phase's installs, in the order module_init runs them: the published animation
// manager, the engine's sides of the renderer's and the console's interfaces, the map loader's
// work, then the game library's start (whose modules install theirs) and the object callbacks. The
// hook census runs the same.
void modules_install();
bool engine_create();
// The built-in default script (defaults), else the user configuration through "config_load".
// Start-up reads the user configuration twice (again: the second read); a file the first read found
// nowhere is not reported missing a second time.
void config_run(bool defaults, bool again = false);
// The binding lines, the pad preset and the vibration strength of the built-in default script,
// run again once the game object has handed the input object its actions and presets (the input
// object not live meanwhile).
void default_bindings_run();
// 1280 x 720, the lowest quality and anisotropy: what safe mode starts with.
void apply_safe_mode();
// After a run that did not end cleanly, asks whether to start in safe mode and applies it on Yes;
// then marks this run as not yet ended cleanly. True when safe mode was chosen.
bool safe_mode_prompt();
uint32_t bad_quit_read();
void bad_quit_write(uint32_t v);
void loader_progress(const char* phase);
std::string campaign_start_folder();
// True for the installed campaign's menu level, whatever the case of either name (level names arrive
// lower-cased from the console and as the content spells them from the loader); false with no menu
// level (both campaigns installed).
bool is_menu_level(const std::string& name);
// Which campaigns are installed, from their first levels in the file system (Ulmar when neither).
void campaign_probe();
void process_shutdown();
int process_entry(const char* command_text);

// The built-in default console script.
extern const char* const default_script[];

// Where the user's configuration and saves go; names that would leave the folder give "".
std::string user_file_path(const char* name);
bool user_config_exists(const char* name);
// Runs a configuration file's text: cut at every run of CR and LF, each piece (at most 4095
// characters) executed as a console line.
void config_text_run(const std::string& text);
// While set, "config_load" does not report a file missing again when it was the last one it found
// nowhere (start-up's second read of the user configuration). Commands run under the console's lock.
extern bool g_config_repeat_quiet;

// The registry key and value of the crash marker.
constexpr const char* registry_key = "Software\\Tollamy-Games\\Orvel Nivra";
