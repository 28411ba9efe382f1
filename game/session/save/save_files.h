// The game's files in the save folder: the header every saved file begins with, the names the
// game saves under, the listing of the current campaign's saves and the header check the save
// enumeration asks for.
//
// A campaign save name is the campaign id, "_" and the save's name; a player image is also kept
// under the level's name with its separators turned into "_" and ".player" appended. Both begin
// with the campaign id, so the listing finds them by that prefix. A file holds either a game save
// (the "DEZP" container, whose header block begins with the header) or a player image (an "artm"
// record whose data begins with it). Any thread.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct storage_data_t;

constexpr uint16_t save_header_version = 30;

// Appends the header: u32 CRC-32 of the level name, the name and a zero byte, u32 CRC-32 of the
// build text, the text and a zero byte, u16 version 30.
void write_save_header(storage_data_t* w, const char* level_name, const char* build);
// Reads a header from the front of the bytes into *level_name: false when a text is not ended
// within them, a CRC differs from its text or the version is above 30.
// *length (when given) takes the header's byte count.
bool read_save_header_bytes(const uint8_t* bytes, uint32_t n, str_shared* level_name,
                            uint32_t* length = nullptr);

// A save's name names a file of the save folder and nothing else: at most 64 characters, without
// "/", "\", ".." or ":". Otherwise one log line and false.
constexpr uint32_t save_name_max = 64;
bool save_name_acceptable(const char* name);

// "<campaign>_<name>", "auto_save" for an empty or null name.
str_shared campaign_save_name(const char* name);
// The level's player image name: "tessik\l01_x" gives "tessik_l01_x.player".
str_shared player_file_name(const char* level_name);

// Appends the names of the current campaign's files in the save folder (the prefix compared
// without case), the campaign's automatic save left out (the enumeration adds that itself), and
// first the user configuration's name when that file exists.
void list_campaign_saves(u_vector<str_shared>& out);

// Reads the header of a saved file of the save folder. 1 with the level as *level_name and the
// kind of file as *header_value (0 a game save, 1 a player image); 0 when the file is missing,
// damaged or neither kind.
int32_t read_saved_file_header(const char* name, str_shared* level_name, int32_t* header_value);
