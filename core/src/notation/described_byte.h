#pragma once

// How the readers' messages name one byte of the text they read.

#include <string>

namespace QRTcore {

/// "a blank", a printable byte in quotes ("'('"), or any other byte by its
/// value ("byte 0x0a"), so that a message never carries a control byte.
std::string described_byte(char c);

}  // namespace QRTcore
