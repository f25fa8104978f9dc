// What makes a graph a species, checked in one place for whoever takes
// species from outside (seeds of a model, of a generation).

#include <string>

#include "qrtcore/network.h"
#include "rules/rule_application.h"

namespace QRTcore {

std::string species_fault(PatternGraph const& graph) {
    if (graph.size() == 0) return "is empty";
    if (!is_connected(graph)) return "is not one connected complex";
    if (!graph.validate(true)) return "is not a complete species";
    return {};
}

}  // namespace QRTcore
