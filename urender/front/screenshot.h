// Screenshots: the base colour target (or another render target) as a PNG in the user data folder's
// "screenshots/".
//
// A name comes from the console, so it is only ever a file name: lower-case letters, digits, "_"
// and "-", 1 to 64 characters; anything else is refused with a line and nothing is written.
#pragma once

#include <cstdint>
#include <string>

class dx11_backend;

constexpr uint32_t screenshot_name_limit = 64;

bool screenshot_name_valid(const char* name);
// "screenshots/<name>.png" under user folder 0; empty when the name is refused.
std::string screenshot_path(const char* name);
// Reads the device's base colour target back and writes it; logs "* [render] screenshot: %s" with
// the file's path. False (logged) when the name is refused, the device has no target or the file
// cannot be written. With a source, that render target is read instead of the frame.
class texture;
bool screenshot_write(dx11_backend& device, const char* name, texture* source = nullptr);
