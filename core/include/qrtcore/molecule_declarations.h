#pragma once

// Molecule types declared from text, as a model writes them:
//
//   declaration := name [ "(" site ( "," site )* ")" ]
//   site        := name ( "~" label )*
//
// "P(s~u~p)" declares molecule P with one site s whose labels are u and p, u
// the default. A site written twice is declared twice ("L(l,l)"); every
// writing of one site name must list the same labels. Names and labels are
// what the QRT2 notation can carry (`is_QRT2_name`).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrtcore/diagnostic.h"
#include "qrtcore/node_types.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/state_types.h"

namespace QRTcore {

/// What declaring a molecule type gave: nothing on success, else the fault.
struct [[nodiscard]] DeclarationResult {
    /// Empty on success; otherwise what is wrong, in one line.
    std::string message;
    /// On failure, the byte offset in the declaration at which the fault was found.
    std::size_t position = 0;

    /// Whether the molecule type was declared.
    bool ok() const { return message.empty(); }

    /// The fault as a diagnostic (a text fault at `position`); none on success.
    Diagnostic diagnostic() const { return ok() ? Diagnostic{} : text_fault(message, position); }
};

/// The molecule types of a model and everything they are made of. Owns the
/// molecule types, their site types and the sites' label state types; graphs
/// read with `get_molecule_types()` refer to them, so this object must outlive
/// every such graph. Neither copied nor moved: graphs hold the types' addresses.
class MoleculeDeclarations {
public:
    MoleculeDeclarations() = default;
    MoleculeDeclarations(MoleculeDeclarations const&) = delete;
    MoleculeDeclarations& operator=(MoleculeDeclarations const&) = delete;
    ~MoleculeDeclarations();

    /// Declares one molecule type from `text`; on failure declares nothing.
    DeclarationResult declare(std::string_view text);

    /// The lookup that `parse_QRT2_string` reads species and patterns with.
    MoleculeTypes const& get_molecule_types() const { return molecule_types; }
    /// The molecule type named `name`, or null.
    NodeType const* find(std::string_view name) const { return molecule_types.find(name); }
    /// The molecule types in order of declaration; owned by this object.
    std::vector<NodeType const*> const& get_declared() const { return declared; }
    /// The declaration text of each molecule type, in order of declaration,
    /// as a model writes it back ("P(s~u~p)").
    std::vector<std::string> const& get_texts() const { return texts; }

private:
    // Owned; kept in creation order so that destruction runs in reverse, the
    // molecule types before the site and state types they refer to.
    std::vector<std::unique_ptr<StateType>> state_types;
    std::vector<std::unique_ptr<NodeType>> node_types;
    std::vector<NodeType const*> declared;
    std::vector<std::string> texts;
    MoleculeTypes molecule_types;
};

}  // namespace QRTcore
