#pragma once

// How a fault travels. Every reader and writer of the library reports a
// fault as a `Diagnostic`: what kind of fault it is (which decides the exit
// status of the program and the exception class in Python, each in one
// table), where it is (a source, a line and column, a byte of the quoted
// text) and what is wrong. Nothing is thrown across the library's surface.

#include <cstddef>
#include <string>
#include <utility>

namespace QRTcore {

/// What kind of fault a diagnostic reports: what the user must do about it.
enum class FaultKind {
    /// No fault.
    none,
    /// Text the user wrote cannot be read or means nothing: QRT2, molecule
    /// declarations, rules, model files, expressions, network files.
    text,
    /// A call or a command line asks for what cannot be done.
    usage,
    /// A file cannot be opened or read.
    file_read,
    /// A file cannot be written.
    file_write,
    /// Memory ran out.
    memory,
    /// A numerical method failed (too much work, values that are not finite).
    solver,
    /// The user stopped the work.
    interrupted,
};

/// One fault, with its place. Parts of the place that are not known are
/// left at their defaults and not printed.
struct Diagnostic {
    static constexpr std::size_t no_byte = static_cast<std::size_t>(-1);

    FaultKind kind = FaultKind::none;
    /// The file or name the text came from; empty for text given directly.
    std::string source;
    /// The line and column of the fault in `source`, from 1; 0 when unknown.
    std::size_t line = 0;
    std::size_t column = 0;
    /// The byte offset of the fault in the text the message quotes (a
    /// species, a rule), or `no_byte`.
    std::size_t byte = no_byte;
    /// What is wrong, one line, without the place.
    std::string message;

    bool ok() const { return kind == FaultKind::none; }

    /// "SOURCE:LINE:COLUMN: MESSAGE (at byte B)", each part of the place
    /// only when known.
    std::string text() const {
        std::string out = source;
        if (line != 0) out += ":" + std::to_string(line) + ":" + std::to_string(column);
        if (!out.empty()) out += ": ";
        out += message;
        if (byte != no_byte) out += " (at byte " + std::to_string(byte) + ")";
        return out;
    }
};

/// A fault in text given directly, at byte `byte` of it.
inline Diagnostic text_fault(std::string message, std::size_t byte) {
    Diagnostic fault;
    fault.kind = FaultKind::text;
    fault.byte = byte;
    fault.message = std::move(message);
    return fault;
}

/// A fault with no place: `message` as a fault of `kind`; none when the
/// message is empty.
inline Diagnostic unplaced_fault(std::string message, FaultKind kind) {
    Diagnostic fault;
    if (message.empty()) return fault;
    fault.kind = kind;
    fault.message = std::move(message);
    return fault;
}

}  // namespace QRTcore
