/*
 * Adds the Mavik 4 extras to a card image. It replaces record 1 of EF 2F01 with the fixed 23-byte
 * image, and adds EF 4753 holding four zero bytes.
 */
#include "sim/images/MavikContent.h"

#include "sim/images/Builder.h"

namespace sim::images {

Bytes Mavik4AtrImage() { return FromHex("3B9FB68131FE8D00 6405FF040131C073 F701D300900046"); }

void AddMavik4Files(CardImage& image) {
    File& mf = *image.mf;
    // This is skipped when EF 2F01 is absent or empty.
    if (File* atrFile = mf.Child(0x2F01); atrFile != nullptr && !atrFile->records.empty())
        atrFile->records[0] = Mavik4AtrImage();
    // Without access rules its FCP stays short: 62 11 80 02 00 04 82 01 01 83 02 47 53 88 00 8A 01 05.
    File& f = AddBinary(mf, 0x4753, FromHex("00000000"), AccessRules{});
    f.sfi = -1;
}

}  // namespace sim::images
