#pragma once

// What each output path of `write_files` names, found before anything is
// written: a descriptor, a device or stream, a new file or an existing one,
// and whether two paths, or a path and an input, name one file. Private to
// the model library.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"

namespace QRTcore {
namespace model_detail {

/// How an output is written.
enum class TargetKind {
    /// An open descriptor named by path ("/dev/stdout", "/dev/fd/3"): written to.
    descriptor,
    /// A device, FIFO or socket, or a path through /proc: opened and written to.
    stream,
    /// No file yet: created through a temporary renamed into place.
    new_file,
    /// A regular file: replaced through a temporary, or rewritten in place.
    existing_file,
};

/// One output path and what it names.
struct OutputTarget {
    /// The path as the caller gave it; messages name it.
    std::filesystem::path given;
    TargetKind kind = TargetKind::new_file;
    /// The descriptor of a `descriptor` target.
    int descriptor = -1;
    /// The file written: for files, where the path's symbolic links lead
    /// (the links themselves stay); for streams, the path as given.
    std::filesystem::path file;
    /// The file's status (following links); for a new file, its folder's.
    struct stat status {};
};

/// What `given` names, in `target`; on failure why it cannot be written.
std::string plan_target(std::filesystem::path const& given, OutputTarget& target);

/// Why the planned targets cannot be written together: two that name one
/// regular file (devices and streams may repeat), or one that is an input.
/// Empty when they can.
std::string check_targets(std::vector<OutputTarget> const& targets,
                          std::vector<std::filesystem::path> const& inputs);

/// "PATH: cannot write: WHY", the one form of every output fault.
std::string cannot_write(std::filesystem::path const& path, std::string const& why);

}  // namespace model_detail
}  // namespace QRTcore
