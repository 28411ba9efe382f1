// save_data: a saved game in memory and its container "DEZP".
//
// The game session fills three sections: "header" directly, "dynamic" and "active" as pairs of chunks
// (one pair per object). save_pack packs them with LZ4: the header as one framed block, the other two
// as streams of framed blocks that may refer back into the 64 KB before them. Chunks are never
// concatenated whole: they stream through one 192 KB input buffer, and the output is sized exactly
// once all its blocks are known. Packing yields between blocks, since it runs beside the game.
//
// Container (little-endian u32s): magic "DEZP"; for "header", "dynamic", "active" in that order the
// unpacked size, the CRC-32 of the name and the stored size; then the three sections' stored bytes.
//
// Loading is strict and never touches what it was given until everything checked: a wrong magic, a
// name CRC that differs, stored sizes that do not add up to the bytes given, a stream that does not
// decode to exactly its unpacked size or leaves packed bytes unused are refused with a log line.
//
// A save_data is used by one thread at a time; the owner hands it to the I/O thread for packing
// and does not touch it until the request completes.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/storage/storage_data.h"

class file_writer;
class memory_reader;
class str_shared;

constexpr uint32_t save_magic = 0x505A4544;      // "DEZP"
constexpr uint32_t save_record_tag = 0x6D747261; // "artm"
constexpr uint32_t save_container_header_size = 40;
constexpr uint32_t save_chunk_input_bytes = 196608;  // three 64 KB windows
constexpr uint32_t save_chunk_output_bytes = 197403; // its framed bound
constexpr uint32_t save_section_reserve = 524288;
// The game object's version text, written into every packed record.
extern const char* const save_version_text;

enum save_state : uint32_t {
    save_state_empty = 0,
    save_state_filled = 1, // header and chunk list present, not packed
    save_state_packed = 2, // three packed sections, ready to write or just read
};

struct save_section {
    storage_ref data;
    uint32_t unpacked_size = 0;
    // The section's packed (or filled) bytes: max(cursor offset, end mark).
    uint32_t stored_size() const { return data ? data->content_length() : 0; }
};

// One object's contribution: a chunk of the dynamic section and a chunk of the active section.
struct save_chunk {
    storage_ref dynamic;
    storage_ref active;
};

struct save_data {
    uint32_t state = save_state_empty;
    save_section header;
    save_section dynamic;
    save_section active;
    // 32-bit counts: a level may hold more objects than a 16-bit vector could.
    u_vector32<save_chunk> chunks;

    save_data() = default;
    save_data(const save_data&) = delete;
    save_data& operator=(const save_data&) = delete;
    ~save_data() { clear(); }

    // Appends a chunk pair (either may be null) and marks the save filled; false when out of memory.
    bool add_chunk(storage_ref dynamic_chunk, storage_ref active_chunk);
    // State 0: the three buffers released with their sizes, the chunk list emptied.
    void clear();
};

// State 1 -> 2. yield_ms is slept after every compressed block (the "$" request passes 1). False,
// with the save left filled and nothing half-packed, when a buffer could not be had (logged).
bool save_pack(save_data& save, uint32_t yield_ms);

// One framed block of n bytes in a new exactly sized buffer; null when out of memory (logged).
storage_ref save_compress_block(const void* bytes, uint32_t n);

// Packs the concatenation of `count` buffers (null buffers count as empty) as one LZ4 stream of
// framed blocks appended to *out (created when null), and sets *unpacked_size to the bytes taken.
// False when out of memory (logged); *out is then unchanged.
bool save_compress_chunks(const storage_data_t* const* buffers, uint32_t count, storage_ref* out,
                          uint32_t* unpacked_size, uint32_t yield_ms);

// Unpacks `packed_length` bytes into *out (created when null) so that it holds exactly
// `unpacked_size` bytes; `stream` for a sequence of framed blocks, else one framed block. Returns
// the unpacked size, or 0 (with *out untouched, logged) when the bytes do not decode to exactly that
// size or some packed bytes are left over. An empty section (both sizes 0) gives an empty buffer.
uint32_t save_decompress(const void* packed, uint32_t packed_length, storage_ref* out, uint32_t unpacked_size,
                         bool stream);

// Writes the container into a buffer / through a writer; logs "*compressed* %d bytes (%d kb)".
// False (nothing written for the buffer form) when the save is not packed or memory ran out.
bool save_write_memory(const save_data& save, storage_data_t* buffer);
bool save_write_stream(const save_data& save, file_writer& stream);

// Reads a container of `length` bytes into `save` (state 2): the header's stored bytes, and unless
// header_only also the dynamic's and active's, copied into exactly sized buffers. False, with `save`
// untouched, for a wrong magic, a section name CRC that differs, or stored sizes that do not match
// the length (logged with `name`).
bool save_read(save_data& save, const void* bytes, uint32_t length, bool header_only, const char* name);

// Unpacks the three sections of a packed save into the caller's buffers (header_only: only the
// header). False when one of them is damaged (logged); the outputs are then all left as they were.
bool save_unpack(const save_data& save, storage_ref* header, storage_ref* dynamic, storage_ref* active,
                 bool header_only);

// A packed save as a whole file, written durably: temporary file beside it, fsync, rename, fsync of
// the folder. A failure or a crash at any point leaves the previous file as it was.
bool save_write_file(const save_data& save, const char* path);
// The largest container file read; a larger one is refused with a line before anything is read.
constexpr uint32_t save_file_read_limit = 256u << 20;
// Reads and checks a whole container file (see save_read); `save` untouched on failure.
bool save_read_file(save_data& save, const char* path, bool header_only);

// The chunk-name header of the game session's state chunks: u32 CRC-32 of the name, the text and
// a zero byte. The reader interns the text into *name and reports whether the stored CRC matches
// it; false also when the bytes end first.
void save_write_named_header(storage_data_t* buffer, const char* name);
bool save_read_named_header(memory_reader& reader, str_shared* name);

// A packed record: "artm", the version text and a zero byte, u32 unpacked size, one framed block.
bool save_write_packed_record(const storage_data_t* data, file_writer& stream);
bool save_write_packed_record(const storage_data_t* data, storage_data_t* out);
// Reads a record of `length` bytes into *out: a framed block that decodes to exactly the stated
// size, or bytes stored as they are when exactly that many remain. False (logged) otherwise.
bool save_read_packed_record(const void* bytes, uint32_t length, storage_ref* out);
