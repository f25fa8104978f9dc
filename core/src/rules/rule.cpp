// The rule object: its patterns and steps, and what can be known of every
// application in advance (the symmetry of its reactant side, whether it
// always joins its reactants into one complex).

#include "qrtcore/rule.h"

#include <numeric>
#include <unordered_map>
#include <utility>

#include "qrtcore/cascading_deletions.h"
#include "qrtcore/ullmann.h"
#include "rules/rule_analysis.h"
#include "rules/rule_application.h"

namespace QRTcore {

namespace {

// Union-find over pattern positions, to see whether the bonds a rule makes
// join all of its patterns.
class PatternUnion {
public:
    explicit PatternUnion(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    // Halves the path while climbing: with parents 0→1→2 and 2 as root, find(0) points 0 straight
    // at 2 and returns 2. It writes to parent, so even count_roots, which calls it, cannot be
    // const.
    std::size_t find(std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    // Joining two members of the same set only makes the root its own parent again, so repeated
    // bonds between the same patterns do no harm.
    void join(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
    std::size_t count_roots() {
        std::size_t roots = 0;
        for (std::size_t i = 0; i < parent.size(); ++i) roots += find(i) == i ? 1 : 0;
        return roots;
    }

private:
    std::vector<std::size_t> parent;
};

// Steps name pattern nodes by address, so they must point into these same graphs for a bond to
// count as a link between patterns.
bool joins_into_one_complex(std::vector<std::unique_ptr<PatternGraph>> const& patterns,
                       std::vector<std::unique_ptr<Transformation>> const& steps) {
    if (patterns.empty()) return false;
    std::unordered_map<Node const*, std::size_t> pattern_of;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        for (Node const* node : *patterns[i]) pattern_of[node] = i;
    }
    PatternUnion joined(patterns.size());
    // A node found in no pattern has no position to join, so that step links nothing.
    auto const join = [&](Node const* a, Node const* b) {
        auto const pa = pattern_of.find(a);
        auto const pb = pattern_of.find(b);
        if (pa != pattern_of.end() && pb != pattern_of.end()) joined.join(pa->second, pb->second);
    };
    for (auto const& step : steps) {
        if (auto const* bond = dynamic_cast<AddBond const*>(step.get())) {
            join(bond->get_node1(), bond->get_node2());
        } else if (auto const* edge = dynamic_cast<AddEdge const*>(step.get())) {
            join(edge->get_node1(), edge->get_node2());
        } else if (dynamic_cast<ChangeState const*>(step.get()) == nullptr) {
            return false;  // it adds or deletes: molecule counts may change
        }
    }
    // With three patterns and one AddBond between the first two, two roots remain and the result
    // is false. A single pattern whose steps only change states has one root and gives true.
    return joined.count_roots() == 1;
}

}  // namespace

Rule::Rule(std::string name, std::vector<std::unique_ptr<PatternGraph>> reactants,
           std::vector<std::unique_ptr<Transformation>> steps, std::string text)
    : name(std::move(name)),
      text(std::move(text)),
      reactants(std::move(reactants)),
      steps(std::move(steps)) {
    // The reactants are copied into one graph so that the group size also counts swaps of
    // identical reactants: two equal one-node patterns give 2, whereas each alone gives 1.
    PatternGraph whole;
    std::vector<Node*> copies;
    // The parameters share the members' names and are already moved from, so this-> is needed here
    // and below to reach the filled members.
    for (auto const& pattern : this->reactants) {
        pattern->get_label();  // copies go by canonical index
        append_indexed_copy(*pattern, whole, copies);
    }
    automorphisms = automorphism_group_size(whole);
    one_complex = joins_into_one_complex(this->reactants, this->steps);
    analysis = std::make_unique<rule_detail::RuleAnalysis>(this->reactants, this->steps);
}

Rule::Rule(Rule&&) noexcept = default;
Rule& Rule::operator=(Rule&&) noexcept = default;
Rule::~Rule() = default;

// Divides both parts by their greatest common divisor: 6/4 becomes 3/2, and 0/5 becomes 0/1 since
// gcd(0, 5) is 5. For 0/0 the divisor is 0, and the guard avoids dividing by it.
Fraction Fraction::reduced(unsigned long long numerator, unsigned long long denominator) {
    unsigned long long const common = std::gcd(numerator, denominator);
    if (common > 1) {
        numerator /= common;
        denominator /= common;
    }
    return Fraction{numerator, denominator};
}

std::string Fraction::text() const {
    if (denominator == 1) return std::to_string(numerator);
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// Matches the graph onto itself and keeps the maps in which each node and its image have equal
// state labels. All maps are held at once, so three interchangeable nodes already cost 6.
unsigned long long count_automorphisms(PatternGraph const& graph) {
    List<Map> maps;
    UllmannSGIso search(graph, graph);
    search.find_maps(maps);
    unsigned long long exact = 0;
    for (Map const* map : maps) {
        bool same_states = true;
        for (auto const& [node, image] : *map) {
            if (node->get_state()->get_label() != image->get_state()->get_label()) {
                same_states = false;
                break;
            }
        }
        exact += same_states ? 1 : 0;
    }
    return exact;
}

}  // namespace QRTcore
