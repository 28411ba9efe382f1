// platform/os: the user's folders as the system names them. Callable from any thread.
#pragma once

#include <string>

namespace plat {

// The folders the system knows as "local application data" ($XDG_DATA_HOME, else ~/.local/share)
// and "documents" ($XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the
// config folder, else ~/Documents), created when missing. Empty on failure. No trailing slash.
// Relative XDG values are ignored, as the XDG rules say; without $HOME the home folder comes from
// the user database.
std::string local_app_data_dir();
std::string documents_dir();
std::string config_dir(); // $XDG_CONFIG_HOME, else ~/.config (created when missing)
// $XDG_RUNTIME_DIR when it is an existing writable folder, else $TMPDIR (same test), else the
// system's temp folder. Never created.
std::string runtime_dir();

} // namespace plat
