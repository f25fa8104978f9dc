// Output paths are judged by the files they reach, not by their spelling:
// "x.net", "./x.net", a symbolic link to it and a hard link of it are one
// file. A path is followed link by link (rather than resolved whole) so that
// a link whose target does not exist yet still leads somewhere: the file is
// created there and the link kept.

#include "output_targets.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <tuple>

namespace QRTcore {
namespace model_detail {

namespace {

namespace fs = std::filesystem;

// Beyond this many links in a row a path is taken to loop, as the kernel does.
constexpr int max_link_hops = 40;

std::string reason(int error) { return std::strerror(error); }

// The descriptor a path names by number, if it names one: "/dev/stdout",
// "/dev/stderr", "/dev/fd/N" or "/proc/self/fd/N". Writing to the
// descriptor keeps what the caller set up for it (appending, a pipe, a
// terminal); opening the path anew would start a fresh file position.
std::optional<int> descriptor_named(fs::path const& given) {
    std::string const path = given.lexically_normal().string();
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
        std::string const digits = path.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(digits);
    }
    return std::nullopt;
}

bool is_under_proc(fs::path const& path) {
    std::string const normal = path.lexically_normal().string();
    return normal == "/proc" || normal.rfind("/proc/", 0) == 0;
}

// Follows `path` while it is a symbolic link. Stops early, setting
// `through_proc`, at a link into /proc: those name open descriptors, whose
// link text ("pipe:[123]") is no path to follow.
fs::path follow_links(fs::path path, bool& through_proc, std::string& fault) {
    through_proc = false;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
        std::string text(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
        ssize_t const length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0) {
            fault = reason(errno);
            return path;
        }
        text.resize(static_cast<std::size_t>(length));
        fs::path const next(text);
        path = next.is_absolute() ? next : path.parent_path() / next;
        if (is_under_proc(path)) {
            through_proc = true;
            return path;
        }
    }
    fault = reason(ELOOP);
    return path;
}

std::string plan_file(fs::path const& given, OutputTarget& target) {
    bool through_proc = false;
    std::string fault;
    fs::path const file = follow_links(given, through_proc, fault);
    if (!fault.empty()) return cannot_write(given, fault);
    if (::stat(through_proc ? given.c_str() : file.c_str(), &target.status) == 0) {
        if (S_ISDIR(target.status.st_mode)) return cannot_write(given, "it is a folder");
        bool const regular = S_ISREG(target.status.st_mode) && !through_proc;
        target.kind = regular ? TargetKind::existing_file : TargetKind::stream;
        target.file = regular ? file : given;
        return {};
    }
    if (errno != ENOENT || through_proc) return cannot_write(given, reason(errno));
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &target.status) != 0) {
        return cannot_write(given, errno == ENOENT ? "there is no folder " + in_quotes(folder.string())
                                                   : reason(errno));
    }
    if (!S_ISDIR(target.status.st_mode)) return cannot_write(given, in_quotes(folder.string()) + " is not a folder");
    target.kind = TargetKind::new_file;
    target.file = file;
    return {};
}

// What makes two targets one file: a regular file's device and inode, or a
// new file's folder and name. Devices and streams have none: writing one
// twice is what was asked.
struct FileKey {
    dev_t device;
    ino_t inode;
    std::string name;

    bool operator==(FileKey const& other) const {
        return std::tie(device, inode, name) == std::tie(other.device, other.inode, other.name);
    }
};

std::optional<FileKey> key_of(OutputTarget const& target) {
    if (target.kind == TargetKind::new_file) {
        return FileKey{target.status.st_dev, target.status.st_ino, target.file.filename().string()};
    }
    if (S_ISREG(target.status.st_mode)) return FileKey{target.status.st_dev, target.status.st_ino, {}};
    return std::nullopt;
}

}  // namespace

std::string cannot_write(fs::path const& path, std::string const& why) {
    return escaped(path.string()) + ": cannot write: " + why;
}

std::string plan_target(fs::path const& given, OutputTarget& target) {
    target = OutputTarget{};
    target.given = given;
    if (given.empty()) return "an output needs a file name";
    if (std::optional<int> const descriptor = descriptor_named(given)) {
        target.kind = TargetKind::descriptor;
        target.descriptor = *descriptor;
        target.file = given;
        if (::fstat(*descriptor, &target.status) != 0) {
            return cannot_write(given, "descriptor " + std::to_string(*descriptor) + " is not open");
        }
        return {};
    }
    return plan_file(given, target);
}

std::string check_targets(std::vector<OutputTarget> const& targets, std::vector<fs::path> const& inputs) {
    std::vector<std::optional<FileKey>> keys;
    for (OutputTarget const& target : targets) keys.push_back(key_of(target));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (keys[i] && keys[i] == keys[j]) {
                return cannot_write(targets[i].given, "it is the same file as " + in_quotes(targets[j].given.string()));
            }
        }
    }
    for (fs::path const& input : inputs) {
        struct stat status {};
        if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        FileKey const key{status.st_dev, status.st_ino, {}};
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (keys[i] == key) {
                return cannot_write(targets[i].given, "it is the input " + in_quotes(input.string()));
            }
        }
    }
    return {};
}

}  // namespace model_detail
}  // namespace QRTcore
