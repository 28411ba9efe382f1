// The object factory: one creator per class id (the CRC-32 of the class-id text), kept sorted by id.
// Objects are only ever made by class id through it; the shell reaches it through the engine's
// object-creation callback.
#pragma once

#include <cstdint>

class object_creator {
  public:
    explicit object_creator(const char* class_text);
    virtual ~object_creator() = default;
    // Allocates the class's object, runs its constructor chain and post_construct; null when the
    // heap is exhausted.
    virtual void* create() = 0;
    // create, then the class parameters for (class id, key), then the object's initialisation.
    virtual void* create_and_init(uint32_t static_data_key) {
        (void)static_data_key;
        return create();
    }
    uint32_t class_id;
    const char* class_text;
};

// Registers a creator; false when its class id is taken already.
bool object_factory_register(object_creator* c);
object_creator* object_factory_find(uint32_t class_id);
uint32_t object_factory_count();
// Deletes every creator (shutdown).
void object_factory_clear();

// The engine's object-creation callback: find the class's creator and run its create-and-init.
void* create_object_by_class(uint32_t class_id, uint32_t static_data_key);
