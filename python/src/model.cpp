// Models: bound once the model library is part of the build.

#include "handles.h"

namespace QRTcore::python {

void bind_model(py::module_&) {}

}  // namespace QRTcore::python
