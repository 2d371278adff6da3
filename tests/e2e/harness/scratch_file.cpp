/*
 * Creates uniquely named files and folders under the temporary folder and ties their removal to
 * the life of the object that made them. The descriptor is closed once the contents are written,
 * and later reads open the path afresh, so they see what another process has put there since.
 */
#include "scratch_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace molpe::e2e {

namespace {

std::string temporary_folder() {
    // An empty TMPDIR counts as unset; otherwise the names would land in the root folder.
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

scratch_file::scratch_file(std::string_view contents) {
    std::string name = temporary_folder() + "/molpe-e2e-XXXXXX";
    // mkstemp replaces the six X's in place, so path_ is copied from name only afterwards.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
    path_ = name;
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) continue;
        // A constructor that throws gets no destructor call, so the file is removed here.
        if (n < 0) {
            ::close(fd);
            ::unlink(path_.c_str());
            throw std::runtime_error("write " + path_ + ": " + std::strerror(errno));
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

scratch_file::~scratch_file() { ::unlink(path_.c_str()); }

std::string scratch_file::contents(std::size_t limit) const { return file_contents(path_, limit); }

scratch_folder::scratch_folder() {
    std::string name = temporary_folder() + "/molpe-e2e-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    path_ = name;
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

std::string scratch_folder::file(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::string file_contents(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    for (std::istreambuf_iterator<char> it(in), end; it != end && text.size() < limit; ++it) {
        text += *it;
    }
    return text;
}

}  // namespace molpe::e2e
