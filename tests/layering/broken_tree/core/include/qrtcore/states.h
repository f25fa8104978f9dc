// A typing header that names a rule.
#include "qrtcore/rule.h"
