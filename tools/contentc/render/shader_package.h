// The shader packages: every key of shaders.pf (each line a shader text, turned into its key by the
// engine's material rules) compiled from its .fx source with the defines the engine would compile
// it with, for each quality and tessellation setting of DX11, into
// <out>/shaders/shaders.dx11_<quality>_<tess|notess>; the sources go beside them, so a key missing
// from a package still compiles in the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

// The keys of a shaders.pf text (comments '#', blank lines skipped), in file order, each once.
bool shader_list_keys(const std::string& text, std::vector<std::string>* keys, std::string* error);
// One package for (quality, tessellation) from the sources in `folder`.
bool shader_package_bytes(const std::string& folder, const std::vector<std::string>& keys, uint32_t quality,
                          uint32_t tessellation, std::vector<uint8_t>* out, std::string* error);
// Every package and the sources; the paths written (relative to out) go to *written.
bool build_shader_packages(const std::string& folder, const std::string& out,
                           std::vector<std::string>* written, std::string* error);

} // namespace content
