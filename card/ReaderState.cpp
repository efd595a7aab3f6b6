/*
 * Compares two PC/SC reader states over a mask of watched bits, which widens to the usability bits
 * only when detection could not connect.
 */
#include "card/ReaderState.h"

using namespace plat;

namespace {

constexpr DWORD kEventCount = 0xFFFF0000;
constexpr DWORD kPresence = SCARD_STATE_PRESENT | SCARD_STATE_EMPTY;
constexpr DWORD kUsability = SCARD_STATE_MUTE | SCARD_STATE_EXCLUSIVE | SCARD_STATE_UNPOWERED;

}  // namespace

bool ReaderChangeMatters(bool connected, DWORD before, DWORD now) {
    const DWORD watched = kEventCount | kPresence | (connected ? 0 : kUsability);
    return ((before ^ now) & watched) != 0;
}
