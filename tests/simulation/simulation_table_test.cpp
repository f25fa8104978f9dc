// Result tables as text (TSV, CSV with quoting, digits), evenly spaced
// output times. (Results files are written with the network's outputs, all
// or nothing: tests/qrtnet.)

#include <gtest/gtest.h>

#include <string>

#include "qrtcore/simulation_table.h"

using namespace QRTcore;

namespace {

SimulationTable small_table() {
    SimulationTable table;
    table.columns = {"A(x)", "L(r!1).R(d,l!1)", "say \"hi\""};
    table.times = {0, 0.5};
    table.values = {1, 2.5, 1.0 / 3, 1e-20, 123456789.0, -0.25};
    return table;
}

TEST(SimulationTable, TextHasAHeaderAndOneLinePerRow) {
    EXPECT_EQ(table_text(small_table(), TableFormat::tsv, 4),
              "time\tA(x)\tL(r!1).R(d,l!1)\tsay \"hi\"\n"
              "0\t1\t2.5\t0.3333\n"
              "0.5\t1e-20\t1.235e+08\t-0.25\n");
    EXPECT_EQ(table_text(small_table(), TableFormat::csv),
              "time,A(x),\"L(r!1).R(d,l!1)\",\"say \"\"hi\"\"\"\n"
              "0,1,2.5,0.333333333\n"
              "0.5,1e-20,123456789,-0.25\n");
}

TEST(SimulationTable, EvenlySpacedTimesEndExactlyAtTheEnd) {
    OutputTimes const times = OutputTimes::evenly_spaced(0.3, 3);
    ASSERT_EQ(times.times.size(), 3u);
    EXPECT_DOUBLE_EQ(times.times[0], 0.1);
    EXPECT_DOUBLE_EQ(times.times[1], 0.2);
    EXPECT_EQ(times.times[2], 0.3);
    EXPECT_TRUE(OutputTimes::evenly_spaced(1.0, 0).times.empty());
}

}  // namespace
