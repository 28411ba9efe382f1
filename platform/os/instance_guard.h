// platform/os: the single-instance guard.
#pragma once

#include <string>

namespace plat {

// Holds an advisory lock (flock) on a file named after `name` in runtime_dir(). The first holder for
// a name wins, also between two guards of one process; the lock is released when the guard is
// destroyed or the process ends, however it ends. The lock file itself stays (removing it would let
// two holders lock different files of one name). A child made by fork shares the parent's lock
// until it execs (the descriptor is close-on-exec).
class instance_guard {
  public:
    instance_guard() = default;
    ~instance_guard();
    instance_guard(const instance_guard&) = delete;
    instance_guard& operator=(const instance_guard&) = delete;
    // true when this process now holds the name; false when another process (or guard) does, or
    // when the lock file cannot be opened (logged). A guard that already holds a name lets it go
    // first.
    bool acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }
    // After a refused acquire: true when another holder has the name, false when the lock file
    // could not be used at all (then nobody can tell whether another copy runs).
    bool busy() const { return busy_; }
    // The lock file for a name: characters outside [A-Za-z0-9._-] become '_', the name is cut at
    // 200 characters, and when anything was changed a hash of the whole name is appended, so two
    // names never share a file and no name reaches outside the folder.
    static std::string lock_file(const std::string& name);

  private:
    int fd_ = -1;
    bool busy_ = false;
};

} // namespace plat
