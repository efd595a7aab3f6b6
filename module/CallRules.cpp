/*
 * Expands ZEMA_CALLS into a constant table of CallRule rows, and hands out one row by its call or
 * the whole table with its count.
 */
#include "module/CallRules.h"

namespace {

using namespace call_cells;

// Both this table and the Call enumeration come from the same macro in the same order, so an
// enumerator's value is the index of its row.
constexpr CallRule kRules[] = {
#define ZEMA_CALL_RULE(call, work, look, map, slotBy, noSlot, checks, pin, transaction, loading, nullLast) \
    {Call::call, "C_" #call, Work::work, look, map, SlotBy::slotBy, noSlot, checks, pin, transaction, loading, nullLast},
    ZEMA_CALLS(ZEMA_CALL_RULE)
#undef ZEMA_CALL_RULE
};

}  // namespace

const CallRule& RuleOf(Call call) { return kRules[static_cast<std::size_t>(call)]; }

const CallRule* CallRules(std::size_t& count) {
    count = sizeof kRules / sizeof kRules[0];
    return kRules;
}
