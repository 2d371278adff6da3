// A file of the test's own in the temporary folder, removed at the end:
// standard output to redirect into, or standard input to read from.
#pragma once

#include <string>
#include <string_view>

namespace molpe::e2e {

class scratch_file {
public:
    // Creates a new file with a unique name holding the contents.
    explicit scratch_file(std::string_view contents = {});
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    const std::string& path() const { return path_; }
    // What the file holds now, up to limit bytes from its start.
    std::string contents(std::size_t limit = std::string::npos) const;

private:
    std::string path_;
};

// A folder of the test's own in the temporary folder, removed with all it
// holds at the end: for a run that leaves several files behind.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }
    // The path of a file in it.
    std::string file(std::string_view name) const;

private:
    std::string path_;
};

// What a file holds, up to limit bytes; empty when it is not there.
std::string file_contents(const std::string& path, std::size_t limit = std::string::npos);

}  // namespace molpe::e2e
