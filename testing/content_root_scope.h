// Serves the process's file system from another content root for one scope. For programs that
// link the core.
#pragma once

#include <string>

#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"

namespace test_support {

// The process's records file is read once and kept, so the scope drops it on entry and on exit:
// neither the scope nor the tests after it read the records of the other root.
class content_root_scope {
  public:
    explicit content_root_scope(const std::string& root = "content/demo/")
        : previous_(vfs::instance()->content_root()) {
        vfs::instance()->set_content_root(root);
        config_bin().adopt(nullptr);
    }
    ~content_root_scope() {
        vfs::instance()->set_content_root(previous_);
        config_bin().adopt(nullptr);
    }
    content_root_scope(const content_root_scope&) = delete;
    content_root_scope& operator=(const content_root_scope&) = delete;

  private:
    std::string previous_;
};

} // namespace test_support
