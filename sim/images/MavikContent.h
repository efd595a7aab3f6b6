// What the minidriver stack reads on the Mavik kinds beyond what every ZEMA
// card holds.
#pragma once

#include "sim/engine/Card.h"

namespace sim::images {

// ZEMA 4.0 Mavik: EF 2F01 record 1 holds the answer-to-reset image of a
// 16-key ZEMA 4.0 Mavik card (23 bytes, not the ATR the card sends), and the
// MF holds EF 4753, whose FCI (SELECT by path, P2 00) fits 32 bytes.
void AddMavik4Files(CardImage& image);

// The 23-byte image that AddMavik4Files puts into EF 2F01.
Bytes Mavik4AtrImage();

}  // namespace sim::images
