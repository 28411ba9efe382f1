/*
 * Writes and reads back the header of a saved file, builds the names files are saved under, and
 * walks the save folder. Reading goes through two small cursor readers that share one offset: each
 * either takes its field and moves the offset on, or fails, which ends the whole read.
 * read_saved_file_header picks the unpacking by the file's first four bytes, and both kinds then
 * pass the same header check.
 */
#include "game/session/save/save_files.h"

#include <cstring>
#include <string>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "engine/startup/core_globals.h"
#include "platform/os/os_files.h"
#include "core/strings/str_helpers.h"

namespace {

constexpr uint32_t container_magic = 0x505A4544; // "DEZP"
constexpr uint32_t record_magic = 0x6D747261;    // "artm"

// The text returned points into the caller's bytes, so it lives no longer than they do. The length
// leaves out the zero byte while the offset steps past it: "ab" at offset 4 gives length 2 and
// moves the offset to 7.
bool read_text(const uint8_t* bytes, uint32_t n, uint32_t& at, const char** text, uint32_t* length) {
    const void* end = at < n ? std::memchr(bytes + at, 0, n - at) : nullptr;
    if (!end) return false;
    *text = reinterpret_cast<const char*>(bytes + at);
    *length = uint32_t(static_cast<const uint8_t*>(end) - (bytes + at));
    at += *length + 1;
    return true;
}

bool read_u32(const uint8_t* bytes, uint32_t n, uint32_t& at, uint32_t* v) {
    // Testing the offset first keeps the unsigned subtraction from wrapping. The copy below is
    // bytewise because a number that follows a text can start at any offset.
    if (at > n || n - at < 4) return false;
    std::memcpy(v, bytes + at, 4);
    at += 4;
    return true;
}

} // namespace

void write_save_header(storage_data_t* w, const char* level_name, const char* build) {
    const char* level = level_name ? level_name : "";
    const char* tag = build ? build : "";
    // The CRC covers the text without its zero byte, matching the length read_text hands to the
    // check on reading.
    const uint32_t level_crc = crc32(level, std::strlen(level));
    const uint32_t build_crc = crc32(tag, std::strlen(tag));
    w->wb.write(&level_crc, 4);
    w->wb.write(level, uint32_t(std::strlen(level) + 1));
    w->wb.write(&build_crc, 4);
    w->wb.write(tag, uint32_t(std::strlen(tag) + 1));
    const uint16_t version = save_header_version;
    w->wb.write(&version, 2);
}

bool read_save_header_bytes(const uint8_t* bytes, uint32_t n, str_shared* level_name, uint32_t* length) {
    if (!bytes) return false;
    uint32_t at = 0, level_crc = 0, build_crc = 0, level_length = 0, build_length = 0;
    const char *level = nullptr, *build = nullptr;
    if (!read_u32(bytes, n, at, &level_crc) || !read_text(bytes, n, at, &level, &level_length)) return false;
    if (!read_u32(bytes, n, at, &build_crc) || !read_text(bytes, n, at, &build, &build_length)) return false;
    // Both readers leave the offset at or below n, so this subtraction cannot wrap.
    if (n - at < 2) return false;
    uint16_t version = 0;
    std::memcpy(&version, bytes + at, 2);
    // Only the texts' own CRCs are checked: a save of another build is still this game's save.
    if (crc32(level, level_length) != level_crc || crc32(build, build_length) != build_crc) return false;
    if (version > save_header_version) return false;
    // The outputs are written only after every check has passed, so a false result leaves them as
    // they were.
    if (level_name) *level_name = str_shared(level, level_length, 0);
    if (length) *length = at + 2;
    return true;
}

bool save_name_acceptable(const char* name) {
    const char* n = name ? name : "";
    // A null name counts as empty and passes; campaign_save_name turns either into the automatic
    // save.
    const bool ok = std::strlen(n) <= save_name_max && !std::strpbrk(n, "/\\:") && !std::strstr(n, "..");
    if (!ok)
        log_printf("! save name '%.80s' refused: a save's name is a plain file name of at most %u characters",
                   n, unsigned(save_name_max));
    return ok;
}

str_shared campaign_save_name(const char* name) {
    const std::string n = g_core.campaign_marker + "_" + (name && *name ? name : "auto_save");
    return str_shared(n.c_str());
}

str_shared player_file_name(const char* level_name) {
    std::string n = level_name ? level_name : "";
    for (char& c : n)
        if (c == '\\' || c == '/') c = '_';
    n += ".player";
    return str_shared(n.c_str());
}

void list_campaign_saves(u_vector<str_shared>& out) {
    const char* config = console::instance()->config_name;
    // This comes before the folder and campaign checks, so the configuration is listed even when
    // they end the function early.
    if (user_file_exists(config)) out.push_back(str_shared(config));
    const std::string prefix = g_core.campaign_marker + "_";
    const str_shared auto_name = campaign_save_name(nullptr);
    const char* folder = user_folder(1);
    // With an empty campaign marker the prefix would be a bare "_" and match files of no campaign.
    if (!folder || !*folder || g_core.campaign_marker.empty()) return;
    plat::folder_listing list(folder);
    while (const char* name = list.next()) {
        // A name must be longer than the prefix, which also keeps the copy below within it: for
        // the prefix "abc_", "abc_" is skipped and "abc_x" goes on.
        if (std::strlen(name) <= prefix.size()) continue;
        const std::string head(name, prefix.size());
        if (!str_iequal(head.c_str(), prefix.c_str())) continue;
        // Files being written beside their target are not saves yet.
        if (std::strstr(name, ".tmp.")) continue;
        if (str_iequal(name, auto_name.c_str())) continue;
        if (!out.push_back(str_shared(name))) return;
    }
}

int32_t read_saved_file_header(const char* name, str_shared* level_name, int32_t* header_value) {
    if (!name || !*name) return 0;
    // The reader comes without a reference: this one is the first.
    ref_ptr<autofree_reader> file(user_file_read(name, 1));
    // Four bytes are the least that can hold the magic number copied below.
    if (!file || file->size < 4) return 0;
    const uint8_t* bytes = file->data;
    const uint32_t n = uint32_t(file->size);
    uint32_t magic = 0;
    std::memcpy(&magic, bytes, 4);
    storage_ref header;
    int32_t kind = 0;
    if (magic == container_magic) {
        save_data save;
        if (!save_read(save, bytes, n, true, name) || !save_unpack(save, &header, nullptr, nullptr, true))
            return 0;
        kind = 0;
    } else if (magic == record_magic) {
        if (!save_read_packed_record(bytes, n, &header)) return 0;
        kind = 1;
    } else {
        return 0;
    }
    // The level name is filled in here, and the kind only after this succeeds, so a failed read
    // never reports a kind.
    if (!header || !read_save_header_bytes(header->bytes(), header->content_length(), level_name)) return 0;
    if (header_value) *header_value = kind;
    return 1;
}
