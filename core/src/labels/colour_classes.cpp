// Colour classes: nodes grouped by type and state without comparing them
// pairwise (a species has a handful of classes), ranked by the node order,
// and the nodes placed into the cells handed to the engines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "labels/class_texts.h"
#include "labels/colour_classes.h"
#include "typing/type_lifetimes.h"

namespace QRTcore::labelling {

[[gnu::noinline]] bool same_state_by_order(State const& a, State const& b) {
    return !a.less(b) && !b.less(a);
}

namespace {

// The chain of classes for `type`, made if it has none yet. Entering a type
// may grow the table, which moves its entries: the classes of this call
// then look up their types' entries again.
TypeChain& chain_of(NodeType const* type, Workspace& ws) {
    std::size_t const growth = ws.type_chains.growth_count();
    auto const [slot, entered] = ws.type_chains.insert(type, TypeChain{type});
    if (entered && ws.type_chains.growth_count() != growth) {
        for (ColourClass& c : ws.classes) c.chain_slot = ws.type_chains.find(c.type);
    }
    return ws.type_chains.value(slot);
}

// Clears the chains of the last call's classes, and forgets every type once
// some type has been destroyed: its address may now belong to another type
// (see type_lifetimes.h), and the texts kept for it would be wrong.
void start_call(Workspace& ws) {
    std::uint64_t const destroyed = destroyed_type_count();
    if (destroyed != ws.destroyed_types_seen) {
        ws.type_chains.reset(0);
        ws.kept_texts.clear();
        ws.destroyed_types_seen = destroyed;
    } else {
        for (ColourClass const& c : ws.classes) {
            TypeChain& chain = ws.type_chains.value(c.chain_slot);
            chain.first_class = none;
            chain.last_hit = none;
        }
    }
    ws.classes.clear();
}

// The class of `node`, made if it has none yet: the way taken when the class
// of the last node of its type does not hold it.
std::size_t class_of_node(Node const* node, Workspace& ws) {
    TypeChain& chain = chain_of(node->get_type(), ws);
    State const& state = *node->get_state();
    std::size_t previous = none;
    for (std::size_t c = chain.first_class; c != none; c = ws.classes[c].next_of_type) {
        if (same_state(*ws.classes[c].state, state)) {
            return chain.last_hit = c;
        }
        previous = c;
    }
    std::size_t const made = ws.classes.size();
    ws.classes.push_back(ColourClass{node->get_type(), &state, node->get_type()->get_name_key()});
    ColourClass& colour = ws.classes.back();
    colour.chain_slot = ws.type_chains.find(node->get_type());
    colour.kept_text = kept_text_of(chain, state, ws);
    if (previous == none) {
        chain.first_class = made;
    } else {
        ws.classes[previous].next_of_type = made;
    }
    chain.last_hit = made;
    return made;
}

// The node order between the nodes of two classes: type name, then state.
// Classes of two type objects of one name and of equal states are
// equivalent (neither precedes): their nodes are of one colour.
inline bool class_less(ColourClass const& x, ColourClass const& y) {
    if (x.name_key != y.name_key) return x.name_key < y.name_key;
    if (x.type != y.type) {
        int const order = x.type->get_type_name().compare(y.type->get_type_name());
        if (order != 0) return order < 0;
    }
    return x.state->less(*y.state);
}

// Orders the classes by the node order, equivalent ones in the order they
// were made. A species has a handful of classes, which an insertion sort
// (stable) on their name keys orders in a few comparisons.
void sort_classes(Workspace& ws) {
    std::size_t const count = ws.classes.size();
    ColourClass const* const classes = ws.classes.data();
    ws.class_order.resize(count);
    std::size_t* const order = ws.class_order.data();
    if (count <= 16) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t j = i;
            for (; j > 0 && class_less(classes[i], classes[order[j - 1]]); --j) {
                order[j] = order[j - 1];
            }
            order[j] = i;
        }
        return;
    }
    for (std::size_t c = 0; c < count; ++c) order[c] = c;
    std::sort(order, order + count, [classes](std::size_t a, std::size_t b) {
        if (class_less(classes[a], classes[b])) return true;
        return !class_less(classes[b], classes[a]) && a < b;
    });
}

// Merges the nodes of equivalent classes into the first of them, which the
// sort put at the head of their run, and leaves the others empty; each
// node's class follows. Returns how many classes were emptied. Only type
// objects sharing a name cause this, so the usual cost is one key
// comparison per class.
std::size_t merge_equivalent_classes(Workspace& ws) {
    std::size_t const count = ws.classes.size();
    ColourClass* const classes = ws.classes.data();
    std::size_t const* const order = ws.class_order.data();
    std::size_t emptied = 0;
    std::size_t kept = count == 0 ? none : order[0];
    for (std::size_t k = 1; k < count; ++k) {
        ColourClass& c = classes[order[k]];
        // One object's classes hold different states, so never merge.
        bool const equivalent = c.name_key == classes[kept].name_key &&
                                c.type != classes[kept].type && !class_less(classes[kept], c);
        if (!equivalent) {
            kept = order[k];
            continue;
        }
        classes[kept].size += c.size;
        c.size = 0;
        c.merged_into = kept;
        ++emptied;
    }
    if (emptied != 0) {
        for (std::size_t& c : ws.class_of) {
            if (classes[c].merged_into != none) c = classes[c].merged_into;
        }
    }
    return emptied;
}

// Sets each class's start, where placing its nodes begins (`next_slot`):
// the classes follow one another in rank order. Returns how many colours
// (non-empty classes) there are.
std::size_t rank_classes(Workspace& ws) {
    sort_classes(ws);
    std::size_t const emptied = merge_equivalent_classes(ws);
    std::size_t const count = ws.classes.size();
    ColourClass* const classes = ws.classes.data();
    std::size_t const* const order = ws.class_order.data();
    ws.next_slot.resize(count);
    std::size_t* const next_slot = ws.next_slot.data();
    std::size_t start = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const c = order[k];
        classes[c].start = start;
        next_slot[c] = start;
        start += classes[c].size;
    }
    return count - emptied;
}

// Groups the nodes into colour classes and ranks the classes by the strict
// node order, which on nodes of unset index only compares type and state
// (kept indices only order nodes within a class). Returns how many colours
// there are.
std::size_t find_colour_classes(std::vector<Node*> const& nodes, bool number_by_list,
                                Workspace& ws) {
    start_call(ws);
    std::size_t const n = nodes.size();
    ws.class_of.resize(n);
    std::size_t* const class_of = ws.class_of.data();
    std::size_t current = none;
    NodeType const* current_type = nullptr;
    State const* current_state = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        Node* const node = nodes[i];
        // The node is read here anyway: its index becomes its list place.
        if (number_by_list) node->set_index(static_cast<int>(i));
        NodeType const* type = node->get_type();
        State const& state = *node->get_state();
        // Neighbours in the list are often of one class: try the previous
        // node's class, then the class of the last node of the same type.
        if (type != current_type || !same_state(*current_state, state)) {
            std::size_t const slot = ws.type_chains.find(type);
            current = slot == TypeChains::no_slot ? none : ws.type_chains.value(slot).last_hit;
            if (current == none || !same_state(*ws.classes[current].state, state)) {
                current = class_of_node(node, ws);
            }
            current_type = type;
            current_state = ws.classes[current].state;
        }
        ++ws.classes[current].size;
        class_of[i] = current;
    }
    return rank_classes(ws);
}

}  // namespace

// A class is one run of the order, in list order; kept indices then order
// it further, since the node order compares them last.
bool sort_into_cells(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws) {
    std::size_t const n = nodes.size();
    DYNALLOC1(int, ws.lab, ws.lab_sz, n, "malloc");
    DYNALLOC1(int, ws.ptn, ws.ptn_sz, n, "malloc");
    ws.sorted.resize(n);
    ws.total_degree = none;
    bool const by_list = !keep_indices && n >= number_by_list_from;
    std::size_t const colour_count = find_colour_classes(nodes, by_list, ws);
    std::size_t* const next_slot = ws.next_slot.data();
    ws.indexed_by_list = by_list;
    if (!keep_indices) {
        // Every cell is a whole class: place each node in one pass, noting
        // its position (in the node, or for a large graph per list place),
        // then mark the classes' last positions.
        std::size_t const* const class_of = ws.class_of.data();
        Node** const sorted = ws.sorted.data();
        int* const lab = ws.lab;
        int* const ptn = ws.ptn;
        int* const colour_at = room_for(ws.colour_at, n);
        int* const position_of = by_list ? room_for(ws.position_of, n) : nullptr;
        auto const place = [&](std::size_t i) {
            // Read once: the slot counters are of the same type and might alias.
            std::size_t const colour = class_of[i];
            std::size_t const slot = next_slot[colour]++;
            sorted[slot] = nodes[i];
            colour_at[slot] = static_cast<int>(colour);
            lab[slot] = static_cast<int>(slot);
            ptn[slot] = 1;
            return static_cast<int>(slot);
        };
        if (by_list) {
            for (std::size_t i = 0; i < n; ++i) position_of[i] = place(i);
        } else {
            for (std::size_t i = 0; i < n; ++i) nodes[i]->set_index(place(i));
        }
        ws.indexed = by_list ? nodes.data() : sorted;
        for (ColourClass const& c : ws.classes) {
            if (c.size != 0) ptn[c.start + c.size - 1] = 0;
        }
        if (colour_count != n) return false;
        // Every cell a single node: the positions are the canonical indices.
        if (by_list) {
            for (std::size_t i = 0; i < n; ++i) nodes[i]->set_index(position_of[i]);
        }
        return true;
    }
    for (std::size_t i = 0; i < n; ++i) ws.sorted[ws.next_slot[ws.class_of[i]]++] = nodes[i];
    {
        for (ColourClass const& c : ws.classes) {
            auto const first = ws.sorted.begin() + static_cast<std::ptrdiff_t>(c.start);
            std::stable_sort(first, first + static_cast<std::ptrdiff_t>(c.size), Node::less_by_index);
        }
    }

    bool all_singletons = true;
    for (ColourClass const& c : ws.classes) {
        std::size_t const end = c.start + c.size;
        for (std::size_t i = c.start; i < end; ++i) {
            // The next node's index is still the old one when compared here.
            bool const cell_ends =
                i + 1 == end || ws.sorted[i]->get_index() != ws.sorted[i + 1]->get_index();
            ws.lab[i] = static_cast<int>(i);
            ws.ptn[i] = cell_ends ? 0 : 1;
            all_singletons = all_singletons && cell_ends;
            ws.sorted[i]->set_index(static_cast<int>(i));
        }
    }
    ws.indexed = ws.sorted.data();
    return all_singletons;
}

}  // namespace QRTcore::labelling
