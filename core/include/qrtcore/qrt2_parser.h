#pragma once

// Reading species and patterns from QRT2 text: the notation that
// `PatternGraph::get_QRT2_string` writes, and the pattern forms "!+" and "!?"
// for sites whose partner is not shown.
//
// Grammar (no blanks anywhere, as in the printed form):
//
//   species  := entity ( "." entity )*
//   entity   := name [ "~" state ] { "!" bond } [ "(" [ entity ( "," entity )* ] ")" ]
//   bond     := number | "+" | "?"
//   number   := "0" | digit1-9 { digit }
//   counter  := number | "-" digit1-9 { digit }
//
// A name is a run of bytes other than the punctuation "().,~!" and blanks or
// control bytes; so is a label. A molecule name is looked up among the
// caller's molecule types, a component name among the entity keys of its
// parent's out-edge declarations. What follows "~" is read by the node's state
// type: a label for a label state type, a counter for a counter type.
// "!n" joins the two components that carry the same number n through one bound
// bond node; "!+" is a bound site whose partner is not given and "!?" a site
// that may be bound or not. A site that declares a bond node and carries no
// "!" gets its own unbound one.
//
// Numbers are decimal and fit in 32 bits, and each value has one spelling,
// the one the printer writes: no plus sign, no leading zeros, and a minus
// sign only on a counter other than zero. "!00", "!-0", "~-0" and "~007" are
// refused, not read as 0 or 7.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qrtcore/diagnostic.h"
#include "qrtcore/node_types.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

/// Deepest nesting of parentheses the parser accepts. The reader descends
/// one call level per parenthesis, so deeper input is refused to keep hostile
/// text from exhausting its stack. It bounds nothing else: graphs built
/// through the API may nest deeper, and printing, validation and surgery walk
/// them with explicit stacks.
constexpr std::size_t QRT2_MAX_NESTING_DEPTH = 64;

/// Whether `name` can stand in QRT2 text as a type name or label and read
/// back as itself: not empty, and no blank, control byte or punctuation of the
/// notation ("().,~!").
bool is_QRT2_name(std::string_view name);

/// The molecule types a QRT2 string may name, by type name. Refers to the
/// types, does not own them: they must outlive the lookup and every graph
/// parsed with it.
class MoleculeTypes {
public:
    /// Makes `type` available under its own name; false (nothing added) where
    /// `check` gives a reason.
    bool add(NodeType const& type);
    /// Why `add` would refuse `type`, in one line; empty if it would take it.
    /// Refused: a type that is not an entity type, a name already taken, and
    /// a name or label the notation cannot carry (see `is_QRT2_name`) in the
    /// type, in any component type its out-edge declarations reach, or among
    /// the labels their label state types allow at the time of the call
    /// (a label allowed later is not seen).
    std::string check(NodeType const& type) const;
    /// The type declared under `name`, or null.
    NodeType const* find(std::string_view name) const;

private:
    std::map<std::string, NodeType const*, std::less<>> by_name;
};

/// What reading a QRT2 string gave: a graph, or the reason there is none.
struct [[nodiscard]] QRT2ParseResult {
    /// The new graph, owned by whoever holds the result; null on failure.
    std::unique_ptr<PatternGraph> graph;
    /// Empty on success; otherwise what is wrong, in one line. Names in it are
    /// quoted with at most their first 40 bytes, cut between UTF-8 characters
    /// and followed by "..." when cut; control bytes and bytes that are not
    /// UTF-8 show as "\xhh", a backslash or quote in a name as "\\" or "\'".
    std::string message;
    /// On failure, the byte offset in the input at which the fault was found.
    std::size_t position = 0;

    /// Whether a graph was built.
    bool ok() const { return graph != nullptr; }

    /// The fault as a diagnostic (a text fault at `position`); none on success.
    Diagnostic diagnostic() const { return ok() ? Diagnostic{} : text_fault(message, position); }
};

/// Builds a new graph from `text`, or reports the first fault and builds
/// nothing. A label state that is not written takes its type's default, as a
/// species' does. Never throws; safe on arbitrary bytes.
[[nodiscard]] QRT2ParseResult parse_QRT2_string(std::string_view text,
                                                MoleculeTypes const& molecule_types);

/// Reads `text` as a pattern: as `parse_QRT2_string`, except that a label
/// state that is not written is "?", matching any label. (A counter has no
/// "any" and keeps its default; a site without "!" is still free.)
[[nodiscard]] QRT2ParseResult parse_QRT2_pattern(std::string_view text,
                                                 MoleculeTypes const& molecule_types);

}  // namespace QRTcore
