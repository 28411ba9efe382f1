// Serves the typed data and class parameter openers from a test's own records for one scope. For
// programs that link the core.
#pragma once

#include "core/archive/static_data.h"

namespace test_support {

// The lookup before it comes back when the scope ends, whichever way the test leaves.
class record_lookup_scope {
  public:
    explicit record_lookup_scope(record_lookup_fn fn) : previous_(static_data_lookup()) {
        static_data_set_lookup(fn);
    }
    ~record_lookup_scope() { static_data_set_lookup(previous_); }
    record_lookup_scope(const record_lookup_scope&) = delete;
    record_lookup_scope& operator=(const record_lookup_scope&) = delete;

  private:
    record_lookup_fn previous_;
};

} // namespace test_support
