// Physics model files: one description per visual model, under "content\meshes\" with the model's
// name and the extension ".pbi33x". The world names the file with make_physics_model_path and reads
// it with load_physics_description, over the bytes of an asynchronous read when it has them.
#pragma once

#include <cstdint>

#include "physics/descriptions/binary_desc_stream.h"

class NX_SDK_HOLDER;

constexpr uint32_t physics_path_chars = 260;
constexpr const char* physics_model_extension = ".pbi33x";

// "content\meshes\" + the model name cut at its last "." + the extension, into `out`; a name with
// no "." keeps every character. Cut to the buffer (259 characters and the terminator).
char* make_physics_model_path(const char* model_name, char (&out)[physics_path_chars], const char* extension);

// Reads the description at path into the holder through the stream of the kind. Paths ending
// exactly in ".pml2" or ".dae" are the editors' own formats: nothing is read and the load
// succeeds with the holder's empty description. False when no stream opens, or when the read
// fails part-way: then the path is logged and the holder keeps an empty description, so a damaged
// file never leaves half a model behind.
bool load_physics_description(const char* path, NX_SDK_HOLDER& holder, uint32_t kind,
                              const desc_memory_block* block);
