// The world's per-frame update lists: run at the end of the main thread's per-frame work (it starts
// the visual transform batches), committed before the game update reads them, cleared at shutdown.
#pragma once

#include <atomic>
#include <cstdint>

class update_lists {
  public:
    void run();
    // Waits until every outstanding batch has finished, running queued tasks meanwhile.
    void commit();
    void clear();
    std::atomic<int32_t> outstanding{0};
};
