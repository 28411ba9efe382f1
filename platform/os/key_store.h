// platform/os: the per-user key store (the registry of the current user). Callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Keys are backslash paths ("Software\\Tollamy-Games\\Orvel Nivra"), values are named DWORDs or
// strings; key paths and value names compare case-insensitively (ASCII), as the registry does, and
// keep the spelling they were created with. The store is one text file ("registry" under
// config_dir()/orvel-nivra, or the file given to key_store_set_file), rewritten atomically on every
// change and read again whenever it changed on disk:
//     [Software\Tollamy-Games\Orvel Nivra]
//     BadQuit=dword:00000001
//     Name="text with \" \\ \n escaped"
// Lines that cannot be read are logged and skipped (and dropped at the next rewrite). A file that
// exists but cannot be read is never overwritten: writes fail until it can be. A null value name is
// the key's unnamed value; a null text is "". Key paths holding a line break are refused.
enum class key_value_type { missing, dword, string };

key_value_type key_store_type(const char* key, const char* value);
bool key_store_read_dword(const char* key, const char* value, uint32_t* out); // false: missing or not a DWORD
// false: missing or not a string
bool key_store_read_string(const char* key, const char* value, std::string* out);
bool key_store_write_dword(const char* key, const char* value, uint32_t v);
bool key_store_write_string(const char* key, const char* value, const char* text);
bool key_store_delete_value(const char* key, const char* value); // true when gone afterwards
void key_store_set_file(const std::string& path);                // tests and tools; "" returns to the default
std::string key_store_file();

} // namespace plat
