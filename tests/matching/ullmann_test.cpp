#include "qrtcore/ullmann.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

// ---- A compact notation for small graphs -------------------------------------
//
// One character per node: 'a' and 'b' are type A in label state "a" or "b",
// 'x' is type A in the wildcard state, 'N' is type N (no state), 'z' is type
// Z (no state), and '-', '+', '*' are bond nodes unbound, bound and wildcard. Edges are pairs of positions.

struct Vocabulary {
    LabelStateType letter{"letter", "a"};
    EntityType A{"A", ENTITY_NODE_TYPE, letter};
    EntityType N{"N", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType Z{"Z", ENTITY_NODE_TYPE, NULL_STATE_TYPE};  // in no pattern
    Vocabulary() { letter.add_state("b"); }
};

Vocabulary const& vocabulary() {
    static Vocabulary const types;
    return types;
}

using Edges = std::vector<std::pair<int, int>>;

struct GraphText {
    std::string nodes;
    Edges edges;
};

std::string describe(GraphText const& text) {
    std::ostringstream out;
    out << '"' << text.nodes << '"';
    for (auto const& [from, to] : text.edges) out << ' ' << from << '>' << to;
    return out.str();
}

Node* new_node(char code) {
    Vocabulary const& v = vocabulary();
    switch (code) {
        case 'a':
        case 'b':
        case 'x': {
            auto* node = new Node(v.A);
            node->set_state(
                LabelState(v.letter, code == 'x' ? WILDCARD_STRING : std::string(1, code)));
            return node;
        }
        case 'N':
            return new Node(v.N);
        case 'z':
            return new Node(v.Z);
        default: {
            auto* node = new Node(BOND_NODE_TYPE);
            std::string const label = code == '+'   ? BOUND_STRING
                                      : code == '-' ? UNBOUND_STRING
                                                    : WILDCARD_STRING;
            node->set_state(BondState(BOND_STATE_TYPE, label));
            return node;
        }
    }
}

// Fills `graph` and returns its nodes in node order.
std::vector<Node*> build(PatternGraph& graph, GraphText const& text) {
    for (char code : text.nodes) graph.add_node(new_node(code));
    std::vector<Node*> nodes(graph.begin(), graph.end());
    for (auto const& [from, to] : text.edges) graph.add_edge(nodes[from], nodes[to]);
    return nodes;
}

// ---- Reading results and the oracle ------------------------------------------

// The target position of each pattern node's image, pattern nodes in node order.
using Assignment = std::vector<int>;

int position_of(std::vector<Node*> const& nodes, Node const* node) {
    auto const found = std::find(nodes.begin(), nodes.end(), node);
    return found == nodes.end() ? -1 : static_cast<int>(found - nodes.begin());
}

// The maps after the first `skip` ones, checked to be whole embeddings'
// maps between the two graphs.
std::vector<Assignment> read_maps(List<Map> const& maps, std::size_t skip,
                                  PatternGraph const& pattern, PatternGraph const& target) {
    std::vector<Node*> const pattern_nodes(pattern.begin(), pattern.end());
    std::vector<Node*> const target_nodes(target.begin(), target.end());
    std::vector<Assignment> found;
    auto map = maps.begin();
    std::advance(map, static_cast<std::ptrdiff_t>(skip));
    for (; map != maps.end(); ++map) {
        EXPECT_EQ((*map)->get_source_graph(), &pattern);
        EXPECT_EQ((*map)->get_target_graph(), &target);
        EXPECT_EQ((*map)->size(), pattern_nodes.size());
        Assignment images;
        for (Node* p : pattern_nodes) images.push_back(position_of(target_nodes, (*map)->mapf(p)));
        found.push_back(images);
    }
    return found;
}

// Pattern positions in the order the search assigns them: by node address.
std::vector<int> assignment_order(std::vector<Node*> const& pattern_nodes) {
    std::vector<int> order(pattern_nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(),
              [&](int i, int j) { return std::less<Node*>()(pattern_nodes[i], pattern_nodes[j]); });
    return order;
}

// Sorts assignments into the order in which the search appends them: pattern
// nodes by address, each trying later target nodes first.
void sort_in_search_order(std::vector<Assignment>& assignments,
                          std::vector<Node*> const& pattern_nodes) {
    std::vector<int> const order = assignment_order(pattern_nodes);
    std::sort(assignments.begin(), assignments.end(),
              [&order](Assignment const& x, Assignment const& y) {
                  for (int i : order) {
                      if (x[i] != y[i]) return x[i] > y[i];
                  }
                  return false;
              });
}

bool has_edge(Node const* from, Node const* to) {
    auto const& heads = from->get_edges_out();
    return std::find(heads.begin(), heads.end(), to) != heads.end();
}

// Brute force: every injective assignment whose images equal their pattern
// nodes, have room for their degrees, and carry every pattern edge in its
// direction (an edge leaving the pattern cannot be carried). Produced in the
// search's order, so the two lists must agree element by element.
std::vector<Assignment> oracle(std::vector<Node*> const& pattern_nodes,
                               std::vector<Node*> const& target_nodes) {
    std::vector<int> const order = assignment_order(pattern_nodes);
    std::vector<Assignment> found;
    Assignment images(pattern_nodes.size(), -1);
    std::vector<bool> used(target_nodes.size(), false);

    auto const carries_every_edge = [&] {
        for (std::size_t i = 0; i < pattern_nodes.size(); ++i) {
            for (Node* head : pattern_nodes[i]->get_edges_out()) {
                int const h = position_of(pattern_nodes, head);
                if (h < 0 || !has_edge(target_nodes[images[i]], target_nodes[images[h]]))
                    return false;
            }
        }
        return true;
    };
    std::function<void(std::size_t)> assign = [&](std::size_t depth) {
        if (depth == order.size()) {
            if (carries_every_edge()) found.push_back(images);
            return;
        }
        Node const& p = *pattern_nodes[order[depth]];
        for (int t = static_cast<int>(target_nodes.size()) - 1; t >= 0; --t) {
            Node const& candidate = *target_nodes[t];
            if (used[t] || !(p == candidate) || candidate.in_degree() < p.in_degree() ||
                candidate.out_degree() < p.out_degree())
                continue;
            used[t] = true;
            images[order[depth]] = t;
            assign(depth + 1);
            used[t] = false;
        }
    };
    assign(0);
    return found;
}

std::string captured_print_M(UllmannBase const& search, UllmannBase::Table const& table) {
    testing::internal::CaptureStdout();
    search.print_M(table);
    return testing::internal::GetCapturedStdout();
}

// ---- Worked cases ------------------------------------------------------------

struct WorkedCase {
    char const* name;
    GraphText pattern;
    GraphText target;
    std::vector<Assignment> expected;  // any order; compared in search order
};

TEST(UllmannSGIsoTest, WorkedCasesGiveExactlyTheirEmbeddingsInSearchOrder) {
    std::vector<WorkedCase> const cases = {
        {"one node, three candidates: last target node first",
         {"a", {}},
         {"aaa", {}},
         {{2}, {1}, {0}}},
        {"two free nodes, two targets: both assignments", {"aa", {}}, {"aa", {}}, {{0, 1}, {1, 0}}},
        {"two free nodes, one target: none", {"aa", {}}, {"a", {}}, {}},
        {"an edge keeps its direction", {"aa", {{0, 1}}}, {"aa", {{0, 1}}}, {{0, 1}}},
        {"edges both ways need both", {"aa", {{0, 1}, {1, 0}}}, {"aa", {{0, 1}}}, {}},
        {"out-degree 2 never goes to out-degree 1",
         {"aNN", {{0, 1}, {0, 2}}},
         {"aNNaN", {{0, 1}, {0, 2}, {3, 4}}},
         {{0, 1, 2}, {0, 2, 1}}},
        {"wildcard pattern state matches every label", {"x", {}}, {"abN", {}}, {{1}, {0}}},
        {"wildcard target state matches too", {"a", {}}, {"xb", {}}, {{0}}},
        {"extra target edges are allowed",
         {"aa", {{0, 1}}},
         {"aa", {{0, 1}, {1, 0}, {0, 0}}},
         {{0, 1}, {1, 0}}},
        {"parallel pattern edges may share one target edge",
         {"aa", {{0, 1}, {0, 1}}},
         {"aaaa", {{0, 1}, {0, 2}, {3, 1}}},
         {{0, 1}}},
        {"parallel pattern edges still count in the degrees",
         {"aa", {{0, 1}, {0, 1}}},
         {"aa", {{0, 1}}},
         {}},
        {"a self-loop needs a self-loop", {"a", {{0, 0}}}, {"aa", {{0, 1}, {1, 0}}}, {}},
        {"self-loops found", {"a", {{0, 0}}}, {"aaa", {{0, 1}, {1, 1}, {2, 2}}}, {{2}, {1}}},
        {"wildcard bond state matches both bond states", {"*", {}}, {"-+", {}}, {{1}, {0}}},
        {"bound matches bound only", {"+", {}}, {"-+", {}}, {{1}}},
        {"another type never matches", {"a", {}}, {"N-", {}}, {}},
        {"empty target", {"a", {}}, {"", {}}, {}},
        {"directed triangle: its three rotations",
         {"aaa", {{0, 1}, {1, 2}, {2, 0}}},
         {"aaa", {{0, 1}, {1, 2}, {2, 0}}},
         {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}},
        {"empty pattern: one map without pairs", {"", {}}, {"ab", {{0, 1}}}, {{}}},
        {"empty pattern in an empty target: one map without pairs", {"", {}}, {"", {}}, {{}}},
    };
    for (WorkedCase const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": pattern " + describe(c.pattern) + " in " +
                     describe(c.target));
        PatternGraph pattern, target;
        std::vector<Node*> const pattern_nodes = build(pattern, c.pattern);
        build(target, c.target);
        std::vector<Assignment> expected = c.expected;
        sort_in_search_order(expected, pattern_nodes);

        List<Map> maps;
        UllmannSGIso search(pattern, target);
        unsigned const count = search.find_maps(maps);
        EXPECT_EQ(count, maps.size());
        EXPECT_EQ(read_maps(maps, 0, pattern, target), expected);
    }
}

// ---- Against the oracle ------------------------------------------------------

GraphText random_graph(std::mt19937& rng, int n_nodes, std::string const& palette) {
    std::uniform_int_distribution<std::size_t> pick_code(0, palette.size() - 1);
    GraphText text;
    for (int i = 0; i < n_nodes; ++i) text.nodes += palette[pick_code(rng)];
    if (n_nodes == 0) return text;
    std::uniform_int_distribution<int> pick_node(0, n_nodes - 1);
    int const n_edges = std::uniform_int_distribution<int>(0, 2 * n_nodes)(rng);
    for (int e = 0; e < n_edges; ++e) {
        text.edges.emplace_back(pick_node(rng), pick_node(rng));
        if (rng() % 5 == 0) text.edges.push_back(text.edges.back());  // a parallel edge
    }
    return text;
}

// A pattern cut out of `target`, so that it usually has embeddings: some
// states loosened to the wildcard, some edges dropped, now and then an edge added.
GraphText cut_out(std::mt19937& rng, GraphText const& target, std::vector<int> const& chosen);

GraphText pattern_inside(std::mt19937& rng, GraphText const& target, int n_nodes) {
    std::vector<int> chosen(target.nodes.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = static_cast<int>(i);
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(static_cast<std::size_t>(n_nodes));
    return cut_out(rng, target, chosen);
}

// A connected piece of `target` of at most `n_nodes` nodes, grown from a random
// node across edges of either direction, then loosened as above.
GraphText connected_pattern_inside(std::mt19937& rng, GraphText const& target, int n_nodes) {
    std::vector<int> chosen = {
        std::uniform_int_distribution<int>(0, static_cast<int>(target.nodes.size()) - 1)(rng)};
    for (std::size_t grown = 0; grown < chosen.size() && chosen.size() < std::size_t(n_nodes);
         ++grown) {
        std::vector<int> neighbours;
        for (auto const& [from, to] : target.edges) {
            if (from == chosen[grown]) neighbours.push_back(to);
            if (to == chosen[grown]) neighbours.push_back(from);
        }
        std::shuffle(neighbours.begin(), neighbours.end(), rng);
        for (int next : neighbours) {
            if (chosen.size() < std::size_t(n_nodes) &&
                std::find(chosen.begin(), chosen.end(), next) == chosen.end())
                chosen.push_back(next);
        }
    }
    return cut_out(rng, target, chosen);
}

GraphText cut_out(std::mt19937& rng, GraphText const& target, std::vector<int> const& chosen) {
    int const n_nodes = static_cast<int>(chosen.size());
    GraphText pattern;
    for (int t : chosen) {
        char code = target.nodes[t];
        if (rng() % 4 == 0)
            code = (code == 'a' || code == 'b') ? 'x' : (code == '-' || code == '+') ? '*' : code;
        pattern.nodes += code;
    }
    auto const pattern_position = [&chosen](int t) {
        auto const found = std::find(chosen.begin(), chosen.end(), t);
        return found == chosen.end() ? -1 : static_cast<int>(found - chosen.begin());
    };
    for (auto const& [from, to] : target.edges) {
        int const p = pattern_position(from);
        int const q = pattern_position(to);
        if (p >= 0 && q >= 0 && rng() % 10 < 7) pattern.edges.emplace_back(p, q);
    }
    if (rng() % 5 == 0) {
        std::uniform_int_distribution<int> pick_node(0, n_nodes - 1);
        pattern.edges.emplace_back(pick_node(rng), pick_node(rng));
    }
    return pattern;
}

// Every embedding, each once, in the documented order; the count matches the
// maps appended, maps already held stay in front, and the object is left as a
// search leaves it: refined initial table, nothing used, no pairs.
TEST(UllmannSGIsoTest, FindsExactlyTheOracleEmbeddingsOnRandomGraphs) {
    std::mt19937 rng(20240611);
    int with_embeddings = 0;
    for (int round = 0; round < 4000 && !::testing::Test::HasFailure(); ++round) {
        int const n_target = std::uniform_int_distribution<int>(0, 9)(rng);
        int const n_pattern = std::uniform_int_distribution<int>(1, 6)(rng);
        GraphText const target_text = random_graph(rng, n_target, "aabbxNN-+");
        GraphText const pattern_text = (n_pattern <= n_target && rng() % 2 == 0)
                                           ? pattern_inside(rng, target_text, n_pattern)
                                           : random_graph(rng, n_pattern, "abxxN-+*");
        SCOPED_TRACE("round " + std::to_string(round) + ": pattern " + describe(pattern_text) +
                     " in " + describe(target_text));
        PatternGraph pattern, target;
        std::vector<Node*> const pattern_nodes = build(pattern, pattern_text);
        std::vector<Node*> const target_nodes = build(target, target_text);

        List<Map> maps;
        maps.push_back(Map());
        UllmannSGIso search(pattern, target);
        unsigned const count = search.find_maps(maps);
        std::vector<Assignment> const expected = oracle(pattern_nodes, target_nodes);
        EXPECT_EQ(count, maps.size() - 1);
        EXPECT_EQ((*maps.begin())->get_source_graph(), nullptr) << "the map held before moved";
        EXPECT_EQ(read_maps(maps, 1, pattern, target), expected);
        if (!expected.empty()) ++with_embeddings;

        EXPECT_TRUE(search.get_used_nodes().empty());
        EXPECT_EQ(search.get_current_map().size(), 0u);
        UllmannSGIso fresh(pattern, target);
        fresh.build_M0();
        fresh.refine_M();
        EXPECT_EQ(search.get_M(), fresh.get_M());

        List<Map> again;
        EXPECT_EQ(search.find_maps(again), count);
        EXPECT_EQ(read_maps(again, 0, pattern, target), expected);
    }
    EXPECT_GT(with_embeddings, 1000) << "the generator should give many patterns that occur";
}

// Reaches the working state that only a running search sets.
class SearchProbe : public UllmannSGIso {
public:
    using UllmannSGIso::UllmannSGIso;
    void mark_used(Node* target_node) { used_nodes.push_back(target_node); }
    Table& table() { return M; }
};

// ---- Against the step-by-step search -----------------------------------------
//
// The search written as plainly as it is described: the whole table saved at
// every level, a full refinement pass after every tentative assignment, the
// level's list restored by copying. However the library reaches its results,
// it must leave the same maps in the same order and the same tables behind.

class StepByStepSearch {
public:
    using Table = UllmannBase::Table;

    StepByStepSearch(PatternGraph const& pattern, PatternGraph const& target)
        : pattern(pattern), target(target) {}

    void run() {
        saved.assign(pattern.size(), Table());
        for (Table& table : saved) {
            for (Node* p : pattern) table[p];
        }
        for (Node* p : pattern) {
            CandidateList& list = M[p];
            for (Node* t : target) {
                if (t->in_degree() >= p->in_degree() && t->out_degree() >= p->out_degree() &&
                    *p == *t)
                    list.insert(list.begin(), t);
            }
        }
        if (!refine()) return;
        next(0, M.begin());
    }

    Table M;
    std::vector<Table> saved;
    std::vector<std::vector<Node*>> maps;  // images of the pattern nodes in address order

private:
    using CandidateList = UllmannBase::CandidateList;

    bool serves(Node const* p, Node const* t) const {
        for (Node* q : p->get_edges_out()) {
            auto const entry = M.find(q);
            if (entry == M.end()) return false;
            if (std::none_of(entry->second.begin(), entry->second.end(),
                             [t](Node const* head) { return has_edge(t, head); }))
                return false;
        }
        return true;
    }

    bool refine() {
        for (bool removed = true; removed;) {
            removed = false;
            for (auto& [p, list] : M) {
                for (std::size_t i = 0; i < list.size();) {
                    if (serves(p, list[i])) {
                        ++i;
                        continue;
                    }
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    removed = true;
                    if (list.empty()) return false;
                }
            }
        }
        return true;
    }

    void restore(std::size_t depth) {
        for (auto& [p, list] : M) list = saved[depth].at(p);
    }

    void next(std::size_t depth, Table::iterator entry) {
        restore_into_saved(depth);
        CandidateList const level = entry->second;
        for (Node* t : level) {
            if (std::find(path.begin(), path.end(), t) != path.end()) continue;
            entry->second.assign(1, t);
            if (refine()) {
                path.push_back(t);
                if (depth + 1 < pattern.size()) {
                    next(depth + 1, std::next(entry));
                } else {
                    maps.push_back(path);
                }
                path.pop_back();
            }
            restore(depth);
        }
    }

    void restore_into_saved(std::size_t depth) {
        for (auto& [p, list] : saved[depth]) list = M.at(p);
    }

    PatternGraph const& pattern;
    PatternGraph const& target;
    std::vector<Node*> path;  // images assigned above the current level
};

// The images of each map's pattern nodes, in address order.
std::vector<std::vector<Node*>> images_by_address(List<Map> const& maps,
                                                  std::vector<Node*> pattern_nodes) {
    std::sort(pattern_nodes.begin(), pattern_nodes.end(), std::less<Node*>());
    std::vector<std::vector<Node*>> found;
    for (Map const* map : maps) {
        std::vector<Node*> images;
        for (Node* p : pattern_nodes) images.push_back(map->mapf(p));
        found.push_back(images);
    }
    return found;
}

// `text` after `count` nodes 'z' that no pattern node matches: the same
// embeddings in a larger target.
GraphText padded(GraphText const& text, int count) {
    GraphText longer{std::string(static_cast<std::size_t>(count), 'z') + text.nodes, {}};
    for (auto const& [from, to] : text.edges) longer.edges.emplace_back(from + count, to + count);
    return longer;
}

// Species-like graphs: molecules 'N' with sites 'a' or 'b', each site pointing
// at its own bond node '-' or at a '+' shared with one other site.
GraphText random_species(std::mt19937& rng, int n_molecules) {
    GraphText text;
    auto const add = [&text](char code) {
        text.nodes += code;
        return static_cast<int>(text.nodes.size()) - 1;
    };
    std::vector<int> open_sites;
    for (int m = 0; m < n_molecules; ++m) {
        int const molecule = add('N');
        int const n_sites = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int s = 0; s < n_sites; ++s) {
            int const site = add(rng() % 2 == 0 ? 'a' : 'b');
            text.edges.emplace_back(molecule, site);
            open_sites.push_back(site);
        }
    }
    std::shuffle(open_sites.begin(), open_sites.end(), rng);
    while (!open_sites.empty()) {
        int const site = open_sites.back();
        open_sites.pop_back();
        if (!open_sites.empty() && rng() % 3 != 0) {
            int const partner = open_sites.back();
            open_sites.pop_back();
            int const bond = add('+');
            text.edges.emplace_back(site, bond);
            text.edges.emplace_back(partner, bond);
        } else {
            text.edges.emplace_back(site, add('-'));
        }
    }
    return text;
}

// Targets of up to 64 nodes and larger ones (padded) take different ways
// through the search, and so do small and large tables; the rounds cover all.
TEST(UllmannSGIsoTest, LeavesTheSameMapsAndTablesAsTheStepByStepSearch) {
    std::mt19937 rng(77031);
    int with_embeddings = 0;
    for (int round = 0; round < 2000 && !::testing::Test::HasFailure(); ++round) {
        bool const species_like = round % 2 == 0;
        GraphText const unpadded =
            species_like ? random_species(rng, std::uniform_int_distribution<int>(1, 12)(rng))
                         : random_graph(rng, std::uniform_int_distribution<int>(0, 10)(rng),
                                        "aabbxNN-+");
        GraphText const target_text =
            round % 3 == 0 ? padded(unpadded, std::uniform_int_distribution<int>(60, 80)(rng))
                           : unpadded;
        int const n_target = static_cast<int>(unpadded.nodes.size());
        int const n_pattern = std::uniform_int_distribution<int>(1, 6)(rng);
        // Patterns of unrelated nodes in a large species have a great many
        // embeddings, so species get connected pieces of themselves only.
        GraphText const pattern_text =
            species_like ? connected_pattern_inside(rng, unpadded, n_pattern)
            : n_target == 0 || rng() % 3 == 0
                ? random_graph(rng, std::min(n_pattern, 5), "abxxN-+*")
                : pattern_inside(rng, unpadded, std::min(n_pattern, n_target));
        SCOPED_TRACE("round " + std::to_string(round) + ": pattern " + describe(pattern_text) +
                     " in " + describe(target_text));
        PatternGraph pattern, target;
        std::vector<Node*> const pattern_nodes = build(pattern, pattern_text);
        build(target, target_text);

        StepByStepSearch reference(pattern, target);
        reference.run();
        List<Map> maps;
        UllmannSGIso search(pattern, target);
        EXPECT_EQ(search.find_maps(maps), reference.maps.size());
        EXPECT_EQ(images_by_address(maps, pattern_nodes), reference.maps);
        EXPECT_EQ(search.get_M(), reference.M);
        EXPECT_EQ(search.get_M_vec(), reference.saved);
        EXPECT_TRUE(search.get_used_nodes().empty());
        EXPECT_EQ(search.get_current_map().size(), 0u);
        if (!reference.maps.empty()) ++with_embeddings;
        // The embeddings alone, without a search object's tables: the same
        // maps in the same order.
        List<Map> alone;
        EXPECT_EQ(find_all_maps(pattern, target, alone), reference.maps.size());
        EXPECT_EQ(images_by_address(alone, pattern_nodes), reference.maps);

        // The public steps, driven from outside, agree as well.
        if (round % 4 != 1) continue;
        SearchProbe stepped(pattern, target);
        stepped.initialize_M_vec();
        stepped.build_M0();
        List<Map> stepped_maps;
        bool const refined = stepped.refine_M();
        EXPECT_EQ(stepped.get_M(), reference.M);
        if (refined) stepped.next_node(0, stepped.table().begin(), stepped_maps);
        EXPECT_EQ(images_by_address(stepped_maps, pattern_nodes), reference.maps);
        EXPECT_EQ(stepped.get_M(), reference.M);
        EXPECT_EQ(stepped.get_M_vec(), reference.saved);
    }
    EXPECT_GT(with_embeddings, 700) << "the generator should give many patterns that occur";
}

// A list empty from the start ends the search only at its own depth: every
// level above it is entered and saved as usual. Small and large targets and
// tables, the empty list first or later in key order (node addresses decide),
// and one whose node has a self-loop, so that it is its own predecessor.
TEST(UllmannSGIsoTest, AListEmptyFromTheStartLeavesTheTablesOfTheLevelsEntered) {
    struct Case {
        char const* name;
        GraphText pattern;
        GraphText target;
    };
    std::vector<Case> const cases = {
        {"two free nodes, one of another type", {"aN", {}}, {"aa", {}}},
        {"the same, other node order", {"Na", {}}, {"aa", {}}},
        {"the same in a target of more than 64 nodes", {"aN", {}}, padded({"aa", {}}, 70)},
        {"a large table", {"aaN", {}}, padded({std::string(40, 'a'), {}}, 30)},
        {"a large table in a small target", {"aaNa", {}}, {std::string(30, 'a'), {}}},
        {"an edge above the empty list", {"aaN", {{0, 1}}}, padded({"aaaa", {{0, 1}, {2, 3}}}, 70)},
        {"the empty list's node precedes another", {"aN", {{1, 0}, {1, 1}}}, {"aaN", {{2, 0}}}},
        {"the same, large", {"aN", {{1, 0}, {1, 1}}}, padded({"aaN", {{2, 0}}}, 70)},
        {"more free nodes than targets", {"aaaaaaN", {}}, {"aaaa", {}}},
        {"more free nodes of two kinds than targets", {"aaabbbN", {}}, {"aabbbbbb", {}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (int repeat = 0; repeat < 4; ++repeat) {
            PatternGraph pattern, target;
            build(pattern, c.pattern);
            build(target, c.target);
            StepByStepSearch reference(pattern, target);
            reference.run();
            List<Map> maps;
            UllmannSGIso search(pattern, target);
            EXPECT_EQ(search.find_maps(maps), 0u);
            EXPECT_EQ(search.get_M(), reference.M);
            ASSERT_FALSE(search.get_M_vec().empty());
            EXPECT_EQ(search.get_M_vec()[0], search.get_M()) << "depth 0 saves the refined table";
            EXPECT_EQ(search.get_M_vec(), reference.saved);
        }
    }
}

// A long pattern changes a few lists per depth; the saved tables keep only
// those changes, sharing every other list's storage with the level above,
// and read exactly as the step-by-step search's whole tables.
TEST(UllmannSGIsoTest, SavedTablesOfALongPatternShareTheListsTheLevelAboveHas) {
    int const length = 70;  // a target of more than 64 nodes and a large table
    GraphText chain{std::string(length, 'a'), {}};
    for (int i = 0; i + 1 < length; ++i) chain.edges.emplace_back(i, i + 1);
    PatternGraph pattern, target;
    std::vector<Node*> const pattern_nodes = build(pattern, chain);
    build(target, chain);
    StepByStepSearch reference(pattern, target);
    reference.run();
    List<Map> maps;
    UllmannSGIso search(pattern, target);
    EXPECT_EQ(search.find_maps(maps), 1u);
    EXPECT_EQ(images_by_address(maps, pattern_nodes), reference.maps);
    EXPECT_EQ(search.get_M(), reference.M);
    EXPECT_EQ(search.get_M_vec(), reference.saved);

    // How many lists are read depends on the key order, that is on where the
    // nodes were allocated; every depth reads at least its own list.
    std::set<Node* const*> storages;
    std::size_t lists_read = 0;
    for (UllmannBase::Table const& table : search.get_M_vec()) {
        for (auto const& entry : table) {
            if (entry.second.empty()) continue;
            ++lists_read;
            storages.insert(entry.second.data());
        }
    }
    EXPECT_GE(lists_read, std::size_t(length) * length / 2);
    EXPECT_LE(storages.size(), std::size_t(3 * length)) << "a few lists of their own per depth";
}

// A finished search's tables are kept for the next search of the same pattern,
// with where their lists are. Whatever changes their keys in between, on
// whichever thread, that next search must still leave exactly its own tables
// (under the address sanitizer a stale list would also be caught being written).
TEST(UllmannSGIsoTest, KeptTablesServeTheNextSearchExactlyAfterTheirKeysChanged) {
    using Interlude = std::function<void(UllmannSGIso&, PatternGraph&)>;
    // Adds a node to the pattern, lets `step` rebuild the tables for it, takes
    // the node out again and lets `step` rebuild them back.
    auto const grow_and_shrink = [](std::function<void(UllmannSGIso&)> step) {
        return [step](UllmannSGIso& search, PatternGraph& pattern) {
            Node* const extra = new_node('a');
            pattern.add_node(extra);
            step(search);
            pattern.delete_node(extra);
            step(search);
        };
    };
    auto const rebuild = [](UllmannSGIso& search) {
        search.initialize_M_vec();
        search.build_M0();
    };
    auto const search_again = [](UllmannSGIso& search) {
        List<Map> ignored;
        search.find_maps(ignored);
    };
    struct Case {
        char const* name;
        Interlude interlude;
    };
    std::vector<Case> const cases = {
        {"nothing in between", [](UllmannSGIso&, PatternGraph&) {}},
        {"tables rebuilt", grow_and_shrink(rebuild)},
        {"searched again", grow_and_shrink(search_again)},
        {"tables rebuilt on another thread",
         [&](UllmannSGIso& search, PatternGraph& pattern) {
             std::thread([&] { grow_and_shrink(rebuild)(search, pattern); }).join();
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PatternGraph pattern, target;
        std::vector<Node*> const pattern_nodes = build(pattern, {"aNb", {{0, 1}, {2, 1}}});
        build(target, {"aNbaNbN", {{0, 1}, {2, 1}, {3, 4}, {5, 4}, {3, 6}}});
        {
            UllmannSGIso first(pattern, target);
            List<Map> maps;
            first.find_maps(maps);
            c.interlude(first, pattern);
        }
        StepByStepSearch reference(pattern, target);
        reference.run();
        ASSERT_FALSE(reference.maps.empty());
        UllmannSGIso next(pattern, target);
        List<Map> maps;
        EXPECT_EQ(next.find_maps(maps), reference.maps.size());
        EXPECT_EQ(images_by_address(maps, pattern_nodes), reference.maps);
        EXPECT_EQ(next.get_M(), reference.M);
        EXPECT_EQ(next.get_M_vec(), reference.saved);
    }
}

// What a thread holds once its search objects are gone: the kept tables (at
// most 8 MiB, none of a target above 16,384 nodes) and work areas (at most
// 4 MiB once a search ends). It must not grow with the number of patterns
// searched, and `release_kept_tables` empties it. Run on a thread of its
// own, which starts with nothing kept.
TEST(UllmannSGIsoTest, WhatAThreadKeepsAfterItsSearchesIsBoundedAndCanBeReleased) {
    std::size_t const bound = (std::size_t(8) << 20) + (std::size_t(4) << 20);
    auto const chain = [](int length) {
        GraphText text{std::string(static_cast<std::size_t>(length), 'a'), {}};
        for (int i = 0; i + 1 < length; ++i) text.edges.emplace_back(i, i + 1);
        return text;
    };
    // Searches `count` distinct patterns in `target`, one object each: a
    // four-node chain, whose lists hold most of the target, and a node N that
    // the target lacks, so that there is no map to build and the tables
    // stay as large.
    GraphText pattern_text = chain(4);
    pattern_text.nodes += 'N';
    auto const search_patterns = [&](PatternGraph const& target, int count) {
        for (int p = 0; p < count; ++p) {
            PatternGraph pattern;
            build(pattern, pattern_text);
            List<Map> maps;
            UllmannSGIso search(pattern, target);
            EXPECT_EQ(search.find_maps(maps), 0u);
        }
    };
    std::thread([&] {
        EXPECT_EQ(UllmannBase::kept_bytes(), 0u);
        // Tables of about 1 MB each: the budget, not the number of patterns,
        // bounds what is kept.
        PatternGraph species, large;
        build(species, chain(16000));
        build(large, chain(20000));

        search_patterns(species, 1);
        EXPECT_GT(UllmannBase::kept_bytes(), std::size_t(1) << 20) << "the tables are kept";
        search_patterns(species, 5);
        EXPECT_LE(UllmannBase::kept_bytes(), bound);
        search_patterns(species, 6);
        EXPECT_LE(UllmannBase::kept_bytes(), bound);

        UllmannBase::release_kept_tables();
        EXPECT_EQ(UllmannBase::kept_bytes(), 0u);
        search_patterns(large, 2);
        EXPECT_LE(UllmannBase::kept_bytes(), std::size_t(4) << 20) << "no tables of a large target";

        // Searches after a release are as exact as ever.
        UllmannBase::release_kept_tables();
        PatternGraph pattern, target;
        std::vector<Node*> const pattern_nodes = build(pattern, {"aNb", {{0, 1}, {2, 1}}});
        build(target, padded({"aNbaNbN", {{0, 1}, {2, 1}, {3, 4}, {5, 4}, {3, 6}}}, 70));
        StepByStepSearch reference(pattern, target);
        reference.run();
        for (int again = 0; again < 2; ++again) {
            List<Map> maps;
            UllmannSGIso search(pattern, target);
            EXPECT_EQ(search.find_maps(maps), reference.maps.size());
            EXPECT_EQ(images_by_address(maps, pattern_nodes), reference.maps);
            EXPECT_EQ(search.get_M_vec(), reference.saved);
        }
    }).join();
}

// ---- Patterns of rule-based models in species --------------------------------

// The demonstration's molecules plus a kinase K whose sites y carry a
// phosphorylation label, "u" or "p".
struct ModelTypes : LigandReceptorTypes {
    LabelStateType phos{"phos", "u"};
    EntityType K{"K", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType y{"y", ENTITY_NODE_TYPE, phos};
    ModelTypes() { phos.add_state("p"); }
};

using GraphRecipe = std::function<void(SpeciesBuilder&, PatternGraph&, ModelTypes const&)>;

// Species, in QRT2 notation.
GraphRecipe const L_free = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* L = b.molecule(m.L);
    b.site(L, m.l);
    b.site(L, m.l);
};
GraphRecipe const L_bound_once = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* L = b.molecule(m.L);
    Node* l = b.site(L, m.l);
    b.site(L, m.l);
    Node* R = b.molecule(m.R);
    b.bind(l, b.site(R, m.r));
    b.site(R, m.r);
};
GraphRecipe const LR_ring = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* L = b.molecule(m.L);
    Node* R = b.molecule(m.R);
    b.bind(b.site(L, m.l), b.site(R, m.r));
    b.bind(b.site(L, m.l), b.site(R, m.r));
};
GraphRecipe const L_two_R = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* L = b.molecule(m.L);
    for (int i = 0; i < 2; ++i) {
        Node* R = b.molecule(m.R);
        b.bind(b.site(L, m.l), b.site(R, m.r));
        b.site(R, m.r);
    }
};
GraphRecipe const R_free = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* R = b.molecule(m.R);
    b.site(R, m.r);
    b.site(R, m.r);
};
GraphRecipe const K_u_p = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* K = b.molecule(m.K);
    b.site(K, m.y);
    b.set_label(b.site(K, m.y), "p");
};

// Patterns: a component with its bond node in a given state, on its own or
// under its molecule.
Node* site_with_bond(SpeciesBuilder& b, PatternGraph& g, NodeType const& type,
                     std::string const& bond) {
    Node* site = b.node(type);
    Node* link = b.node(BOND_NODE_TYPE);
    g.set_node_state(link, BondState(BOND_STATE_TYPE, bond));
    g.add_edge(site, link);
    return site;
}
GraphRecipe const l_unbound = [](SpeciesBuilder& b, PatternGraph& g, ModelTypes const& m) {
    site_with_bond(b, g, m.l, UNBOUND_STRING);
};
GraphRecipe const l_any_bond = [](SpeciesBuilder& b, PatternGraph& g, ModelTypes const& m) {
    site_with_bond(b, g, m.l, WILDCARD_STRING);
};
GraphRecipe const L_one_bound_l = [](SpeciesBuilder& b, PatternGraph& g, ModelTypes const& m) {
    g.add_edge(b.molecule(m.L), site_with_bond(b, g, m.l, BOUND_STRING));
};
GraphRecipe const L_bound_to_R = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    Node* L = b.molecule(m.L);
    Node* R = b.molecule(m.R);
    b.bind(b.site(L, m.l), b.site(R, m.r));
};
GraphRecipe const L_with_two_free_l = L_free;
GraphRecipe const y_any = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    b.set_label(b.node(m.y), WILDCARD_STRING);
};
GraphRecipe const y_p = [](SpeciesBuilder& b, PatternGraph&, ModelTypes const& m) {
    b.set_label(b.node(m.y), "p");
};
GraphRecipe const y_u_unbound = [](SpeciesBuilder& b, PatternGraph& g, ModelTypes const& m) {
    site_with_bond(b, g, m.y, UNBOUND_STRING);
};

struct SpeciesCase {
    char const* pattern_name;
    GraphRecipe pattern;
    char const* species_name;
    GraphRecipe species;
    unsigned by_hand;
};

TEST(UllmannSGIsoTest, RuleModelPatternsInSpeciesCountAsByHand) {
    std::vector<SpeciesCase> const cases = {
        {"l with unbound site", l_unbound, "L(l,l)", L_free, 2},
        {"l with unbound site", l_unbound, "L(l!0,l).R(r!0,r)", L_bound_once, 1},
        {"l with unbound site", l_unbound, "L(l!0,l!1).R(r!0,r!1)", LR_ring, 0},
        {"l with unbound site", l_unbound, "R(r,r)", R_free, 0},
        {"l with any bond", l_any_bond, "L(l!0,l).R(r!0,r)", L_bound_once, 2},
        {"l with any bond", l_any_bond, "L(l!0,l!1).R(r!0,r).R(r!1,r)", L_two_R, 2},
        {"L with one bound l", L_one_bound_l, "L(l,l)", L_free, 0},
        {"L with one bound l", L_one_bound_l, "L(l!0,l).R(r!0,r)", L_bound_once, 1},
        {"L with one bound l", L_one_bound_l, "L(l!0,l!1).R(r!0,r).R(r!1,r)", L_two_R, 2},
        {"L(l!1).R(r!1)", L_bound_to_R, "L(l,l)", L_free, 0},
        {"L(l!1).R(r!1)", L_bound_to_R, "L(l!0,l).R(r!0,r)", L_bound_once, 1},
        {"L(l!1).R(r!1)", L_bound_to_R, "L(l!0,l!1).R(r!0,r!1)", LR_ring, 2},
        {"L(l!1).R(r!1)", L_bound_to_R, "L(l!0,l!1).R(r!0,r).R(r!1,r)", L_two_R, 2},
        {"L(l,l)", L_with_two_free_l, "L(l,l)", L_free, 2},
        {"L(l,l)", L_with_two_free_l, "L(l!0,l).R(r!0,r)", L_bound_once, 0},
        {"y~?", y_any, "K(y~p,y~u)", K_u_p, 2},
        {"y~p", y_p, "K(y~p,y~u)", K_u_p, 1},
        {"y~u with unbound site", y_u_unbound, "K(y~p,y~u)", K_u_p, 1},
    };
    ModelTypes const types;
    for (SpeciesCase const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern_name) + " in " + c.species_name);
        PatternGraph pattern, species;
        SpeciesBuilder pattern_builder(pattern), species_builder(species);
        c.pattern(pattern_builder, pattern, types);
        c.species(species_builder, species, types);
        // Bond numbers and the order of equal sites may legitimately differ
        // from the name, so the built species is shown rather than compared.
        SCOPED_TRACE("built as " + species.get_QRT2_string());

        List<Map> maps;
        UllmannSGIso search(pattern, species);
        EXPECT_EQ(search.find_maps(maps), c.by_hand);
        EXPECT_EQ(maps.size(), c.by_hand);
        std::vector<Node*> const pattern_nodes(pattern.begin(), pattern.end());
        std::vector<Node*> const species_nodes(species.begin(), species.end());
        EXPECT_EQ(read_maps(maps, 0, pattern, species), oracle(pattern_nodes, species_nodes));
    }
}

// ---- Degenerate and malformed patterns ---------------------------------------

TEST(UllmannSGIsoTest, EmptyPatternGivesOneMapWithoutPairsAndLeavesNoState) {
    PatternGraph pattern, target;
    build(target, {"ab", {{0, 1}}});
    List<Map> maps;
    UllmannSGIso search(pattern, target);
    EXPECT_EQ(search.get_M_vec().size(), 0u);
    EXPECT_EQ(search.find_maps(maps), 1u);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ((*maps.begin())->size(), 0u);
    EXPECT_EQ((*maps.begin())->get_source_graph(), &pattern);
    EXPECT_EQ((*maps.begin())->get_target_graph(), &target);
    EXPECT_TRUE(search.get_M().empty());
    EXPECT_TRUE(search.get_used_nodes().empty());
    EXPECT_EQ(search.get_current_map().size(), 0u);
}

// Such edges break the graph's own contract; the search must still read only
// what it owns and answer the same way every time.
TEST(UllmannSGIsoTest, PatternEdgeLeavingThePatternMatchesNothing) {
    PatternGraph target;
    std::vector<Node*> const target_nodes = build(target, {"aa", {{0, 1}}});
    PatternGraph elsewhere;
    std::vector<Node*> const outside = build(elsewhere, {"a", {}});
    for (Node* head : {outside[0], target_nodes[1]}) {
        SCOPED_TRACE(head == outside[0] ? "head in a third graph" : "head in the target");
        PatternGraph pattern;
        std::vector<Node*> const pattern_nodes = build(pattern, {"a", {}});
        pattern.add_edge(pattern_nodes[0], head);
        List<Map> maps;
        UllmannSGIso search(pattern, target);
        EXPECT_EQ(search.find_maps(maps), 0u);
        EXPECT_TRUE(maps.empty());
        EXPECT_TRUE(search.get_used_nodes().empty());
        EXPECT_EQ(search.get_current_map().size(), 0u);
        pattern.delete_edge(pattern_nodes[0], head);  // leave the other graphs as they were
    }

    // An edge arriving from outside only raises the in-degree bound.
    PatternGraph pattern;
    std::vector<Node*> const pattern_nodes = build(pattern, {"a", {}});
    pattern.add_edge(outside[0], pattern_nodes[0]);
    List<Map> maps;
    UllmannSGIso search(pattern, target);
    EXPECT_EQ(search.find_maps(maps), 1u);
    EXPECT_EQ(read_maps(maps, 0, pattern, target), (std::vector<Assignment>{{1}}));
    pattern.delete_edge(outside[0], pattern_nodes[0]);
}

TEST(UllmannSGIsoTest, PatternResizedAfterConstructionMatchesNothing) {
    PatternGraph target;
    build(target, {"aaa", {}});
    for (bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grown" : "shrunk");
        PatternGraph pattern;
        std::vector<Node*> const pattern_nodes = build(pattern, {"aa", {}});
        UllmannSGIso search(pattern, target);
        if (grow) {
            pattern.add_node(new_node('a'));
        } else {
            pattern.delete_node(pattern_nodes[1]);
        }
        List<Map> maps;
        EXPECT_EQ(search.find_maps(maps), 0u);
        EXPECT_TRUE(maps.empty());
    }
}

TEST(UllmannSGIsoTest, BaseSearchFindsNothing) {
    PatternGraph pattern, target;
    build(pattern, {"a", {}});
    build(target, {"aa", {}});
    UllmannSGIso search(pattern, target);
    UllmannBase& base = search;
    List<Map> maps;
    maps.push_back(Map());
    EXPECT_EQ(base.find_mappings(maps), 0u);
    EXPECT_EQ(maps.size(), 1u);
}

// ---- Tables ------------------------------------------------------------------

TEST(UllmannSGIsoTest, NewSearchHoldsEmptyTablesOnePerPatternNode) {
    PatternGraph pattern, target;
    std::vector<Node*> const pattern_nodes = build(pattern, {"aNb", {}});
    build(target, {"ab", {}});
    UllmannSGIso search(pattern, target);
    EXPECT_EQ(search.get_pattern_graph(), &pattern);
    EXPECT_EQ(search.get_target_graph(), &target);
    EXPECT_EQ(search.get_n_pattern_nodes(), 3u);
    EXPECT_TRUE(search.get_M().empty());
    EXPECT_TRUE(search.get_used_nodes().empty());
    EXPECT_EQ(search.get_current_map().size(), 0u);
    EXPECT_EQ(search.get_current_map().get_source_graph(), &pattern);
    EXPECT_EQ(search.get_current_map().get_target_graph(), &target);
    ASSERT_EQ(search.get_M_vec().size(), 3u);
    for (auto const& table : search.get_M_vec()) EXPECT_TRUE(table.empty());

    search.initialize_M_vec();
    for (auto const& table : search.get_M_vec()) {
        ASSERT_EQ(table.size(), 3u);
        for (Node* p : pattern_nodes) {
            ASSERT_EQ(table.count(p), 1u);
            EXPECT_TRUE(table.at(p).empty());
        }
    }
}

TEST(UllmannSGIsoTest, CopyMCopiesContentsWholeOrFromTheBackToAPosition) {
    Node n0(vocabulary().N), n1(vocabulary().N), n2(vocabulary().N), t(vocabulary().N),
        u(vocabulary().N);
    std::vector<Node*> keys = {&n0, &n1, &n2};
    std::sort(keys.begin(), keys.end(), std::less<Node*>());
    UllmannBase::Table const source = {{keys[0], {&t}}, {keys[1], {&t, &u}}, {keys[2], {}}};
    UllmannBase::Table const stale = {{keys[0], {&u, &u}}, {keys[1], {}}, {keys[2], {&u}}};

    UllmannBase::Table whole = stale;
    UllmannBase::copy_M(source, whole);
    EXPECT_EQ(whole, source);

    UllmannBase::Table tail = stale;
    UllmannBase::copy_M(source, tail, tail.find(keys[1]));
    EXPECT_EQ(tail.at(keys[0]), stale.at(keys[0])) << "entries before the position stay";
    EXPECT_EQ(tail.at(keys[1]), source.at(keys[1]));
    EXPECT_EQ(tail.at(keys[2]), source.at(keys[2]));

    UllmannBase::Table untouched = stale;
    UllmannBase::copy_M(source, untouched, untouched.end());
    EXPECT_EQ(untouched, stale);
}

TEST(UllmannSGIsoTest, BuildAndRefineKeepOnlyCandidatesThatCanServe) {
    // p0 -> p1; target node 2 passes the filter but points only at another A.
    PatternGraph pattern, target;
    std::vector<Node*> const p = build(pattern, {"aN", {{0, 1}}});
    std::vector<Node*> const t = build(target, {"aNaN", {{0, 1}, {2, 0}}});
    UllmannSGIso search(pattern, target);
    EXPECT_TRUE(search.build_M0());
    EXPECT_EQ(search.get_M().at(p[0]), (std::vector<Node*>{t[2], t[0]})) << "reverse target order";
    EXPECT_EQ(search.get_M().at(p[1]), (std::vector<Node*>{t[1]})) << "in-degree filter";

    auto const entry = search.get_M().find(p[0]);
    EXPECT_FALSE(search.refine_M(entry, entry->second.begin()));
    EXPECT_TRUE(search.refine_M(entry, entry->second.begin() + 1));

    EXPECT_TRUE(search.refine_M());
    EXPECT_EQ(search.get_M().at(p[0]), (std::vector<Node*>{t[0]}));
    EXPECT_EQ(search.get_M().at(p[1]), (std::vector<Node*>{t[1]}));

    // Out-degree filter: a pattern node with two out-edges.
    PatternGraph fork;
    std::vector<Node*> const f = build(fork, {"aNN", {{0, 1}, {0, 2}}});
    UllmannSGIso fork_search(fork, target);
    fork_search.build_M0();
    EXPECT_TRUE(fork_search.get_M().at(f[0]).empty());
}

TEST(UllmannSGIsoTest, RefinementThatEmptiesAListEndsTheSearch) {
    PatternGraph pattern, target;
    std::vector<Node*> const p = build(pattern, {"aN", {{0, 1}}});
    build(target, {"aaNN", {{0, 1}, {3, 2}}});
    UllmannSGIso search(pattern, target);
    search.build_M0();
    EXPECT_FALSE(search.refine_M());
    EXPECT_TRUE(search.get_M().at(p[0]).empty());

    List<Map> maps;
    UllmannSGIso fresh(pattern, target);
    EXPECT_EQ(fresh.find_maps(maps), 0u);
    EXPECT_TRUE(maps.empty());
}

TEST(UllmannSGIsoTest, FindNextMatchSkipsTargetNodesUsedAbove) {
    PatternGraph pattern, target;
    build(pattern, {"a", {}});
    std::vector<Node*> const t = build(target, {"aaa", {}});
    SearchProbe search(pattern, target);
    UllmannBase::CandidateList const candidates = {t[2], t[1], t[0]};
    auto position = candidates.cbegin();
    EXPECT_TRUE(search.find_next_match(position, candidates.cend()));
    EXPECT_EQ(position, candidates.cbegin());

    search.mark_used(t[2]);
    search.mark_used(t[1]);
    position = candidates.cbegin();
    EXPECT_TRUE(search.find_next_match(position, candidates.cend()));
    EXPECT_EQ(*position, t[0]);
    ++position;
    EXPECT_FALSE(search.find_next_match(position, candidates.cend()));
    EXPECT_EQ(position, candidates.cend());
}

TEST(UllmannSGIsoTest, NextNodeOutsideTheSearchLevelsFindsNothing) {
    PatternGraph pattern, target;
    build(pattern, {"a", {}});
    build(target, {"aa", {}});
    SearchProbe search(pattern, target);
    search.initialize_M_vec();
    search.build_M0();
    List<Map> maps;
    EXPECT_EQ(search.next_node(1, search.table().begin(), maps), 0u)
        << "one pattern node: one level";
    EXPECT_EQ(search.next_node(0, search.table().end(), maps), 0u);
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(search.next_node(0, search.table().begin(), maps), 2u);

    // Without saved tables the level cannot restore its list after the first
    // candidate, so it stops there instead of reading past the shrunken list.
    SearchProbe unprepared(pattern, target);
    unprepared.build_M0();
    EXPECT_EQ(unprepared.next_node(0, unprepared.table().begin(), maps), 1u);
}

// ---- print_M -----------------------------------------------------------------

TEST(UllmannSGIsoTest, PrintMWritesOneRowPerPatternNode) {
    PatternGraph pattern, target;
    std::vector<Node*> const p = build(pattern, {"aa", {}});
    std::vector<Node*> const t = build(target, {"aaa", {}});
    UllmannSGIso search(pattern, target);

    UllmannBase::Table const table = {{p[0], {t[1]}}, {p[1], {t[2], t[1], t[0]}}};
    EXPECT_EQ(captured_print_M(search, table), "\n M = \n0,1,0,\n1,1,1,\n\n");
    EXPECT_EQ(captured_print_M(search, UllmannBase::Table()), "\n M = \n0,0,0,\n0,0,0,\n\n")
        << "a pattern node without an entry has no candidates";
}

TEST(UllmannSGIsoTest, AfterASearchMHoldsTheRefinedInitialTable) {
    PatternGraph pattern, target;
    build(pattern, {"aa", {{0, 1}}});
    build(target, {"aaa", {{0, 1}, {2, 1}}});
    UllmannSGIso search(pattern, target);
    List<Map> maps;
    EXPECT_EQ(search.find_maps(maps), 2u);
    EXPECT_EQ(captured_print_M(search, search.get_M()), "\n M = \n1,0,1,\n0,1,0,\n\n");
}

}  // namespace

// A pattern is only read by a search, so one pattern may be matched from
// several threads at once, each into targets of its own (the kept tables
// are per thread). scripts/threadcheck.sh runs it under ThreadSanitizer.
TEST(UllmannSharedPattern, OnePatternMatchedFromFourThreadsAtOnce) {
    MoleculeDeclarations molecules;
    ASSERT_TRUE(molecules.declare("A(h,t)").ok());
    auto const read = [&](std::string const& text) {
        QRT2ParseResult result = parse_QRT2_string(text, molecules.get_molecule_types());
        EXPECT_TRUE(result.ok()) << text << ": " << result.message;
        return std::move(result.graph);
    };
    auto const pattern = read("A(t!1).A(h!1)");  // one bond of a head-to-tail chain
    auto const chain = [](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            if (i > 0) text += ".";
            text += "A(h" + (i > 0 ? "!" + std::to_string(i) : std::string()) + ",t" +
                    (i + 1 < length ? "!" + std::to_string(i + 1) : std::string()) + ")";
        }
        return text;
    };
    constexpr std::size_t threads = 4;
    std::vector<std::vector<std::unique_ptr<PatternGraph>>> targets(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        for (std::size_t length = 2; length <= 30; ++length) {
            targets[t].push_back(read(chain(length + t)));
        }
    }
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < targets[t].size(); ++i) {
                    List<Map> maps;
                    UllmannSGIso search(*pattern, *targets[t][i]);
                    std::size_t const expected = i + 1 + t;  // bonds of a chain of i + 2 + t
                    if (search.find_maps(maps) != expected || maps.size() != expected) ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : running) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}
