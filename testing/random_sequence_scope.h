// Seeds the engine's shared random sequence for one scope. For programs that link the core.
#pragma once

#include <cstdint>

#include "core/math/engine_random.h"

namespace test_support {

// The sequence goes on from where it was once the scope ends, for the tests after this one.
class random_sequence_scope {
  public:
    explicit random_sequence_scope(uint32_t seed) : saved_(engine_random_state()) {
        engine_random_seed(seed);
    }
    ~random_sequence_scope() { engine_random_seed(saved_); }
    random_sequence_scope(const random_sequence_scope&) = delete;
    random_sequence_scope& operator=(const random_sequence_scope&) = delete;

  private:
    uint32_t saved_;
};

} // namespace test_support
