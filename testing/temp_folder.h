// A private scratch folder for a test, removed with everything in it when the object goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

class temp_folder {
  public:
    // Made under the system's temporary folder (TMPDIR), named after `prefix` and a unique suffix.
    // When it cannot be made path() is empty and the reason goes to stderr.
    explicit temp_folder(std::string_view prefix = "orvel-test");
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    bool ok() const { return !path_.empty(); }
    // Without a slash at the end.
    const std::string& path() const { return path_; }
    // With a slash at the end: the form content and user roots are given in.
    std::string root() const { return path_ + '/'; }
    std::string operator/(std::string_view leaf) const;

    // Writes the file `name` (a path below the folder; the folders on its way are made).
    bool write(std::string_view name, std::string_view bytes) const;
    bool write(std::string_view name, std::span<const uint8_t> bytes) const;
    // A file's bytes; empty when it cannot be read.
    std::string read(std::string_view name) const;

  private:
    std::string path_;
};

} // namespace test_support
