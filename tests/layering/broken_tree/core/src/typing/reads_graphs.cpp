// A typing source that reaches up into the graphs.
#include "qrtcore/pattern_graph.h"
