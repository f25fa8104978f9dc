#pragma once

// The Python `Model`'s C++ side, shared by the model bindings (model.cpp)
// and the network-free runs that take a model (simulation.cpp). Built only
// with the model library.

#include <memory>
#include <vector>

#include "handles.h"
#include "qrtcore/model.h"

namespace QRTcore::python {

/// A model read once and never changed, shared by everything made from it:
/// its molecules (read only), its rules and the networks generated from it.
struct ModelHandle {
    std::shared_ptr<Model const> model;
    std::shared_ptr<Molecules const> molecules;  // a read-only view into `model`
    std::vector<std::shared_ptr<RuleHandle const>> rules;  // aliasing into `model`
};

}  // namespace QRTcore::python
