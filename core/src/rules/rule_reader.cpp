// Reading rule text: the two sides are read as QRT2 patterns, their
// molecules put in correspondence left to right, and the differences between
// corresponding nodes turned into rewriting steps on the reactant patterns.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "notation/described_byte.h"
#include "qrtcore/builtins.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"
#include "rules/rule_application.h"

namespace QRTcore {

namespace {

// One molecule of a side: its root node and where its text starts.
struct SideMolecule {
    Node* root = nullptr;  // owned by the side's pattern
    std::size_t position = 0;
};

// One side of the arrow. `molecules` runs across all patterns of the side in reading order, so
// pattern boundaries do not matter when molecules are matched. With "A(b) + B(a)" on one side and
// "A(b).B(a)" on the other, A still meets A and B still meets B.
struct Side {
    // Empty for a side written "0". The nodes are held through pointers, so moving this vector
    // into a rule leaves every `SideMolecule::root` and every node named by a step at its old
    // address.
    std::vector<std::unique_ptr<PatternGraph>> patterns;
    std::vector<std::string> texts;  // each pattern's text, trimmed
    std::vector<SideMolecule> molecules;
};

// What a site's bond node says about its bond.
enum class BondKind { none, unbound, paired, half, wildcard };

// `partner` is set only for `paired`. For `half` and `wildcard` the pattern does not show what is
// at the other end, which is why `derive_bonds` cannot turn a change of such a bond into a step.
struct BondView {
    BondKind kind = BondKind::none;
    Node* bond = nullptr;     // the bond node, if the site has one
    Node* partner = nullptr;  // the other site, for a paired bond
};

// Skips bond nodes and keeps the out-list order, on which `correspond` relies when it counts
// repeated site names.
std::vector<Node*> entity_children(Node const* node) {
    std::vector<Node*> children;
    for (Node* head : node->get_edges_out()) {
        if (head->is_entity()) children.push_back(head);
    }
    return children;
}

// Classifies by the first bond node among the site's heads; a node without one, such as a molecule
// without its own bond, stays `none`. The wildcard test comes first, then the count of tails: two
// sites sharing a bond node are paired whatever its state says, and only a bond node with a single
// tail is told apart as half or unbound by its label.
BondView bond_of(Node const* site) {
    BondView view;
    for (Node* head : site->get_edges_out()) {
        if (!head->is_link()) continue;
        view.bond = head;
        auto const* state = dynamic_cast<LabelState const*>(head->get_state());
        if (head->get_state()->is_wildcard()) {
            view.kind = BondKind::wildcard;
        } else if (head->in_degree() >= 2) {
            view.kind = BondKind::paired;
            for (Node* tail : head->get_edges_in()) {
                if (tail != site) view.partner = tail;
            }
        } else if (state != nullptr && state->get_value() == BOUND_STRING) {
            view.kind = BondKind::half;
        } else {
            view.kind = BondKind::unbound;
        }
        return view;
    }
    return view;
}

// Where each molecule of one pattern's text starts: at its beginning and
// after each "." outside parentheses.
std::vector<std::size_t> molecule_starts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        // The start is the byte after the dot: "A(b).B(a)" has its dot at 4 outside parentheses,
        // giving the starts 0 and 5.
        if (text[i] == '.' && depth == 0) starts.push_back(i + 1);
    }
    return starts;
}

// Reads one rule. The maps below link product nodes to reactant nodes or templates by address, so
// the sides must stay alive while steps are derived from them. Methods returning bool give false
// once a fault is recorded, and the caller must stop there.
class RuleReader {
public:
    RuleReader(std::string const& name, std::string_view text, MoleculeDeclarations const& molecules)
        : name(name), text(text), molecules(molecules) {}

    // Finds the arrow, reads both sides, then derives the steps. The result gets its rules only
    // after each direction has been derived, so a fault in the reverse direction of a "<->" rule
    // also withholds the forward rule.
    RuleReadResult run() {
        RuleReadResult result;
        std::size_t arrow_at = 0;
        std::size_t arrow_length = 0;
        bool reversible = false;
        if (!find_arrow(arrow_at, arrow_length, reversible)) return result_with_fault();
        std::size_t const right_at = arrow_at + arrow_length;
        Side left;
        Side right;
        if (!read_side(0, arrow_at, left) || !read_side(right_at, text.size(), right)) {
            return result_with_fault();
        }
        // A single empty side is fine: "0 -> A(b)" only creates and "A(b) -> 0" only deletes.
        if (left.patterns.empty() && right.patterns.empty()) {
            record_fault(arrow_at, "nothing on either side of the arrow");
            return result_with_fault();
        }
        std::string const forward_text = join(left) + " -> " + join(right);
        std::vector<std::unique_ptr<Transformation>> steps;
        if (!derive_steps(left, right, steps)) return result_with_fault();
        if (reversible) {
            // Steps point into the patterns of the rule they belong to, and the forward rule takes
            // over `left`. The reverse rule therefore needs graphs of its own. The same text has
            // just been read without a fault, so the results of these two reads are not tested.
            Side left_again;
            Side right_again;
            read_side(0, arrow_at, left_again);
            read_side(right_at, text.size(), right_again);
            std::vector<std::unique_ptr<Transformation>> reverse_steps;
            // With the sides swapped, what the forward rule creates is deleted here and what it
            // deletes is created, under the same checks for new molecules.
            if (!derive_steps(right_again, left_again, reverse_steps)) return result_with_fault();
            result.rules.emplace_back(name, std::move(left.patterns), std::move(steps), forward_text);
            result.rules.emplace_back(name + "_reverse", std::move(right_again.patterns),
                                      std::move(reverse_steps),
                                      join(right_again) + " -> " + join(left_again));
        } else {
            result.rules.emplace_back(name, std::move(left.patterns), std::move(steps), forward_text);
        }
        return result;
    }

private:
    // ---- Text -------------------------------------------------------------

    bool find_arrow(std::size_t& at, std::size_t& length, bool& reversible) {
        std::size_t const two_way = text.find("<->");
        std::size_t const one_way = text.find("->");
        if (one_way == std::string_view::npos) {
            // Arrows of other notations are named where they stand.
            for (char const* other : {"<=>", "=>", "<-"}) {
                // "<=>" is tried before "=>", which it contains, so the message names the whole
                // arrow. "<-" can only be met here when no "->" exists, so it is never the front
                // of a "<->".
                std::size_t const found = text.find(other);
                if (found != std::string_view::npos) {
                    return record_fault(found, std::string("'") + other + "' is not an arrow; write '->' or '<->'");
                }
            }
            return record_fault(text.size(), "expected '->' or '<->'");
        }
        // Catches arrows with extra dashes. In "A --> B" the first "->" is at 3 with a dash before
        // it; `start` moves back to 2 and the message quotes the three bytes "-->".
        if (one_way > 0 && text[one_way - 1] == '-') {
            std::size_t start = one_way - 1;
            while (start > 0 && text[start - 1] == '-') --start;
            return record_fault(start, "'" + std::string(text.substr(start, one_way + 2 - start)) +
                                   "' is not an arrow; write '->' or '<->'");
        }
        // "->" is also found inside "<->", one byte further on: in "A <-> B" the two finds give 2
        // and 3. When they are not adjacent, a plain "->" comes earlier and is taken as the arrow;
        // the later "<->" is then reported as a second one.
        if (two_way != std::string_view::npos && two_way + 1 == one_way) {
            at = two_way;
            length = 3;
            reversible = true;
        } else {
            at = one_way;
            length = 2;
            reversible = false;
        }
        // The search starts behind the arrow just taken, so the "->" within a "<->" is not counted
        // again.
        std::size_t const again = text.find("->", at + length);
        if (again != std::string_view::npos) return record_fault(again, "a rule has one arrow");
        return true;
    }

    static bool is_blank(char c) { return c == ' ' || c == '\t'; }

    // Reads the patterns of text[from, to): separated by "+" (but "!+" is a
    // bound site), or "0" for none.
    bool read_side(std::size_t from, std::size_t to, Side& side) {
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::size_t start = from;
        for (std::size_t i = from; i <= to; ++i) {
            // The test `i == from` keeps the look back at `text[i - 1]` inside the range, and
            // inside the text when `from` is 0. The loop runs to `i == to` so that the last piece,
            // which no "+" follows, is closed too.
            bool const separator = i < to && text[i] == '+' && (i == from || text[i - 1] != '!');
            if (i == to || separator) {
                pieces.emplace_back(start, i);
                start = i + 1;
            }
        }
        for (auto& [begin, end] : pieces) {
            while (begin < end && is_blank(text[begin])) ++begin;
            while (end > begin && is_blank(text[end - 1])) --end;
            // A blank piece is trimmed from the front until `begin` meets `end`, so `begin` is
            // where the next "+", the arrow or the end of the rule stands. In "A + + B" the fault
            // is placed at the second "+", and that byte is named.
            if (begin == end) return record_fault(begin, "expected a pattern, found " + describe(begin));
        }
        // "0" means nothing only when it is the whole side. In "0 + A(b)" it goes to the pattern
        // parser like any other piece.
        if (pieces.size() == 1 && text.substr(pieces[0].first, 1) == "0" &&
            pieces[0].second == pieces[0].first + 1) {
            return true;
        }
        for (auto const& [begin, end] : pieces) {
            if (!read_pattern(begin, end, side)) return false;
        }
        return true;
    }

    // Both sides are read as patterns (a state not written is "?"). Where a
    // state is "?", the text is read again as a species to tell a written
    // "?" from an unwritten state, which on the product side means unchanged
    // (or, on a new molecule, the declared default).
    bool read_pattern(std::size_t begin, std::size_t end, Side& side) {
        std::string_view const piece = text.substr(begin, end - begin);
        MoleculeTypes const& types = molecules.get_molecule_types();
        QRT2ParseResult read = parse_QRT2_pattern(piece, types);
        // The parser counts from the start of the piece; adding `begin` makes it a position in the
        // whole rule.
        if (!read.ok()) return record_fault(begin + read.position, read.message);
        note_unwritten_states(*read.graph, piece);
        std::vector<std::size_t> const starts = molecule_starts(piece);
        std::size_t k = 0;
        for (Node* node : *read.graph) {
            if (!is_molecule_root(node)) continue;
            // The k-th root in node order is given the k-th start in the text. Should there be
            // more roots than starts, the position falls back to the start of the pattern; it is
            // used for messages only.
            std::size_t const at = k < starts.size() ? starts[k] : 0;
            side.molecules.push_back(SideMolecule{node, begin + at});
            ++k;
        }
        side.patterns.push_back(std::move(read.graph));
        side.texts.emplace_back(piece);
        return true;
    }

    void note_unwritten_states(PatternGraph const& pattern, std::string_view piece) {
        bool any_wildcard = false;
        for (Node const* node : pattern) any_wildcard |= node->get_state()->is_wildcard();
        // Without a wildcard nothing can be unwritten, so the second parse is spared.
        if (!any_wildcard) return;
        QRT2ParseResult const as_species = parse_QRT2_string(piece, molecules.get_molecule_types());
        // Same text, same grammar: the two graphs hold their nodes in one order.
        auto species_node = as_species.graph->begin();
        for (Node* node : pattern) {
            if (node->get_state()->is_wildcard() && !(*species_node)->get_state()->is_wildcard()) {
                // Wildcard in the pattern but not in the species means that the text gave no
                // state. If both are wildcards the "?" was written, and the node is left out. The
                // state is cloned because the species graph ends with this call.
                unwritten.emplace(node, (*species_node)->get_state()->clone());
            }
            // Advances for every node, wildcard or not; otherwise the two walks would fall out of
            // step.
            ++species_node;
        }
    }

    static std::string join(Side const& side) {
        if (side.texts.empty()) return "0";
        std::string out;
        for (auto const& piece : side.texts) {
            if (!out.empty()) out += " + ";
            out += piece;
        }
        return out;
    }

    std::string describe(std::size_t at) const {
        if (at >= text.size()) return "end of rule";
        if (is_blank(text[at])) return "a blank";
        return described_byte(text[at]);
    }

    // ---- Correspondence ---------------------------------------------------

    // Pairs each product entity below `product` with a reactant entity below
    // `reactant`: children by name, the n-th writing of a name to the n-th.
    bool correspond(Node* reactant, Node* product, std::size_t position) {
        // Every product entity reached gets an entry, which lets `derive_bonds` look up any
        // partner with `at`. Reactant sites that the product side leaves out get none, so no bond
        // or state step starts from them.
        image_of[product] = reactant;
        std::vector<Node*> const have = entity_children(reactant);
        std::map<std::string, std::size_t> seen;
        for (Node* child : entity_children(product)) {
            std::string const& child_name = child->get_type()->get_type_name();
            // The number of earlier product children with this name, which is how many candidates
            // to pass over. For the second "b" it is 1: the first "b" on the reactant side lowers
            // it to 0 and the next one is the match.
            std::size_t wanted = seen[child_name]++;
            Node* match = nullptr;
            for (Node* candidate : have) {
                if (candidate->get_type()->get_type_name() != child_name) continue;
                if (wanted-- == 0) {
                    match = candidate;
                    break;
                }
            }
            if (match == nullptr) {
                return record_fault(position, "site '" + child_name + "' of molecule '" +
                                          product->get_type()->get_type_name() +
                                          "' is on the product side only");
            }
            if (!correspond(match, child, position)) return false;
        }
        return true;
    }

    // ---- Steps ------------------------------------------------------------

    bool derive_steps(Side const& reactants, Side const& products,
                      std::vector<std::unique_ptr<Transformation>>& steps) {
        // Cleared because a reversible rule comes through here twice with different graphs.
        // `unwritten` must be kept: it was filled while the sides were read, before this call.
        image_of.clear();
        position_of.clear();
        created.clear();
        // Molecules match by place alone. "A(b) + B(a) -> A(b)" keeps one and deletes B, while
        // "A(b) + B(a) -> B(a)" is a fault, since place 1 holds A on one side and B on the other.
        std::size_t const kept = std::min(reactants.molecules.size(), products.molecules.size());
        for (std::size_t k = 0; k < kept; ++k) {
            SideMolecule const& r = reactants.molecules[k];
            SideMolecule const& p = products.molecules[k];
            if (*r.root->get_type() != *p.root->get_type()) {
                return record_fault(p.position, "molecule " + std::to_string(k + 1) + " is '" +
                                            r.root->get_type()->get_type_name() +
                                            "' on the reactant side and '" +
                                            p.root->get_type()->get_type_name() +
                                            "' on the product side");
            }
            if (!correspond(r.root, p.root, p.position)) return false;
            mark_positions(p.root, p.position);
        }
        std::vector<std::unique_ptr<Transformation>> creation;
        for (std::size_t k = kept; k < products.molecules.size(); ++k) {
            if (!create_molecule(products.molecules[k], creation)) return false;
        }
        std::vector<std::unique_ptr<Transformation>> releases;
        std::vector<std::unique_ptr<Transformation>> bonds;
        std::vector<std::unique_ptr<Transformation>> states;
        if (!derive_bonds(releases, bonds) || !derive_states(states)) return false;
        // The order matters. Creation precedes bonds because an AddBond may name a template that
        // an AddNode step has to add first. Releases come ahead of the deletions below, so a bond
        // between a kept and a deleted molecule is broken while both its sites exist.
        for (auto* group : {&releases, &creation, &bonds, &states}) {
            for (auto& step : *group) steps.push_back(std::move(step));
        }
        for (std::size_t k = kept; k < reactants.molecules.size(); ++k) {
            steps.push_back(std::make_unique<DeleteSubtree>(reactants.molecules[k].root));
        }
        return true;
    }

    void mark_positions(Node* product, std::size_t position) {
        position_of[product] = position;
        for (Node* child : entity_children(product)) mark_positions(child, position);
    }

    // A new molecule: its declared tree as template nodes of AddNode steps,
    // joined by AddEdge steps; the product side's states are set on the
    // templates, its bonds become AddBond steps later.
    bool create_molecule(SideMolecule const& molecule,
                         std::vector<std::unique_ptr<Transformation>>& creation) {
        PatternGraph tree;
        // The tree is built from the declared type, so sites that the product text does not
        // mention are created as well. `correspond` then treats the tree as the reactant, and a
        // site it lacks is a fault.
        Node* root = tree.build_tree_graph(*molecule.root->get_type());
        if (!correspond(root, molecule.root, molecule.position)) return false;
        mark_positions(molecule.root, molecule.position);
        // `image_of` also holds kept molecules and molecules created earlier; the tree test leaves
        // those alone. A wildcard state is skipped, so the tree's own state stays there.
        for (auto& [product, image] : image_of) {
            if (tree_contains(tree, image) && !product->get_state()->is_wildcard()) {
                image->set_state(*product->get_state());
            }
        }
        std::map<Node*, Node*> template_of;
        // All templates are made before any edge step, because an edge may lead to a node that
        // comes later in the tree.
        for (Node* node : tree) {
            auto add = std::make_unique<AddNode>(*node);
            template_of[node] = add->get_pointer();
            creation.push_back(std::move(add));
        }
        for (Node* node : tree) {
            for (Node* head : node->get_edges_out()) {
                creation.push_back(std::make_unique<AddEdge>(template_of[node], template_of[head]));
                if (head->is_link()) template_bond[template_of[node]] = template_of[head];
            }
        }
        for (auto& [product, image] : image_of) {
            auto const found = template_of.find(image);
            if (found == template_of.end()) continue;
            // Only a "?" that was written out is refused. An unwritten state is also a wildcard in
            // the pattern, but it keeps the state the tree was built with.
            if (product->get_state()->is_wildcard() && unwritten.count(product) == 0) {
                return record_fault(molecule.position, "a new molecule's state cannot be '?'");
            }
            // The entry must move from the tree node to its template: the tree is destroyed on
            // return, and later steps have to name the node that the AddNode step adds.
            image = found->second;
            created.insert(found->second);
            BondView const view = bond_of(product);
            if (view.kind == BondKind::half || view.kind == BondKind::wildcard) {
                return record_fault(molecule.position, "a site of a new molecule cannot be '!+' or '!?'");
            }
        }
        return true;
    }

    static bool tree_contains(PatternGraph const& tree, Node const* node) {
        return std::find(tree.begin(), tree.end(), node) != tree.end();
    }

    // The bond node a site has in the rule: the reactant pattern's, or the
    // template's for a site of a new molecule.
    static Node* bond_node_of(Node* site) {
        for (Node* head : site->get_edges_out()) {
            if (head->is_link()) return head;
        }
        return nullptr;
    }

    Node* created_bond_of(Node* template_site) const {
        // A template has no edges; its bond is the template its AddEdge names.
        auto const found = template_bond.find(template_site);
        return found == template_bond.end() ? nullptr : found->second;
    }

    bool derive_bonds(std::vector<std::unique_ptr<Transformation>>& releases,
                      std::vector<std::unique_ptr<Transformation>>& bonds) {
        std::set<Node*> released;
        std::set<std::pair<Node*, Node*>> bonded;
        for (auto const& [product, reactant] : image_of) {
            BondView const after = bond_of(product);
            if (after.kind == BondKind::none) continue;
            std::size_t const at = position_of[product];
            std::string const site = "site '" + product->get_type()->get_type_name() + "'";
            bool const is_new = created.count(reactant) > 0;
            // A new site starts out free, so it can gain a bond but never leads to a release.
            BondView const before = is_new ? BondView{BondKind::unbound, nullptr, nullptr}
                                           : bond_of(reactant);
            if (after.kind == BondKind::half || after.kind == BondKind::wildcard ||
                before.kind == BondKind::half || before.kind == BondKind::wildcard) {
                // The same mark on both sides leaves the bond as it is and needs no step. Going
                // from '!+' to '!?', or from either to a shown or free bond, is a fault.
                if (after.kind == before.kind) continue;
                return record_fault(at, "the bond of " + site +
                                    " is not shown whole on both sides ('!+' or '!?'), so the "
                                    "rule cannot change it");
            }
            if (after.kind == BondKind::unbound) {
                // Both ends of a broken bond usually come by here with the same bond node. The
                // insert succeeds for the first only, so one DeleteBond is made and not two.
                if (before.kind == BondKind::paired && released.insert(before.bond).second) {
                    releases.push_back(
                        std::make_unique<DeleteBond>(reactant, before.bond, before.partner));
                }
                continue;
            }
            // Paired after the rule.
            Node* partner = image_of.at(after.partner);
            // `partner` has been mapped back through `image_of`, so both pointers name nodes of
            // the reactant side and can be compared. Equal means that the bond is kept.
            if (before.kind == BondKind::paired) {
                if (before.partner == partner) continue;
                return record_fault(at, site +
                                    " changes its bond partner; break the bond and make the "
                                    "new one in two rules");
            }
            // A new bond is met once from each end, as (A, B) and as (B, A). Ordering the two
            // addresses gives both the same key, so a single AddBond is made.
            auto key = std::minmax(reactant, partner);
            if (!bonded.insert(key).second) continue;
            bonds.push_back(std::make_unique<AddBond>(reactant, site_bond(reactant), partner,
                                                      site_bond(partner)));
        }
        return true;
    }

    // The bond node an AddBond step names for `site`: the reactant
    // pattern's, or for a new molecule the template its creation adds.
    Node* site_bond(Node* site) const {
        if (created.count(site) == 0) return bond_node_of(site);
        return created_bond_of(site);
    }

    bool derive_states(std::vector<std::unique_ptr<Transformation>>& states) {
        for (auto const& [product, reactant] : image_of) {
            if (created.count(reactant) > 0) continue;  // set on the template
            State const& after = *product->get_state();
            State const& before = *reactant->get_state();
            // Comes before the wildcard test, so a "?" on both sides passes as no change and does
            // not reach the fault below.
            if (after.get_label() == before.get_label()) continue;
            // The pattern shows an unwritten state as "?", which differs from a stated reactant
            // label; without this line, leaving a state out would be reported as an attempt to
            // change it to "?".
            if (unwritten.count(product) > 0) continue;  // unchanged
            if (after.is_wildcard()) {
                return record_fault(position_of[product],
                            "the state of '" + product->get_type()->get_type_name() +
                                "' cannot become '?'");
            }
            states.push_back(std::make_unique<ChangeState>(reactant, after));
        }
        return true;
    }

    // ---- Faults -----------------------------------------------------------
    // The first fault is recorded where it is found (callers pass `false`
    // up); `run` then returns it as its result.

    bool record_fault(std::size_t at, std::string const& what) {
        // A byte offset into the whole rule text, not into a side or a pattern.
        position = at;
        message = "rule '" + name + "': " + what;
        return false;
    }

    RuleReadResult result_with_fault() {
        RuleReadResult result;
        result.message = message;
        result.position = position;
        return result;
    }

    // Held by reference, like `molecules`, while `text` is a view: the caller's objects must
    // outlive the reader. `read_rule` uses the reader as a temporary within one call.
    std::string const& name;
    std::string_view text;
    MoleculeDeclarations const& molecules;
    // For a new molecule the value is first a node of the local tree and then, before
    // `create_molecule` returns successfully, its template.
    std::map<Node*, Node*> image_of;  // product entity -> reactant entity or template
    // Where the molecule of each product entity starts, so a fault at a site points to its
    // molecule, not to the site itself.
    std::map<Node*, std::size_t> position_of;
    std::set<Node*> created;                 // templates of new molecules' entities
    std::map<Node*, Node*> template_bond;    // template site -> its bond's template
    // Pattern nodes whose state was not written, with the state a species
    // would have had there.
    std::map<Node const*, std::unique_ptr<State>> unwritten;
    std::string message;
    std::size_t position = 0;
};

}  // namespace

RuleReadResult read_rule(std::string const& name, std::string_view text,
                         MoleculeDeclarations const& molecules) {
    return RuleReader(name, text, molecules).run();
}

}  // namespace QRTcore
