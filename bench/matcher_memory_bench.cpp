// The matcher's memory: what a thread still holds after every search object
// is gone, and the peak of matching a long chain onto itself. Each case runs
// in a child process of its own, so that one case's peak and heap do not
// reach the next. Prints the tables that bench/README.md shows.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace {

using namespace QRTcore;

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(std::string const& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// What the process holds once freed memory is handed back.
double trimmed_rss_mb() {
    malloc_trim(0);
    return status_mb("VmRSS");
}

// A chain of `length` nodes of `type`, each with an edge to the next.
std::unique_ptr<PatternGraph> chain(EntityType const& type, int length) {
    auto graph = std::make_unique<PatternGraph>();
    Node* previous = nullptr;
    for (int i = 0; i < length; ++i) {
        Node* const node = new Node(type);
        graph->add_node(node);
        if (previous != nullptr) graph->add_edge(previous, node);
        previous = node;
    }
    return graph;
}

// Runs `body` in a child process and waits for it; the child's memory, and
// any limit set there, end with it.
template <typename Body>
void in_child(Body body) {
    std::fflush(stdout);
    pid_t const child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("| (the case ended abnormally) |\n");
}

constexpr int retained_pattern_nodes = 6;

// `patterns` distinct six-node chains, each searched once in a chain of
// `target_nodes` nodes by a search object that is destroyed with its maps at
// once.
void retained_case(int target_nodes, int patterns) {
    EntityType const A{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    std::unique_ptr<PatternGraph> const target = chain(A, target_nodes);
    std::vector<std::unique_ptr<PatternGraph>> pattern_graphs;
    for (int p = 0; p < patterns; ++p) pattern_graphs.push_back(chain(A, retained_pattern_nodes));
    double const built = trimmed_rss_mb();
    unsigned found = 0;
    for (auto const& pattern : pattern_graphs) {
        List<Map> maps;
        UllmannSGIso search(*pattern, *target);
        found += search.find_maps(maps);
    }
    double const after = trimmed_rss_mb();
    double const counted = UllmannBase::kept_bytes() / 1048576.0;
    UllmannBase::release_kept_tables();
    double const released = trimmed_rss_mb();
    std::printf("| %d | %d | %.1f | %.1f | %.1f | %.1f | %.2f | %u |\n", target_nodes, patterns, built,
                after, after - built, released, counted, found);
}

// A chain of `length` nodes matched onto itself, under a limit on the
// address space so that a runaway case ends in a failed allocation rather
// than in the machine's memory running out.
void self_match_case(int length) {
    rlimit const limit{std::size_t(6) << 30, std::size_t(6) << 30};
    setrlimit(RLIMIT_AS, &limit);
    EntityType const A{"A", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    std::unique_ptr<PatternGraph> const graph = chain(A, length);
    double const built = trimmed_rss_mb();
    auto const start = std::chrono::steady_clock::now();
    unsigned found = 0;
    bool tables_left = false;
    {
        List<Map> maps;
        UllmannSGIso search(*graph, *graph);
        found = search.find_maps(maps);
        tables_left = !search.get_M().empty();
    }
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("| %d | %.1f | %.1f | %.2f | %u | %s |\n", length, built, status_mb("VmHWM"), seconds,
                found, tables_left ? "searched" : "allocation failed");
}

}  // namespace

int main() {
    std::printf("### Memory held after the searches end\n\n");
    std::printf("Target: a chain; k distinct %d-node chain patterns, one search object each,\n"
                "destroyed with its maps; VmRSS after malloc_trim(0), in MB; kept_bytes() before\n"
                "the release, in MB.\n\n",
                retained_pattern_nodes);
    std::printf("| target nodes | k | after building | after the searches | held by the searches "
                "| after release_kept_tables | kept_bytes | maps |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int target_nodes : {10000, 100000}) {
        for (int patterns : {1, 4, 16, 64})
            in_child([target_nodes, patterns] { retained_case(target_nodes, patterns); });
    }

    std::printf("\n### Peak memory of matching a chain onto itself\n\n");
    std::printf("VmRSS after building the chain and VmHWM (peak) after the search, in MB;\n"
                "address space limited to 6 GB.\n\n");
    std::printf("| nodes | after building | peak | seconds | maps | result |\n"
                "|---:|---:|---:|---:|---:|---|\n");
    for (int length : {1001, 2001, 3001}) in_child([length] { self_match_case(length); });
    return 0;
}
