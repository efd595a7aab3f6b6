/*
 * Wraps the inner encoding's bytes under tag 30 with a DER length.
 */
#include "card/CTlvSeq.h"

CTlvSeq::CTlvSeq(const CTlv& inner) { Encode(0x30, inner.GetData(), inner.GetSize(), false); }
