// Fuzz target: arbitrary bytes read as QRT2 text.
//
// A refused text must come with a message, one printable line of bounded
// length, and a position inside the text. A graph that is read must be
// sound, keep within its types' declarations, and survive the round trip:
// printed after labelling and read again, it gives a
// graph with the same nodes, and, where labels are invariant under
// isomorphism, the same label and the same printed text. Texts with a bound
// or open site whose partner is not shown ("!+", "!?") print bond numbers
// used only once, which the reader refuses; only for those may the round
// trip fail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "fuzz_vocabulary.h"
#include "qrtcore/builtins.h"
#include "qrtcore/qrt2_parser.h"

namespace {

using namespace QRTcore;
using qrtcore_fuzz::vocabulary;

// nauty's search grows about as the cube of the number of interchangeable
// molecules in one graph (1,800 unbound copies of a few molecules take half
// a minute), which is nauty's own cost, not this library's. Texts that read
// into larger graphs are checked without labelling them.
constexpr std::size_t max_labelled_nodes = 600;

// Whether every bound (or wildcard) link node joins two sites, so that each
// bond number in the printed text is written twice.
bool prints_readable_bonds(PatternGraph const& graph) {
    for (Node const* node : graph) {
        if (node->is_link() && *node->get_state() == BOUND_STATE && node->in_degree() != 2) {
            return false;
        }
    }
    return true;
}

// Whether some node's type declares a negative count of out-edges for it,
// which no node can keep to, not even with no such edge.
bool has_negative_declaration(PatternGraph const& graph) {
    for (Node const* node : graph) {
        NodeType const& type = *node->get_type();
        for (auto entry = type.edges_out_begin(); entry != type.edges_out_end(); ++entry) {
            if (entry->second->map(*node) < 0) return true;
        }
    }
    return false;
}

// Messages quote input cut short, with control bytes escaped: one line of
// bounded length whatever the input.
constexpr std::size_t max_message_size = 1024;

bool is_one_printable_line(std::string const& message) {
    for (char const c : message) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

void check_round_trip(PatternGraph const& graph, std::uint32_t seed) {
    std::string const label = graph.get_label();
    qrtcore_fuzz::check_label_cache(graph);
    std::string const printed = graph.get_QRT2_string();
    QRTCORE_FUZZ_CHECK(graph.is_canonical());

    QRT2ParseResult again = parse_QRT2_string(printed, vocabulary().molecules);
    if (!again.ok()) {
        QRTCORE_FUZZ_CHECK(!prints_readable_bonds(graph));
        return;
    }
    PatternGraph const& reread = *again.graph;
    qrtcore_fuzz::check_structure(reread);
    QRTCORE_FUZZ_CHECK(qrtcore_fuzz::same_node_census(graph, reread));
    if (!qrtcore_fuzz::label_is_isomorphism_invariant(graph)) return;
    QRTCORE_FUZZ_CHECK(reread.get_label() == label);
    QRTCORE_FUZZ_CHECK(reread.get_QRT2_string() == printed);
    QRTCORE_FUZZ_CHECK(qrtcore_fuzz::label_of_shuffled_rebuild(graph, seed) == label);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    QRT2ParseResult result = parse_QRT2_string(text, vocabulary().molecules);
    if (!result.ok()) {
        QRTCORE_FUZZ_CHECK(!result.message.empty());
        QRTCORE_FUZZ_CHECK(result.message.size() <= max_message_size);
        QRTCORE_FUZZ_CHECK(is_one_printable_line(result.message));
        QRTCORE_FUZZ_CHECK(result.position <= size);
        return 0;
    }
    QRTCORE_FUZZ_CHECK(result.message.empty());
    PatternGraph const& graph = *result.graph;
    qrtcore_fuzz::check_structure(graph);
    QRTCORE_FUZZ_CHECK(graph.size() > 0);
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    // The reader keeps to the declarations: never more components or bonds.
    QRTCORE_FUZZ_CHECK(graph.validate(false) || has_negative_declaration(graph));
    // Printing never labels.
    std::string const unlabelled = graph.get_QRT2_string();
    QRTCORE_FUZZ_CHECK(!unlabelled.empty());
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    if (graph.size() <= max_labelled_nodes) check_round_trip(graph, static_cast<std::uint32_t>(size));
    return 0;
}
