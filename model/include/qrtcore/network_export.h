#pragma once

// Export of a generated network: the plain network text format (described in
// docs/network_format.md) and SBML Level 3 Version 1 core. Both name species
// by their QRT2 text, give seeds their model amounts and every other species
// none, and give each reaction its rule's rate times the
// reaction's multiplicity (rule.h), so that mass action over the listed
// reactants gives the deterministic flux. Both weigh the model's observables
// over the species (observable.h) and carry its functions; `network_text`
// throws std::bad_alloc should memory run out while weighing them (an
// allocation may fail anywhere), and `describe_network` in
// network_description.h reports that as a result instead.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network.h"

namespace QRTcore {

/// What an export gave: its text, or the fault.
struct [[nodiscard]] ExportResult {
    /// The exported text (empty when writing files).
    std::string text;
    /// Empty on success; otherwise what went wrong, in one line.
    std::string message;
    /// What kind of fault `message` is: a file that cannot be written, or
    /// memory; any other fault of an export is a call that cannot be done.
    FaultKind kind = FaultKind::none;

    /// Whether the export succeeded.
    bool ok() const { return message.empty(); }

    /// The fault as a diagnostic; none on success.
    Diagnostic diagnostic() const { return unplaced_fault(message, kind == FaultKind::none ? FaultKind::usage : kind); }
};

/// The rate expression of `reaction`: its rule's rate, times its
/// multiplicity, an exact fraction, unless that is 1 ("kon", "kon/2",
/// "2*(0.1*kon)"; a number folded in where the result is exact: "0.5").
std::string reaction_rate(Model const& model, NetworkReaction const& reaction);

/// `network`, generated from `model`, in the network text format.
std::string network_text(Model const& model, ReactionNetwork const& network);

/// `network`, generated from `model`, as an SBML Level 3 Version 1 core document.
ExportResult network_sbml(Model const& model, ReactionNetwork const& network);

/// The same document written to `out` as it is made, so that the export
/// holds a few kilobytes of it at a time, not the whole text; the result's
/// text stays empty. On failure (a fault of the model's expressions, memory,
/// or `out` failing) part of the document may have been written.
ExportResult write_network_sbml(Model const& model, ReactionNetwork const& network, std::ostream& out);

/// Writes one output's contents to a stream as they are made; a fault it
/// returns (the stream failing, memory, the export's own) fails the set.
using OutputWriter = std::function<ExportResult(std::ostream&)>;

/// One output of `write_outputs`: its path and its contents, given whole or,
/// when `write` is set, made by it as they are written, so that a large
/// export is never held whole (a file with more than one link, rewritten in
/// place, is the exception: its room is reserved first, so its text is made
/// first).
struct OutputFile {
    std::filesystem::path path;
    std::string contents;
    OutputWriter write;
};

/// Writes each output as `write_files` below writes its pairs: all or nothing.
ExportResult write_outputs(std::vector<OutputFile> const& files,
                           std::vector<std::filesystem::path> const& inputs = {});

/// Writes each (path, contents) pair, all or nothing, and never over one of
/// `inputs`.
///
/// - A path naming an open descriptor ("/dev/stdout", "/dev/fd/3"), a
///   device, a FIFO or a socket is written to directly.
/// - Any other path is a regular file, new or replaced. Symbolic links are
///   followed: the file they lead to is written and the links stay. The
///   contents go to a temporary file, created exclusively under an
///   unpredictable name in that file's folder, which is renamed over it; a
///   replaced file keeps its mode, owner and group. A file with more than one
///   hard link, or whose owner or group a replacement could not keep, is
///   rewritten in place instead (once room for it is reserved), so that
///   every link still shows it; such a file alone is not replaced atomically.
///
/// Every path is checked before anything is written: its folder exists, it
/// is not a folder, no two paths name one regular file (devices and streams
/// may repeat), and none names one of `inputs`. Then the temporaries are
/// written, then devices and streams, then files rewritten in place, and only
/// when all of that succeeded are the temporaries renamed. On failure the
/// temporaries are removed and no regular file has changed (a device or
/// stream may have been written). While the temporaries are created and
/// while they are renamed, SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE are
/// held back, so that `remove_pending_temporaries` in a handler of theirs
/// sees every temporary and none half renamed.
ExportResult write_files(std::vector<std::pair<std::filesystem::path, std::string>> const& files,
                         std::vector<std::filesystem::path> const& inputs = {});

/// The checks `write_files` makes before it writes, made alone so that a
/// program can refuse its outputs before working for them; also that a file
/// can be created in the folder of each regular file (by creating a
/// temporary there and removing it). Writes nothing.
ExportResult check_output_files(std::vector<std::filesystem::path> const& paths,
                                std::vector<std::filesystem::path> const& inputs = {});

/// Removes the temporary files of every `write_files` call in progress (up to
/// 64 files at once, each path shorter than 4,096 bytes; longer ones are
/// written but not tracked). Safe in a signal handler: made for one that
/// then ends the process, as qrtnet's does.
void remove_pending_temporaries() noexcept;

}  // namespace QRTcore
