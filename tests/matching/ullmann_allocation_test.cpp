// The search when memory runs out. This binary replaces the global allocation
// functions so that every allocation from a chosen one on fails, and checks,
// for every such point of a search, that nothing escapes, that the list of
// maps and the search object are left as documented, and that the object then
// searches exactly as a fresh one does.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace {

using namespace QRTcore;
using failing_allocation::allocations_left;
using failing_allocation::allocations_made;
using failing_allocation::FailingFrom;

struct Types {
    EntityType A{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType Z{"Z", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
};

// `padding` nodes Z that match nothing, then a chain of `length` nodes A.
void chain(PatternGraph& graph, Types const& types, int length, int padding = 0) {
    for (int i = 0; i < padding; ++i) graph.add_node(new Node(types.Z));
    Node* previous = nullptr;
    for (int i = 0; i < length; ++i) {
        Node* const node = new Node(types.A);
        graph.add_node(node);
        if (previous != nullptr) graph.add_edge(previous, node);
        previous = node;
    }
}

// What a search leaves: its maps' images (pattern nodes in node order) and
// its tables.
struct Outcome {
    unsigned count = 0;
    std::vector<std::vector<Node*>> images;
    UllmannBase::Table M;
    std::vector<UllmannBase::Table> saved;
};

bool operator==(Outcome const& a, Outcome const& b) {
    return a.count == b.count && a.images == b.images && a.M == b.M && a.saved == b.saved;
}

// The maps after the first `skip` ones in `maps`, with the object's tables.
Outcome outcome(unsigned count, List<Map> const& maps, std::size_t skip, UllmannSGIso const& search) {
    Outcome result;
    result.count = count;
    std::size_t position = 0;
    for (Map const* map : maps) {
        if (position++ < skip) continue;
        std::vector<Node*> images;
        for (Node* p : *search.get_pattern_graph()) images.push_back(map->mapf(p));
        result.images.push_back(images);
    }
    result.M = search.get_M();
    result.saved = search.get_M_vec();
    return result;
}

struct Case {
    char const* name;
    int pattern_length;
    int target_length;
    int padding;
};

// Every way through the search: targets of up to 64 nodes, and larger ones
// with small and with large tables; many maps; none; an empty pattern.
std::vector<Case> const cases = {
    {"small target", 3, 10, 0},
    {"large target, small table", 2, 3, 70},
    {"large target, large table", 3, 60, 30},
    {"no embedding", 4, 3, 70},
    {"empty pattern", 0, 5, 70},
};

TEST(UllmannAllocationTest, AFailedAllocationLeavesTheMapsAndANewObjectThatSearchesAgain) {
    Types const types;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PatternGraph pattern, target;
        chain(pattern, types, c.pattern_length);
        chain(target, types, c.target_length, c.padding);
        Outcome expected;
        long needed = 0;
        {
            UllmannSGIso search(pattern, target);
            List<Map> maps;
            long const before = allocations_made.load();
            expected = outcome(search.find_maps(maps), maps, 0, search);
            needed = allocations_made.load() - before;
        }
        ASSERT_GT(needed, 0);
        int failures = 0;
        for (long allowed = 0; allowed <= needed + 8; ++allowed) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            UllmannSGIso search(pattern, target);
            List<Map> maps;
            maps.push_back(Map());
            unsigned count = 0;
            {
                FailingFrom const failing(allowed);
                count = search.find_maps(maps);
            }
            Outcome const got = outcome(count, maps, 1, search);
            if (got == expected) continue;
            ++failures;
            EXPECT_EQ(count, 0u);
            ASSERT_EQ(maps.size(), 1u) << "the maps appended before the failure are gone";
            EXPECT_EQ((*maps.begin())->get_source_graph(), nullptr);
            EXPECT_TRUE(search.get_M().empty());
            for (UllmannBase::Table const& table : search.get_M_vec()) EXPECT_TRUE(table.empty());
            List<Map> again;
            EXPECT_TRUE(outcome(search.find_maps(again), again, 0, search) == expected)
                << "the object searches again as a new one";
        }
        EXPECT_GT(failures, 0);
    }
}

// The embeddings without a search object: a failure throws and leaves the
// maps as they were, and the next call is exact.
TEST(UllmannAllocationTest, AFailedAllocationInFindAllMapsThrowsAndLeavesTheMaps) {
    Types const types;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PatternGraph pattern, target;
        chain(pattern, types, c.pattern_length);
        chain(target, types, c.target_length, c.padding);
        auto const images = [&](List<Map> const& maps) {
            std::vector<std::vector<Node*>> all;
            std::size_t position = 0;
            for (Map const* map : maps) {
                if (position++ == 0) continue;  // the map held before
                std::vector<Node*> row;
                for (Node* p : pattern) row.push_back(map->mapf(p));
                all.push_back(row);
            }
            return all;
        };
        List<Map> first;
        first.push_back(Map());
        long const before = allocations_made.load();
        unsigned const expected_count = find_all_maps(pattern, target, first);
        long const needed = allocations_made.load() - before;
        auto const expected = images(first);
        int failures = 0;
        for (long allowed = 0; allowed <= needed + 8; ++allowed) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            UllmannBase::release_kept_tables();  // so that every call allocates afresh
            List<Map> maps;
            maps.push_back(Map());
            bool threw = false;
            unsigned count = 0;
            {
                FailingFrom const failing(allowed);
                try {
                    count = find_all_maps(pattern, target, maps);
                } catch (std::bad_alloc const&) {
                    threw = true;
                }
            }
            if (threw) {
                ++failures;
                ASSERT_EQ(maps.size(), 1u) << "the maps appended before the failure are gone";
                EXPECT_EQ((*maps.begin())->get_source_graph(), nullptr);
            } else {
                EXPECT_EQ(count, expected_count);
                EXPECT_EQ(images(maps), expected);
            }
            List<Map> again;
            again.push_back(Map());
            EXPECT_EQ(find_all_maps(pattern, target, again), expected_count);
            EXPECT_EQ(images(again), expected);
        }
        if (c.pattern_length > 0) {
            EXPECT_GT(failures, 0);
        }
    }
}

// The tables of a destroyed search are handed to a per-thread cache, which
// allocates; a failure there releases them instead, and the next search of
// the pattern is still exact.
TEST(UllmannAllocationTest, AFailedAllocationWhileKeepingTablesReleasesThem) {
    Types const types;
    PatternGraph pattern, target;
    chain(pattern, types, 3);
    chain(target, types, 60, 30);
    Outcome expected;
    {
        UllmannSGIso search(pattern, target);
        List<Map> maps;
        expected = outcome(search.find_maps(maps), maps, 0, search);
    }
    for (long allowed = 0; allowed < 64; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        {
            auto search = std::make_unique<UllmannSGIso>(pattern, target);
            List<Map> maps;
            search->find_maps(maps);
            FailingFrom const failing(allowed);
            search.reset();
        }
        UllmannSGIso next(pattern, target);
        List<Map> maps;
        EXPECT_TRUE(outcome(next.find_maps(maps), maps, 0, next) == expected);
    }
}

}  // namespace
