// vfs: the virtual file system over the packed content and the loose files under the content root.
//
// Content paths keep the system's backslash form ("content\maps\..."). Until the packed archive
// reader is mounted, lookups see the loose files under the content root only.
#pragma once

#include <cstdint>
#include <string>

class vfs {
  public:
    // Creates and mounts the file system on first use.
    static vfs* instance();
    void unmount();
    const std::string& content_root() const { return root_; }
    void set_content_root(const std::string& root) { root_ = root; }
    // Host path of a loose content file ("" when the path is unsafe).
    std::string host_path(const char* path) const;

  private:
    std::string root_;
};

bool vfs_exists_instance();
bool vfs_file_exists(const char* path);
uint32_t vfs_file_size(const char* path);
