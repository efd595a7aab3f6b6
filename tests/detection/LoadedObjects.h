// A token of one simulated card in "Reader A", driven through the exports,
// with the steps the object-loading tests share: searches, attribute reads
// and the slot behind the calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "module/ModuleState.h"
#include "sim/engine/Card.h"
#include "sim/images/Images.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/ModuleFixture.h"
#include "token/TokenSlot.h"

using Handles = std::vector<CK_OBJECT_HANDLE>;
using Bytes = std::vector<std::uint8_t>;

class LoadedObjectsTest : public ModuleFixture {
protected:
    static constexpr CK_SLOT_ID kSlot = 4096;
    static constexpr const char* kReader = "Reader A";

    // The card in the reader of its edition, the module initialised.
    void Start(const std::string& kind) {
        StartWith(std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)), testsupport::EditionOf(kind));
    }
    void StartWith(std::shared_ptr<sim::CardPeer> card, Edition edition) {
        ASSERT_NE(card, nullptr);
        SetTestEdition(edition);
        Readers().AddReader(kReader);
        Readers().InsertCard(kReader, std::move(card));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // A card of the kind whose image the caller changes first.
    static std::shared_ptr<sim::CardPeer> CardFrom(std::unique_ptr<sim::CardImage> image) {
        return std::make_shared<sim::Card>(std::move(*image));
    }

    static CK_SESSION_HANDLE Open() {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    static Handles Find(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ = {}) {
        Handles found;
        EXPECT_EQ(C_FindObjectsInit(h, templ.empty() ? nullptr : templ.data(), templ.size()), CKR_OK);
        CK_OBJECT_HANDLE piece[16];
        CK_ULONG count = 0;
        while (C_FindObjects(h, piece, 16, &count) == CKR_OK && count != 0) found.insert(found.end(), piece, piece + count);
        C_FindObjectsFinal(h);
        return found;
    }
    static Handles Sorted(Handles handles) {
        std::sort(handles.begin(), handles.end());
        return handles;
    }
    // The attribute's value; empty when the object does not have it.
    static Bytes Attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeValue(h, object, type);
    }
    static std::string Text(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeText(h, object, type);
    }
    static CK_ULONG Number(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        return testsupport::AttributeAs<CK_ULONG>(h, object, type, 0xFFFFFFFF);
    }
    static TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }
    // The session state after C_Login of the user, without the card's PIN.
    static void LogIn() { Slot().Sessions().LoginApplication(nullptr, CKU_USER); }
    static int Commands() { return Readers().Counters(kReader).transmits; }
};
