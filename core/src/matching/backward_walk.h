#pragma once

// The bound shared by both searches' backward walks (README.md in this folder).

#include <cstddef>

namespace QRTcore::matching_detail {

// The backward walk above a list empty from the start only recovers the
// saved tables the step-by-step search would leave; no map can come of it.
// That tree can be exponentially large, and which branches are tried first
// follows node addresses, so the walk stops after this many steps: depths it
// has not reached by then keep empty saved tables. A million steps took up
// to 17 s in the sanitized fuzzing build; a sixteenth of that stays near a
// second there.
inline constexpr std::size_t kBackwardWalkSteps = std::size_t{1} << 16;

}  // namespace QRTcore::matching_detail
