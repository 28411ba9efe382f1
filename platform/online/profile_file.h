// platform/online: the offline profile file — the user id, achievements, stats and leaderboards of
// the local services, as one binary file. The file may have been damaged or edited: every size and
// count is checked against what is left, and a file that fails any check decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::online {

struct board_entry {
    uint64_t user = 0;
    std::string name; // the persona at upload time
    int32_t score = 0;
    std::vector<int32_t> details; // at most max_details
};

struct board {
    std::string name;
    uint8_t sort = 0;    // 1 ascending, 2 descending
    uint8_t display = 0; // 1 numeric, 2 seconds, 3 milliseconds
    std::vector<board_entry> entries;
};

struct profile_data {
    uint64_t user = 0;
    std::vector<std::string> achievements; // unlocked names
    std::vector<std::pair<std::string, int32_t>> stats;
    std::vector<board> boards;
};

constexpr uint32_t profile_magic = 0x4C504E4F; // "ONPL" in the file
constexpr uint32_t profile_version = 1;
constexpr size_t max_name_bytes = 1024;
constexpr size_t max_details = 64;

std::string profile_encode(const profile_data& p);
// False (out left cleared) when the bytes are not a whole, consistent profile.
bool profile_decode(const void* data, size_t size, profile_data* out);
// The user id of a profile whose 16-byte header (magic, version, id) is intact, whatever follows
// it: a profile cut short or with bytes after it still names its user. 0 when the header is not.
uint64_t profile_header_user(const void* data, size_t size);

// The copy of the user id kept beside the profile ("profile.id": 16 lower-case hexadecimal digits
// and a line end), so that a profile damaged beyond its header still keeps the user's folders.
std::string user_id_text(uint64_t user);
uint64_t user_id_parse(const std::string& text); // 0 unless the text is such a line

} // namespace plat::online
