// Two process-wide lists of the script runtime that a level teardown empties: the blocks that take
// input events (a block on it is told about key and pad input; it does not own the block), and the
// global container table, which owns the script containers it holds. Both belong to the thread
// that loads and unloads levels.
#pragma once

#include <cstdint>

class vs_block;
class vs_container;

// Input receivers: a block is listed once.
bool block_input_receiver_add(vs_block* b);
void block_input_receiver_remove(vs_block* b);
uint32_t block_input_receiver_count();
// Forgets every receiver and frees the list's storage.
void block_input_receivers_free();

// The container table takes ownership of the container (false, not taken, when it cannot grow).
bool vs_container_table_add(vs_container* c);
uint32_t vs_container_table_count();
// Deletes every container of the table, last first, and frees the table.
void vs_container_table_release();
