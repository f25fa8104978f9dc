// Files are written whole or not at all: each goes to a temporary file in
// its own folder (so that the rename stays within one file system) and is
// renamed into place only when every file of the set has been written.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "qrtcore/network_export.h"

namespace QRTcore {

namespace {

namespace fs = std::filesystem;

// Unique per process and per file of one set.
fs::path temporary_beside(fs::path const& path, std::size_t index) {
    fs::path temporary = path;
    temporary += ".tmp" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(index);
    return temporary;
}

// Writes `contents` to `path`; on failure returns why and leaves no file.
std::string write_whole(fs::path const& path, std::string const& contents) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::strerror(errno);
    std::size_t const written = std::fwrite(contents.data(), 1, contents.size(), file);
    int const write_error = written == contents.size() ? 0 : errno;
    int const close_error = std::fclose(file) == 0 ? 0 : errno;
    if (write_error == 0 && close_error == 0) return {};
    std::error_code ignored;
    fs::remove(path, ignored);
    return std::strerror(write_error != 0 ? write_error : close_error);
}

}  // namespace

ExportResult write_files(std::vector<std::pair<fs::path, std::string>> const& files) {
    ExportResult result;
    std::vector<fs::path> written;
    for (auto const& [path, contents] : files) {
        fs::path const temporary = temporary_beside(path, written.size());
        std::string const fault = write_whole(temporary, contents);
        if (!fault.empty()) {
            result.message = path.string() + ": cannot write: " + fault;
            break;
        }
        written.push_back(temporary);
    }
    for (std::size_t i = 0; result.ok() && i < written.size(); ++i) {
        std::error_code error;
        fs::rename(written[i], files[i].first, error);
        if (error) result.message = files[i].first.string() + ": cannot write: " + error.message();
    }
    // Whatever was not renamed is removed (a removal of a renamed file's old
    // temporary name finds nothing).
    for (fs::path const& temporary : written) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return result;
}

}  // namespace QRTcore
