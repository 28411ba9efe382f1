// The renderer's text drawing as the console uses it.
//
// The renderer hands out counted fonts and materials; the console only holds them and gives them
// back with release(). Per frame the console calls, in this order: begin, set_mode(0),
// line_height(0), set_position, then set_colour and print for each line, and flush(2, 0). print
// draws one line at the current position and moves one line up; it answers false once a line no
// longer fits on the screen.
#pragma once

#include <cstdint>

class render_handle {
  public:
    // Takes one more reference for a further holder.
    virtual void add_ref() = 0;
    // Drops the reference the holder was given.
    virtual void release() = 0;

  protected:
    ~render_handle() = default;
};

class font : public render_handle {
  public:
    virtual void begin() = 0;
    virtual void set_mode(uint32_t mode) = 0;
    virtual float line_height(uint32_t mode) = 0;
    virtual void set_position(float x, float y) = 0;
    virtual void set_colour(uint32_t argb) = 0;
    virtual bool print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void flush(uint32_t pass, uint32_t flags) = 0;

  protected:
    ~font() = default;
};
