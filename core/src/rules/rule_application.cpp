// Rule application: for each distinct event, copy the matched reactants into
// one graph, let the rule's steps rewrite the copy through a map from the
// patterns, and cut the result into its connected components, the products.
//
// Copies go by the reactants' canonical node indices, so a copy needs no
// lookup table; the map through which the steps work holds only the
// patterns' nodes, a handful per rule.

#include "rules/rule_application.h"

#include <algorithm>
#include <utility>

namespace QRTcore {

namespace {

// Relabelings of touched instances tried per event at most: a reaction with
// more interchangeable touched instances than this is refused, not guessed.
constexpr unsigned long long MOST_RELABELINGS = 40320;

// Marks an encoded reference to a created node; the low bits then hold its id. A reactant
// reference keeps its species from bit 48 up, so species numbers have to stay below 32768 for this
// bit to remain clear. `NO_NODE` has the bit set as well, but no created id of 32 bits can produce
// it.
constexpr std::uint64_t CREATED_BIT = std::uint64_t{1} << 63;
constexpr std::uint64_t NO_NODE = ~std::uint64_t{0};

// Returns false on overflow. `into` then holds the wrapped product and must not be used further.
bool multiply(unsigned long long& into, unsigned long long by) {
    return !__builtin_mul_overflow(into, by, &into);
}

}  // namespace

// ---- Pieces ---------------------------------------------------------------

void append_indexed_copy(PatternGraph const& graph, PatternGraph& into, std::vector<Node*>& copies) {
    // The node indices must be 0 to size - 1, each used once, which is why `apply_rule` asks for a
    // reactant's label before anything is copied. Earlier contents of `copies` are lost, so a
    // caller has to use them before copying the next graph.
    copies.assign(graph.size(), nullptr);
    for (Node* node : graph) {
        // Held until `into` owns it, so that a failed allocation leaks nothing.
        std::unique_ptr<Node> copy(node->clone());
        // The copy ends up with as many edges as its source, so room is made once, before the
        // second pass adds them.
        copy->reserve_edges(node->in_degree(), node->out_degree());
        into.add_node(copy.get());
        copies[static_cast<std::size_t>(node->get_index())] = copy.release();
    }
    // Edges need a pass of their own, because the head of an edge may come later in the iteration
    // than its tail. Going over outgoing edges alone adds each edge once.
    for (Node* node : graph) {
        Node* tail = copies[static_cast<std::size_t>(node->get_index())];
        for (Node* head : node->get_edges_out()) {
            into.add_edge(tail, copies[static_cast<std::size_t>(head->get_index())]);
        }
    }
}

// A root is an entity that no other entity points to; incoming edges from nodes that are not
// entities do not count against it.
bool is_molecule_root(Node const* node) {
    if (!node->is_entity()) return false;
    for (Node const* tail : node->get_edges_in()) {
        if (tail->is_entity()) return false;
    }
    return true;
}

bool is_connected(PatternGraph const& graph) {
    // Also keeps `*graph.begin()` below from being reached with an empty graph.
    if (graph.size() <= 1) return true;
    std::vector<Node*> found;
    found.reserve(graph.size());
    graph.gather_connected(*graph.begin(), found);
    return found.size() == graph.size();
}

std::vector<std::unique_ptr<PatternGraph>> take_components(std::unique_ptr<PatternGraph> graph) {
    std::vector<std::unique_ptr<PatternGraph>> components;
    if (graph->size() == 0) return components;
    // The usual split is skipped for a graph in one piece: it is handed on as it is, without
    // building new graphs.
    if (is_connected(*graph)) {
        components.push_back(std::move(graph));
        return components;
    }
    Vector<PatternGraph> parts;
    graph->split_connected(parts);
    components.resize(parts.size());
    // Parts are withdrawn from the back, so the slots are filled from the back too and the split's
    // order is kept: of three parts, the first one withdrawn goes to `components[2]`.
    for (std::size_t i = parts.size(); i-- > 0;) components[i].reset(parts.withdraw_back());
    return components;
}

// Goes through the distinct arrangements of the multiset by backtracking over its distinct values
// and how many of each are left. {0, 0, 1} gives 0 0 1, 0 1 0 and 1 0 0, each once, where
// permuting the positions would give each twice. An empty multiset is visited once, with an empty
// ordering.
void for_each_ordering(std::vector<std::size_t> const& multiset,
                       std::function<bool(std::size_t, std::size_t)> const& matches,
                       std::function<bool(std::vector<std::size_t> const&)> const& visit) {
    std::vector<std::size_t> values;
    std::vector<std::size_t> left;
    for (std::size_t s : multiset) {
        // Only neighbours are compared, so equal values must stand together; the caller sorts the
        // multiset for this.
        if (values.empty() || values.back() != s) {
            values.push_back(s);
            left.push_back(0);
        }
        ++left.back();
    }
    std::vector<std::size_t> ordering(multiset.size());
    std::function<bool(std::size_t)> place = [&](std::size_t i) {
        if (i == ordering.size()) return visit(ordering);
        for (std::size_t v = 0; v < values.size(); ++v) {
            // Testing the match here cuts off a whole branch as soon as one position cannot take
            // its value, before the later positions are tried.
            if (left[v] == 0 || !matches(i, values[v])) continue;
            --left[v];
            ordering[i] = values[v];
            bool const go_on = place(i + 1);
            // Put back before the result is looked at, so the counts are right again on the way
            // out as well.
            ++left[v];
            if (!go_on) return false;
        }
        return true;
    };
    // The result is dropped: a caller that stops early has to note the reason itself, as
    // `apply_rule` does with `failed`.
    place(0);
}

// ---- Outcomes -------------------------------------------------------------

std::size_t OutcomeCollector::add(std::vector<std::unique_ptr<PatternGraph>> products,
                                  unsigned long long events) {
    // Outcomes are told apart by their list of labels, order included. Products have to arrive
    // sorted by label, as `apply_once` returns them, or one outcome could be entered twice.
    std::vector<std::string> labels;
    labels.reserve(products.size());
    for (auto const& product : products) labels.push_back(product->get_label());
    auto const [entry, is_new] = index_of.try_emplace(std::move(labels), outcomes.size());
    if (is_new) {
        RuleOutcome outcome;
        outcome.products = std::move(products);
        outcomes.push_back(std::move(outcome));
    }
    // A repeated outcome adds its events to the entry made first; its own products are dropped.
    outcomes[entry->second].events += events;
    return entry->second;
}

std::vector<RuleOutcome> OutcomeCollector::take(unsigned long long divisor) {
    for (RuleOutcome& outcome : outcomes) {
        outcome.multiplicity = Fraction::reduced(outcome.events, divisor);
    }
    // The index holds positions in the vector that is about to be moved out, so it is emptied with
    // it.
    index_of.clear();
    return std::move(outcomes);
}

// ---- Events ---------------------------------------------------------------

void RuleApplier::begin(std::vector<std::uint32_t> const& copies) {
    copies_per_species = copies;
    divisor = 1;
    for (std::uint32_t m : copies) {
        for (std::uint32_t f = 2; f <= m; ++f) divisor *= f;  // m is at most the rule's arity
    }
    seen.clear();
    outcome_of_form.clear();
    fault.clear();
}

// Writes the live items as sorted number triples under one choice of copy numbers and one
// permutation of the created nodes. It needs `live`, `resolved` and `touched` as `canonical_event`
// leaves them.
void RuleApplier::encode(std::vector<std::uint32_t> const& relabel,
                         std::vector<std::uint32_t> const& created_permutation,
                         rule_detail::EventCode& code) const {
    auto const& items = rule.get_analysis().get_items();
    code.resize(live.size());
    for (std::size_t n = 0; n < live.size(); ++n) {
        std::size_t const i = live[n];
        rule_detail::EventItem const& item = items[i];
        rule_detail::EncodedItem& out = code[n];
        // The kind takes the upper 32 bits and the payload the lower 32, so codes order by kind
        // first. `kind_bits` gives the same upper half, by which `orbit_form` recognises bonds.
        out[0] = (static_cast<std::uint64_t>(item.kind) << 32) | item.payload;
        for (std::size_t r = 0; r < 2; ++r) {
            if (r >= item.count) {
                // `code` is reused from call to call, so an unused slot needs a fixed value; a
                // leftover one would make equal events differ.
                out[1 + r] = 0;
                continue;
            }
            ResolvedReference const& ref = resolved[2 * i + r];
            if (!ref.atom) {
                // Foreign references are sorted out before the permutation is applied, since
                // UINT32_MAX is not an index into it.
                out[1 + r] = ref.created == UINT32_MAX
                                 ? NO_NODE
                                 : CREATED_BIT | created_permutation[ref.created];
                continue;
            }
            // Touched instances are numbered in `touched`'s order; `relabel`
            // gives each its copy number in this relabeling.
            std::size_t t = 0;
            // The loop needs no bound: `canonical_event` enters the instance of each resolved
            // reactant reference in `touched`.
            while (touched[t].species != ref.instance.species ||
                   touched[t].copy != ref.instance.copy) {
                ++t;
            }
            // Species from bit 48, copy number in bits 32 to 47, node in the lower 32. Species 1,
            // copy 0, node 5 becomes 0x0001000000000005, and shifting right by 32 leaves the
            // instance.
            out[1 + r] = (static_cast<std::uint64_t>(ref.instance.species) << 48) |
                         (static_cast<std::uint64_t>(relabel[t]) << 32) | ref.node;
        }
        // Without this, a bond between the same two sites would get two codes, depending on which
        // pattern node matched which site.
        if (item.unordered && item.count == 2 && out[1] > out[2]) std::swap(out[1], out[2]);
    }
    // Sorting makes the code independent of the order of the rule's steps.
    std::sort(code.begin(), code.end());
}

namespace {

constexpr std::uint64_t kind_bits(rule_detail::EventItem::Kind kind) {
    return static_cast<std::uint64_t>(kind) << 32;
}

// The only link node `site` points to; null when it has none or several.
Node const* only_link(Node const* site) {
    Node const* found = nullptr;
    for (Node const* head : site->get_edges_out()) {
        if (!head->is_link()) continue;
        if (found != nullptr) return nullptr;
        found = head;
    }
    return found;
}

// Whether `a` and `b` are the two sites of one bond node, each having no
// other: then each is the other's partner, which automorphisms keep.
bool partner_sites(Node const* a, Node const* b) {
    if (a == nullptr || a == b) return false;
    Node const* const link = only_link(a);
    // The sites differ and both point to the link, so an in-degree of 2 leaves no room for a third
    // node on it.
    return link != nullptr && link == only_link(b) && link->in_degree() == 2;
}

}  // namespace

// Turns `best` into `form` by replacing each reactant node with its orbit's number, so that events
// on equivalent nodes share a form and `apply_all` can reuse the first one's outcome. A single
// touched node may be exchanged for another of its orbit by a symmetry of the complex. Two nodes
// of one instance cannot be exchanged independently, so apart from broken bonds between partners
// they make this return false, and the event is then applied in full.
bool RuleApplier::orbit_form() {
    // Per touched instance (the instance's bits of a reference): its
    // distinct nodes, and whether every reference to it is in a bond broken
    // inside it.
    struct Touched {
        std::uint64_t instance;
        std::uint32_t nodes[2];
        std::size_t count;
        bool only_broken_bonds;
    };
    // This local array hides the member `seen` that holds the event codes. It has room for eight
    // instances; a ninth makes the function return false, which costs an application but no
    // correctness.
    Touched seen[8];
    std::size_t instances_seen = 0;
    for (rule_detail::EncodedItem const& item : best) {
        // True for a broken bond whose two references agree in species and copy number, that is,
        // lie in one reactant instance.
        bool const broken_inside = (item[0] & ~std::uint64_t{0xFFFFFFFF}) ==
                                       kind_bits(rule_detail::EventItem::Kind::bond_broken) &&
                                   (item[1] >> 32) == (item[2] >> 32);
        for (std::size_t r = 1; r < 3; ++r) {
            std::uint64_t const reference = item[r];
            if (reference == NO_NODE || (reference & CREATED_BIT) != 0) continue;
            std::uint64_t const instance = reference >> 32;
            auto const node = static_cast<std::uint32_t>(reference);
            std::size_t at = 0;
            while (at < instances_seen && seen[at].instance != instance) ++at;
            if (at == instances_seen) {
                if (instances_seen == 8) return false;
                seen[instances_seen++] = Touched{instance, {node, 0}, 1, broken_inside};
                continue;
            }
            Touched& entry = seen[at];
            // One reference from another sort of item is enough to clear the flag for good.
            entry.only_broken_bonds &= broken_inside;
            if (entry.nodes[0] == node || (entry.count == 2 && entry.nodes[1] == node)) continue;
            // A third distinct node in one instance is more than the partner argument covers.
            if (entry.count == 2) return false;
            entry.nodes[entry.count++] = node;
        }
    }
    for (std::size_t at = 0; at < instances_seen; ++at) {
        // A symmetry that moves one site of a broken bond moves its only partner along, so the two
        // orbits describe the pair fully. That holds if the bond's sites really are partners,
        // which `canonical_event` has checked on the matched nodes.
        if (seen[at].count == 2 && !(seen[at].only_broken_bonds && broken_bonds_pair_sites)) return false;
    }
    form = best;
    // Where no touched species has a symmetry, the form is the event's own
    // code, which `seen` already tells apart: nothing to remember.
    bool symmetric = false;
    for (rule_detail::EncodedItem& item : form) {
        for (std::size_t r = 1; r < 3; ++r) {
            std::uint64_t const reference = item[r];
            if (reference == NO_NODE || (reference & CREATED_BIT) != 0) continue;
            auto const node = static_cast<std::uint32_t>(reference);
            if (node == UINT32_MAX) continue;  // the whole complex
            auto const species = static_cast<std::size_t>(reference >> 48);
            // Without a graph there are no orbits to look up, so no form is made.
            if (species >= species_graphs.size() || species_graphs[species] == nullptr) return false;
            std::vector<std::uint32_t> const& orbits = species_graphs[species]->get_orbits();
            if (orbits.empty()) continue;  // each node alone
            if (node >= orbits.size()) return false;
            symmetric = true;
            // Just the node part changes: if `orbits[7]` is 3, node 7 becomes 3, while species and
            // copy number stay in the upper half.
            item[r] = (reference & ~std::uint64_t{0xFFFFFFFF}) | orbits[node];
        }
        // A bond's two sites are interchangeable; in one instance the
        // orbits may come in either order.
        std::uint64_t const kind = item[0] & ~std::uint64_t{0xFFFFFFFF};
        bool const bond = kind == kind_bits(rule_detail::EventItem::Kind::bond_made) ||
                          kind == kind_bits(rule_detail::EventItem::Kind::bond_broken);
        // `encode` put the references in order by node, which the orbits can upset: nodes 2 and 5
        // with orbits 2 and 1 have to change places.
        if (bond && item[1] > item[2]) std::swap(item[1], item[2]);
    }
    if (!symmetric) return false;
    // Replacing nodes by orbits can change the order of the items too, so equal forms need a new
    // sort to compare as equal.
    std::sort(form.begin(), form.end());
    return true;
}

// Finds the one code that stands for this application and for those that do the same thing. It
// encodes the event under each relabeling of the touched copies and each creation symmetry, and
// keeps the least result in `best`. `orbit` receives the number of events that differ from it just
// in which copies of a species they touch. On false, `fault` holds the reason and `best` is not to
// be used.
bool RuleApplier::canonical_event(std::vector<Map const*> const& maps,
                                  std::vector<InstanceKey> const& instances,
                                  unsigned long long& orbit) {
    auto const& analysis = rule.get_analysis();
    auto const& items = analysis.get_items();
    // Two slots per item, whether live or not, so that item `i` finds its references at `2 * i`
    // and `2 * i + 1`.
    resolved.assign(2 * items.size(), ResolvedReference{});
    touched.clear();
    live.clear();
    broken_bonds_pair_sites = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Setting a state a site already has changes nothing: no part of the event.
        if (items[i].state != nullptr) {
            // The pattern node is there to be looked up: a state item has a single reference, and
            // `describe_steps` keeps the item only when that is a reactant node.
            Node const* image = maps[items[i].refs[0].pattern]->mapf(items[i].refs[0].node);
            if (image != nullptr && image->get_state()->get_label() == items[i].state->get_label()) {
                // Skipped before its instance is entered in `touched`, so a reactant reached by
                // such steps alone has no part in the counting below.
                continue;
            }
        }
        live.push_back(i);
        if (items[i].kind == rule_detail::EventItem::Kind::bond_broken && items[i].count == 2 &&
            items[i].refs[0].node != nullptr && items[i].refs[1].node != nullptr &&
            items[i].refs[0].pattern == items[i].refs[1].pattern) {
            // One broken bond inside a pattern whose matched sites are not partners clears the
            // flag for the whole event.
            broken_bonds_pair_sites &= partner_sites(maps[items[i].refs[0].pattern]->mapf(items[i].refs[0].node),
                                                     maps[items[i].refs[1].pattern]->mapf(items[i].refs[1].node));
        }
        for (std::size_t r = 0; r < items[i].count; ++r) {
            rule_detail::EventItem::Reference const& ref = items[i].refs[r];
            ResolvedReference& out = resolved[2 * i + r];
            if (ref.node == nullptr) {
                out.created = ref.created;
                continue;
            }
            out.atom = true;
            out.instance = instances[ref.pattern];
            Node const* image = maps[ref.pattern]->mapf(ref.node);
            bool const whole = items[i].kind == rule_detail::EventItem::Kind::complex_deleted;
            // Deleting a complex does the same whichever of its nodes was matched, so the node is
            // left out; otherwise one deletion would count once for each embedding.
            out.node = whole || image == nullptr ? UINT32_MAX
                                                 : static_cast<std::uint32_t>(image->get_index());
            bool known = false;
            for (InstanceKey const& t : touched) {
                known |= t.species == out.instance.species && t.copy == out.instance.copy;
            }
            if (!known) touched.push_back(out.instance);
        }
    }
    // Touched instances grouped by species, so that a relabeling permutes
    // copy numbers within each species.
    std::stable_sort(touched.begin(), touched.end(),
                     [](InstanceKey a, InstanceKey b) { return a.species < b.species; });
    std::vector<std::size_t> group_start;
    for (std::size_t t = 0; t < touched.size(); ++t) {
        if (t == 0 || touched[t].species != touched[t - 1].species) group_start.push_back(t);
    }
    // An end mark, so that group `g` runs from `group_start[g]` to `group_start[g + 1]`: species
    // 0, 0, 1 give starts 0, 2, 3.
    group_start.push_back(touched.size());
    unsigned long long relabelings = 1;
    orbit = 1;
    for (std::size_t g = 0; g + 1 < group_start.size(); ++g) {
        std::size_t const t_s = group_start[g + 1] - group_start[g];
        unsigned long long const m_s = copies_per_species[touched[group_start[g]].species];
        for (std::size_t f = 0; f < t_s; ++f) {
            // For t touched copies out of m, `relabelings` gains a factor t! and `orbit` a factor
            // m(m - 1)...(m - t + 1). With m = 3 and t = 2 these are 2 and 6. Testing after each
            // factor stops the product early, long before the loop below would have to run through
            // it.
            bool const fits = multiply(relabelings, f + 1) && multiply(orbit, m_s - f);
            if (!fits || relabelings > MOST_RELABELINGS) {
                fault = "more than " + std::to_string(MOST_RELABELINGS) +
                        " ways to relabel the interchangeable reactants one event touches; "
                        "its events cannot be told apart";
                return false;
            }
        }
    }
    // relabel[t]: the copy number touched instance t gets; within a species
    // the touched instances take 0..t_s-1 in every order.
    std::vector<std::uint32_t> relabel(touched.size());
    for (std::size_t g = 0; g + 1 < group_start.size(); ++g) {
        for (std::size_t t = group_start[g]; t < group_start[g + 1]; ++t) {
            // Each group has to start in ascending order, because `std::next_permutation` reaches
            // the remaining orders from there and reports the end when it wraps.
            relabel[t] = static_cast<std::uint32_t>(t - group_start[g]);
        }
    }
    auto const& symmetries = analysis.get_creation_symmetries();
    unsigned long long stabiliser = 0;
    bool first = true;
    while (true) {
        best_of_relabel.clear();
        for (auto const& permutation : symmetries) {
            encode(relabel, permutation, candidate);
            // Swapping keeps both buffers and their storage in use, where a copy could allocate
            // anew for each candidate.
            if (best_of_relabel.empty() || candidate < best_of_relabel) best_of_relabel.swap(candidate);
        }
        if (first) {
            first_relabel = best_of_relabel;
            best = best_of_relabel;
            first = false;
        }
        // Counts the relabelings that leave the event as it was, compared after the creation
        // symmetries have been taken out.
        if (best_of_relabel == first_relabel) ++stabiliser;
        if (best_of_relabel < best) best = best_of_relabel;
        // Next relabeling: an odometer of permutations, one per species.
        std::size_t g = 0;
        for (; g + 1 < group_start.size(); ++g) {
            auto const from = relabel.begin() + static_cast<std::ptrdiff_t>(group_start[g]);
            auto const to = relabel.begin() + static_cast<std::ptrdiff_t>(group_start[g + 1]);
            // A group that wraps is back in ascending order, and the loop moves on to the next
            // species; a group that does not wrap ends the step.
            if (std::next_permutation(from, to)) break;  // wrapped ones are sorted again
        }
        // Reached when no group could advance. With nothing touched there are no groups, and the
        // loop ends after one round.
        if (g + 1 >= group_start.size()) break;
    }
    // Each distinct event was counted once per relabeling that keeps it. When two copies of A bind
    // through the same site, orbit starts at 2 * 1 = 2, and swapping the copies changes nothing,
    // so the stabiliser is 2 and one event remains. If the sites differ, the stabiliser is 1 and
    // two remain.
    orbit /= stabiliser;
    return true;
}

// ---- Application ----------------------------------------------------------

std::vector<std::unique_ptr<PatternGraph>> RuleApplier::apply_once(
    std::vector<PatternGraph const*> const& reactants, std::vector<Map const*> const& maps) {
    auto work = std::make_unique<PatternGraph>();
    Map through(nullptr, work.get());
    for (std::size_t i = 0; i < reactants.size(); ++i) {
        append_indexed_copy(*reactants[i], *work, copies);
        for (auto const& [pattern_node, image] : *maps[i]) {
            // Has to happen before the next reactant is copied, because `copies` is overwritten
            // then.
            through.insert(pattern_node, copies[static_cast<std::size_t>(image->get_index())]);
        }
    }
    std::vector<std::unique_ptr<PatternGraph>> products;
    for (auto const& step : rule.get_steps()) {
        if (step->apply(through, nullptr) == StepStatus::refused) {
            // The empty list alone does not say that a step refused, as a rule may also leave no
            // products; callers compare `refused` before and after. The half-rewritten graph is
            // freed with `work`.
            ++refused;
            return products;
        }
    }
    if (rule.makes_one_complex()) {
        products.push_back(std::move(work));  // connected by construction
    } else {
        products = take_components(std::move(work));
    }
    for (auto const& product : products) product->get_label();
    // The order in which components were cut must not matter: A, B and B, A have to reach the
    // collector as the same list of labels.
    std::sort(products.begin(), products.end(), [](auto const& a, auto const& b) {
        return a->get_label() < b->get_label();
    });
    return products;
}

// Goes through the combinations of embeddings for one ordering of the reactants and adds each new
// event to the collector. `seen` carries over from ordering to ordering until `begin` clears it,
// so an event reached again from another ordering is not counted twice. Returns false with `fault`
// set when events cannot be told apart.
bool RuleApplier::apply_all(std::vector<PatternGraph const*> const& reactants,
                            std::vector<InstanceKey> const& instances,
                            std::vector<List<Map> const*> const& embeddings,
                            OutcomeCollector& collector) {
    if (!rule.get_analysis().get_fault().empty()) {
        fault = rule.get_analysis().get_fault();
        return false;
    }
    std::size_t const k = embeddings.size();
    species_graphs.assign(copies_per_species.size(), nullptr);
    for (std::size_t i = 0; i < k; ++i) {
        // Filed by species number, the form in which `orbit_form` finds the species in an encoded
        // reference.
        if (instances[i].species < species_graphs.size()) species_graphs[instances[i].species] = reactants[i];
    }
    std::vector<List<Map>::const_iterator> at(k);
    for (std::size_t i = 0; i < k; ++i) {
        // One pattern without embeddings leaves no combination to apply, and its iterator could
        // not be dereferenced below.
        if (embeddings[i]->empty()) return true;
        at[i] = embeddings[i]->begin();
    }
    std::vector<Map const*> maps(k);
    // An odometer over one map of each list; the last position turns fastest.
    while (true) {
        for (std::size_t i = 0; i < k; ++i) maps[i] = *at[i];
        unsigned long long orbit = 0;
        if (!canonical_event(maps, instances, orbit)) return false;
        // An application that changes nothing is no event.
        bool const changes = !live.empty() || rule.get_analysis().creates();
        // With no live item `best` is empty, so the embeddings of a rule that does nothing but
        // create nodes all fall together into one event.
        if (changes && seen.insert(best).second) {
            bool const formed = orbit_form();
            auto const known = formed ? outcome_of_form.find(form) : outcome_of_form.end();
            if (known != outcome_of_form.end()) {
                // Refusals are remembered like outcomes, so an equivalent event is counted as
                // refused without being applied again.
                if (known->second == refused_form) {
                    ++refused;
                } else {
                    collector.add_events(known->second, orbit);
                }
            } else {
                std::size_t const refused_before = refused;
                std::vector<std::unique_ptr<PatternGraph>> products = apply_once(reactants, maps);
                std::size_t outcome = refused_form;
                // The event stands for `orbit` events that differ just in the copies they touch,
                // so it enters the sum with that weight.
                if (refused == refused_before) outcome = collector.add(std::move(products), orbit);
                if (formed) outcome_of_form.emplace(form, outcome);
            }
        }
        std::size_t i = k;
        while (i > 0) {
            --i;
            if (++at[i] != embeddings[i]->end()) break;
            at[i] = embeddings[i]->begin();
            // The first position has wrapped, so every combination has been used. Lists of 2 and 3
            // maps take six rounds.
            if (i == 0) return true;
        }
        // A rule without reactant patterns has exactly one, empty, combination.
        if (k == 0) return true;
    }
}

// ---- One reaction's outcomes ----------------------------------------------

RuleApplication apply_rule(Rule const& rule, std::vector<PatternGraph const*> const& reactants) {
    RuleApplication result;
    auto const& patterns = rule.get_reactants();
    // A wrong number of reactants gives an empty result, without a message.
    if (reactants.size() != patterns.size()) return result;
    // Distinct species by canonical label, in order of first appearance.
    std::vector<PatternGraph const*> species;
    std::vector<std::size_t> multiset;
    for (PatternGraph const* reactant : reactants) {
        reactant->get_label();  // copies and events go by canonical node index
        std::size_t s = 0;
        while (s < species.size() && species[s]->get_label() != reactant->get_label()) ++s;
        if (s == species.size()) species.push_back(reactant);
        multiset.push_back(s);
    }
    // `for_each_ordering` needs equal values side by side. Reactants A, B, A give species A, B and
    // the multiset 0, 1, 0, sorted to 0, 0, 1, with copies 2 and 1.
    std::sort(multiset.begin(), multiset.end());
    std::vector<std::uint32_t> copies(species.size(), 0);
    for (std::size_t s : multiset) ++copies[s];
    // found[i][s]: the embeddings of pattern i in species s.
    std::vector<std::vector<std::unique_ptr<List<Map>>>> found(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // Matching is done once per pattern and species; the orderings below share these lists by
        // pointer, so `found` has to outlive them.
        for (std::size_t s = 0; s < species.size(); ++s) {
            found[i].push_back(std::make_unique<List<Map>>());
            auto const status =
                rule.get_analysis().find_embeddings(i, *patterns[i], *species[s], *found[i][s]);
            if (status == rule_detail::MatchStatus::out_of_memory) {
                result.message = "rule '" + rule.get_name() + "': memory ran out while matching";
                result.out_of_memory = true;
                // The list may be incomplete here, so nothing is applied and no outcomes are
                // returned.
                return result;
            }
        }
    }
    RuleApplier applier(rule);
    // Sets the copy counts that `apply_all` and `canonical_event` read, and so comes before the
    // first ordering.
    applier.begin(copies);
    OutcomeCollector collector;
    bool failed = false;
    for_each_ordering(
        multiset, [&](std::size_t i, std::size_t s) { return !found[i][s]->empty(); },
        [&](std::vector<std::size_t> const& ordering) {
            std::vector<PatternGraph const*> ordered;
            std::vector<InstanceKey> instances;
            std::vector<List<Map> const*> embeddings;
            std::vector<std::uint32_t> used(species.size(), 0);
            for (std::size_t i = 0; i < ordering.size(); ++i) {
                std::size_t const s = ordering[i];
                ordered.push_back(species[s]);
                // Positions with the same species get successive copy numbers: the ordering 0, 0,
                // 1 gives the instances (0,0), (0,1) and (1,0).
                instances.push_back(InstanceKey{static_cast<std::uint32_t>(s), used[s]++});
                embeddings.push_back(found[i][s].get());
            }
            failed = !applier.apply_all(ordered, instances, embeddings, collector);
            // Returning false ends the walk over the orderings at the first failure, so the
            // applier's fault is the one reported.
            return !failed;
        });
    if (failed) {
        result.message = "rule '" + rule.get_name() + "': " + applier.get_fault();
        // Outcomes collected before the failure are left behind, as their event counts would be
        // partial.
        return result;
    }
    // The events were counted over numbered copies, so the divisor turns them into multiplicities:
    // one event of A with A, where the divisor is 2! = 2, gives 1/2.
    result.outcomes = collector.take(applier.get_divisor());
    return result;
}

}  // namespace QRTcore
