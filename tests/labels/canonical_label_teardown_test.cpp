// Labelling from a static object's destructor, which runs after the main
// thread's labelling workspace is gone. A wrong label or a crash there fails
// the whole binary, so it lives in a binary of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"
#include "builder.h"

namespace {

using namespace QRTcore;
using qrtcore_test::LigandReceptorTypes;
using qrtcore_test::SpeciesBuilder;

char const* const expected_label =
    "0:Bond![Bond]-; 1:Bond![Bond]-; 2:L~[Null]->3,4; 3:l~[Null]->1; 4:l~[Null]->0";

std::string label_of_L_l_l() {
    LigandReceptorTypes t;
    PatternGraph g;
    SpeciesBuilder b(g);
    Node* m = b.molecule(t.L);
    b.site(m, t.l);
    b.site(m, t.l);
    return g.get_label();
}

// Made before main, so destroyed after the thread's workspace.
struct LabelsAtExit {
    ~LabelsAtExit() {
        if (label_of_L_l_l() != expected_label) {
            std::fputs("labelling from a static destructor gave a wrong label\n", stderr);
            std::_Exit(1);
        }
    }
} labels_at_exit;

TEST(CanonicalLabelTeardown, LabelsBeforeTheStaticDestructorLabelsAgain) {
    EXPECT_EQ(label_of_L_l_l(), expected_label);
}

}  // namespace
