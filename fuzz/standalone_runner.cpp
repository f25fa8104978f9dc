// Feeds files to a fuzz target without libFuzzer, so that the targets build
// with any compiler and a committed corpus can be replayed as a test.
//
// Usage: <runner> <file or directory>...   Directories are read one level
// deep, files in name order. A missing path or an unreadable file fails the
// run; a broken invariant aborts inside the target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool run_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> const bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // A separate copy of exactly the input's size, so that the sanitizers see
    // a read past the end as libFuzzer would.
    std::vector<std::uint8_t> const input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

// The files to run for one argument, in name order for a directory.
bool collect(fs::path const& argument, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_directory(argument, error)) {
        std::vector<fs::path> found;
        for (auto const& entry : fs::directory_iterator(argument, error)) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
        if (error) return false;
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    if (!fs::is_regular_file(argument, error)) return false;
    files.push_back(argument);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or directory>...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], files)) {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 1;
        }
    }
    for (fs::path const& file : files) {
        if (!run_file(file)) return 1;
    }
    std::fprintf(stderr, "ran %zu inputs\n", files.size());
    return 0;
}
