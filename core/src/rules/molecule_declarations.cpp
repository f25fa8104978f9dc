// Molecule types from their declarations: a molecule is an entity type whose
// out-edges declare its sites; each site is an entity type of its own with
// one bond node, and a site that lists labels has a label state type of its
// own, so that the allowed labels of one site never leak into another's.

#include "qrtcore/molecule_declarations.h"

#include <algorithm>
#include <string>
#include <utility>

#include "notation/described_byte.h"
#include "qrtcore/builtins.h"

namespace QRTcore {

MoleculeDeclarations::~MoleculeDeclarations() {
    // Types refer to state types and site types: release in reverse creation order.
    while (!node_types.empty()) node_types.pop_back();
    while (!state_types.empty()) state_types.pop_back();
}

namespace {

struct SiteText {
    std::string name;
    std::vector<std::string> labels;  // the first is the default
    std::size_t position = 0;         // of the name
    int count = 0;                    // how often the name is written
};

class DeclarationReader {
public:
    explicit DeclarationReader(std::string_view text) : text(text) {}

    bool read(std::string& name, std::vector<SiteText>& sites) {
        if (!read_name(name, "a molecule name")) return false;
        if (accept('(')) {
            if (!accept(')')) {
                do {
                    if (!read_site(sites)) return false;
                } while (accept(','));
                if (!accept(')')) return fail("expected ',' or ')', found " + found());
            }
        }
        if (pos != text.size()) return fail("expected end of declaration, found " + found());
        return true;
    }

    std::string message;
    std::size_t position = 0;

private:
    bool read_site(std::vector<SiteText>& sites) {
        SiteText site;
        site.position = pos;
        if (!read_name(site.name, "a site name")) return false;
        while (accept('~')) {
            std::size_t const at = pos;
            std::string label;
            if (!read_name(label, "a label")) return false;
            for (auto const& earlier : site.labels) {
                if (earlier == label) return fail_at(at, "label '" + label + "' is listed twice");
            }
            if (label == "?") return fail_at(at, "'?' is the wildcard and cannot be declared");
            site.labels.push_back(std::move(label));
        }
        for (auto& earlier : sites) {
            if (earlier.name != site.name) continue;
            if (earlier.labels != site.labels) {
                return fail_at(site.position, "site '" + site.name +
                                                  "' is written again with other labels");
            }
            ++earlier.count;
            return true;
        }
        site.count = 1;
        sites.push_back(std::move(site));
        return true;
    }

    bool read_name(std::string& out, char const* what) {
        std::size_t const start = pos;
        while (pos < text.size() && is_QRT2_name(text.substr(pos, 1))) ++pos;
        if (pos == start) return fail(std::string("expected ") + what + ", found " + found());
        out.assign(text.substr(start, pos - start));
        // Rule text splits its sides at "+" and at the arrow: a name holding
        // either could be declared but never used in a rule.
        std::size_t const plus = out.find('+');
        std::size_t const arrow = out.find("->");
        std::size_t const bad = std::min(plus, arrow);
        if (bad != std::string::npos) {
            return fail_at(start + bad, std::string(what).substr(2) + " '" + out + "' holds " +
                                            (bad == plus ? "'+'" : "'->'") +
                                            ", which rules read as a separator");
        }
        return true;
    }

    bool accept(char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    }

    std::string found() const {
        if (pos >= text.size()) return "end of declaration";
        return described_byte(text[pos]);
    }

    bool fail(std::string text_of_fault) { return fail_at(pos, std::move(text_of_fault)); }
    bool fail_at(std::size_t at, std::string text_of_fault) {
        position = at;
        message = std::move(text_of_fault);
        return false;
    }

    std::string_view text;
    std::size_t pos = 0;
};

}  // namespace

DeclarationResult MoleculeDeclarations::declare(std::string_view text) {
    DeclarationReader reader(text);
    std::string name;
    std::vector<SiteText> sites;
    if (!reader.read(name, sites)) return DeclarationResult{reader.message, reader.position};
    if (molecule_types.find(name) != nullptr) {
        return DeclarationResult{"molecule type '" + name + "' is declared twice", 0};
    }

    // Built aside and committed only when complete, so a failure declares nothing.
    std::vector<std::unique_ptr<StateType>> new_states;
    std::vector<std::unique_ptr<NodeType>> new_types;
    auto molecule = std::make_unique<EntityType>(name, ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    for (SiteText const& site : sites) {
        StateType const* state_type = &NULL_STATE_TYPE;
        if (!site.labels.empty()) {
            // The name only has to be unique among state types: they are
            // identified by name, and no text shows it.
            auto labels = std::make_unique<LabelStateType>(name + "." + site.name, site.labels.front());
            for (auto const& label : site.labels) labels->add_state(label);
            state_type = labels.get();
            new_states.push_back(std::move(labels));
        }
        auto site_type = std::make_unique<EntityType>(site.name, ENTITY_NODE_TYPE, *state_type);
        site_type->add_edges_in(*molecule, 1);
        site_type->add_edges_out(BOND_NODE_TYPE, 1);
        molecule->add_edges_out(*site_type, site.count);
        new_types.push_back(std::move(site_type));
    }
    NodeType const* declared_type = molecule.get();
    new_types.push_back(std::move(molecule));
    if (!molecule_types.add(*declared_type)) {
        return DeclarationResult{"molecule type '" + name + "' cannot be declared", 0};
    }
    for (auto& state : new_states) state_types.push_back(std::move(state));
    for (auto& type : new_types) node_types.push_back(std::move(type));
    declared.push_back(declared_type);
    texts.emplace_back(text);
    return DeclarationResult{};
}

}  // namespace QRTcore
