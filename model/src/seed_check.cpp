// The pattern forms are found in the text, where each has one spelling; the
// sites of each molecule are counted in the text too, so that a fault can be
// placed at the molecule that has it. The species check of the core
// (`species_fault`) is the final word: it also catches what the text scan
// does not look for.

#include "seed_check.h"

#include <algorithm>
#include <vector>

#include "qrtcore/node_types.h"

namespace QRTcore {
namespace model_detail {

namespace {

bool is_punctuation(char c) { return std::string_view("().,~!").find(c) != std::string_view::npos; }

// One molecule as the text writes it: its name, where it starts and the
// names of the sites written inside its parentheses.
struct WrittenMolecule {
    std::string_view name;
    std::size_t position;
    std::vector<std::string_view> sites;
};

// The molecules of `text`, which the QRT2 reader has read: names stand at
// the start, after "." at the outer level and after "(" or ","; states and
// bond numbers follow "~" and "!" and are passed over.
std::vector<WrittenMolecule> molecules_written(std::string_view text) {
    std::vector<WrittenMolecule> molecules;
    int depth = 0;
    bool at_name = true;
    for (std::size_t i = 0; i < text.size();) {
        if (at_name) {
            std::size_t const start = i;
            while (i < text.size() && !is_punctuation(text[i])) ++i;
            std::string_view const name = text.substr(start, i - start);
            if (depth == 0) molecules.push_back({name, start, {}});
            if (depth == 1 && !molecules.empty()) molecules.back().sites.push_back(name);
            at_name = false;
            continue;
        }
        char const c = text[i++];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        at_name = c == '(' || c == ',' || c == '.';
    }
    return molecules;
}

SeedFault pattern_form(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        char const next = text[i + 1];
        if (text[i] == '!' && next == '+') {
            return {"is a pattern, not a species: '!+' binds a site to a partner it does not give", i};
        }
        if (text[i] == '!' && next == '?') {
            return {"is a pattern, not a species: '!?' leaves open whether a site is bound", i};
        }
        bool const label_ends = i + 2 == text.size() || is_punctuation(text[i + 2]);
        if (text[i] == '~' && next == '?' && label_ends) {
            return {"is a pattern, not a species: '~?' leaves a state open", i};
        }
    }
    return {};
}

std::string declaration_of(NodeType const& type, MoleculeDeclarations const& molecules) {
    auto const& declared = molecules.get_declared();
    auto const found = std::find(declared.begin(), declared.end(), &type);
    if (found == declared.end()) return type.get_type_name();
    return molecules.get_texts()[static_cast<std::size_t>(found - declared.begin())];
}

// The first site a molecule of the text leaves out, by the counts its type declares.
SeedFault missing_site(std::string_view text, MoleculeDeclarations const& molecules) {
    for (WrittenMolecule const& molecule : molecules_written(text)) {
        NodeType const* type = molecules.find(molecule.name);
        if (type == nullptr) continue;
        for (auto site = type->edges_out_begin(); site != type->edges_out_end(); ++site) {
            auto const* count = dynamic_cast<ConstantNodeFunction const*>(site->second);
            if (count == nullptr) continue;
            std::string const& name = site->first->get_type_name();
            auto const written = std::count(molecule.sites.begin(), molecule.sites.end(), name);
            if (written < count->get_value()) {
                return {"leaves out site '" + name + "' of molecule '" + std::string(molecule.name) +
                            "' (declared as '" + declaration_of(*type, molecules) +
                            "'): a seed writes every declared site",
                        molecule.position};
            }
        }
    }
    return {};
}

}  // namespace

SeedFault check_seed(std::string_view text, MoleculeDeclarations const& molecules) {
    SeedFault fault = pattern_form(text);
    if (fault.message.empty()) fault = missing_site(text, molecules);
    return fault;
}

}  // namespace model_detail
}  // namespace QRTcore
