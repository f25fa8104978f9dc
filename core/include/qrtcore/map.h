#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace QRTcore {

class Node;
class PatternGraph;
template <typename T>
class Vector;

/// A partial function from the nodes of a source graph to the nodes of a
/// target graph. Refers to nodes and graphs and owns none of them; it is valid
/// only while the nodes it names are alive. Pairs are kept in order of the
/// source node's address.
class Map {
public:
    using NodeMap = std::map<Node*, Node*>;
    using iterator = NodeMap::iterator;
    using const_iterator = NodeMap::const_iterator;

    /// No pairs, no graphs.
    Map() = default;
    /// No pairs; refers to both graphs without owning them.
    Map(PatternGraph* source, PatternGraph* target)
        : source_graph(source), target_graph(target) {}
    /// The same pairs and the same two graphs as `other`.
    Map(Map const& other) = default;
    Map& operator=(Map const&) = delete;
    /// The identity map of `graph` (source and target both `graph`).
    explicit Map(PatternGraph const& graph);
    /// Releases the pairs only; nodes and graphs are untouched.
    ~Map() = default;

    /// A copy on the heap; the caller owns it.
    Map* clone() const { return new Map(*this); }

    /// The graph whose nodes are the keys (not owned; may be null).
    PatternGraph* get_source_graph() const { return source_graph; }
    /// The graph whose nodes are the images (not owned; may be null).
    PatternGraph* get_target_graph() const { return target_graph; }
    /// Sets the source graph, unchecked.
    void set_source_graph(PatternGraph* graph) { source_graph = graph; }
    /// Sets the target graph, unchecked.
    void set_target_graph(PatternGraph* graph) { target_graph = graph; }

    /// The image of `node`, or null when it has none.
    Node* mapf(Node* node) const {
        auto const found = nodemap.find(node);
        return found == nodemap.end() ? nullptr : found->second;
    }
    /// Adds `node` -> `image`; false (image kept) when `node` has a pair already.
    bool insert(Node* node, Node* image) {
        // Keys arriving in ascending order (a search's maps, copies of maps)
        // go straight to the end without a lookup.
        if (nodemap.empty() || std::less<Node*>()(nodemap.rbegin()->first, node)) {
            nodemap.emplace_hint(nodemap.end(), node, image);
            return true;
        }
        return nodemap.emplace(node, image).second;
    }
    /// Removes the pair of `node`; the number removed (0 or 1).
    std::size_t erase(Node* node) { return nodemap.erase(node); }
    /// The pair of `node`, or `end()` when it has none.
    iterator find(Node* node) { return nodemap.find(node); }
    /// The pair of `node`, or `end()` when it has none.
    const_iterator find(Node* node) const { return nodemap.find(node); }
    /// The first pair in key (address) order.
    iterator begin() { return nodemap.begin(); }
    /// Past the last pair.
    iterator end() { return nodemap.end(); }
    /// The first pair in key (address) order.
    const_iterator begin() const { return nodemap.begin(); }
    /// Past the last pair.
    const_iterator end() const { return nodemap.end(); }
    /// The number of pairs.
    std::size_t size() const { return nodemap.size(); }

    /// Appends the images of the nodes in [first, last) that have one, in order.
    void image(std::vector<Node*>::const_iterator first, std::vector<Node*>::const_iterator last,
               std::vector<Node*>& images) const;

    /// This map after `inner`: null when `inner`'s target graph is not this
    /// map's source graph. Caller owns the result.
    Map* mapf(Map const& inner) const;
    /// The reversed pairs (for a shared image, the first key wins); caller owns it.
    Map* invert() const;
    /// Empties `maps` into this map, destroying each; existing images win, then
    /// those of maps nearer the end of `maps`. Null entries are skipped.
    void quick_merge(Vector<Map>& maps);

    /// A copy of the target graph and this map re-aimed at it; caller owns both.
    /// Without a target graph the copy is an empty graph and the map has no pairs.
    std::pair<Map*, PatternGraph*> copy_map_and_target() const;

    /// Writes a diagnostic dump to standard output.
    void print() const;

private:
    NodeMap nodemap;
    PatternGraph* source_graph = nullptr;
    PatternGraph* target_graph = nullptr;
};

}  // namespace QRTcore
