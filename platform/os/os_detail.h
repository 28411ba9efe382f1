// platform/os: helpers its own files share; nothing outside platform/os includes this.
#pragma once

#include <string>

namespace plat::detail {

// The effective user's login name and home folder from the user database (either may come back
// empty); false when there is no entry.
bool user_entry(std::string* name, std::string* home);

// make_dirs with the permission bits for the folders it creates.
bool make_dirs_mode(const std::string& path, unsigned mode);

} // namespace plat::detail
