#pragma once

// nauty's sparse interface and Traces, declared for C++. Every labelling
// file that touches the engines' types includes them through here, so that
// the one fix below is made once.

extern "C" {
#include <nausparse.h>
// The Traces header declares nauty's thread-local variables with the C
// keyword for them; C++ spells it differently.
#undef TLS_ATTR
#define TLS_ATTR thread_local
#include <traces.h>
}
