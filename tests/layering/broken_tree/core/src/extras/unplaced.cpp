// A folder the layer list does not know.
#include "qrtcore/states.h"
