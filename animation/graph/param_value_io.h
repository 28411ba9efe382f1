// The typed constants a stored graph compares parameters against: N + "_type0" (u8 kind), the
// payload of kinds 4 (N + "_fp32"), 6 (N + "_str") and 10 (N + "_u16"), then N + "_type1" (the
// kind again). Readers take the second kind byte when the two disagree (payload dropped).
#pragma once

class archive_stream;
struct vs_value;

void write_param_value(archive_stream& ar, const char* name, const vs_value& v);
// v is reset and filled; false when the archive failed.
bool read_param_value(archive_stream& ar, const char* name, vs_value& v);
// Both: the reader's or the writer's steps as the archive is one or the other.
bool io_param_value(archive_stream& ar, const char* name, vs_value& v);
