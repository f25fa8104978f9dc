// Counting when memory runs out: one allocation of a count fails, at every
// point in turn. The failure reaches the caller (an exception, or a result
// that says memory ran out) or is recovered from with the right count; a
// failed search is never taken for "no occurrence".

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/observable.h"
#include "qrtcore/qrt2_parser.h"

namespace {

using namespace QRTcore;
using failing_allocation::allocations_made;
using failing_allocation::FailingOnce;

TEST(CountingUnderMemoryFailure, NeverReportsAWrongCount) {
    MoleculeDeclarations molecules;
    ASSERT_TRUE(molecules.declare("A(x,x,s~u~p)").ok());
    auto const species = parse_QRT2_string(
        "A(x!1,x,s~u).A(x!1,x!2,s~u).A(x!2,x!3,s~p).A(x!3,x,s~u)", molecules.get_molecule_types());
    ASSERT_TRUE(species.ok()) << species.message;
    for (char const* text : {"A(x!+).A(x!+)", "A(s~u).A(s~p)"}) {
        SCOPED_TRACE(text);
        QRT2ParseResult read = parse_QRT2_pattern(text, molecules.get_molecule_types());
        ASSERT_TRUE(read.ok()) << read.message;
        PatternCounter const pattern(std::move(read.graph));

        long const before = allocations_made.load();
        OccurrenceCount const whole = pattern.count_in(*species.graph);
        long const needed = allocations_made.load() - before;
        ASSERT_TRUE(whole.ok()) << whole.message;
        ASSERT_GT(whole.occurrences, 0u);

        int reported = 0;
        for (long point = 0; point < needed; ++point) {
            SCOPED_TRACE("allocation " + std::to_string(point));
            try {
                FailingOnce failing(point);
                OccurrenceCount const counted = pattern.count_in(*species.graph);
                if (counted.ok()) {
                    EXPECT_EQ(counted.occurrences, whole.occurrences);
                } else {
                    EXPECT_TRUE(counted.out_of_memory) << counted.message;
                    EXPECT_EQ(counted.occurrences, 0u);
                    ++reported;
                }
            } catch (std::bad_alloc const&) {
            }
        }
        EXPECT_GT(reported, 0);  // failures inside a search were met
    }
}

}  // namespace
