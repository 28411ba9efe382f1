// The script-block registry: one entry per block class (class id and its factory). The block classes
// register with the script subsystem; the shell only clears the registry at shutdown.
#pragma once

#include <cstdint>

class block_factory {
  public:
    virtual ~block_factory() = default;
    virtual const char* name() const = 0;
};

struct block_registry_entry {
    uint32_t class_id;
    block_factory* factory;
};

void block_registry_add(uint32_t class_id, block_factory* f);
uint32_t block_registry_size();
// Releases every entry and frees the registry's storage.
void block_registry_clear();

// Registers every script-block class with the registry; the game object's start-up calls it once.
// No block class is registered yet.
void register_script_blocks();
