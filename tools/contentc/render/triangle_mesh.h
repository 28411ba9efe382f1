// contentc mesh: a text triangle list cooked into the physics layer's triangle-mesh bytes.
//
//   # a comment
//   vertices 3
//   0 0 0
//   1 0 0
//   0 0 1
//   triangles 1
//   0 2 1
//
// Every vertex is three numbers, every triangle three vertex indices. At most 65535 vertices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

// False with a message naming the line (source:line: ...) when the text is not a triangle list.
bool cook_mesh_text(const std::string& text, const std::string& source, std::vector<uint8_t>& out,
                    std::string& error);

} // namespace content
