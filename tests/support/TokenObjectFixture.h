// A fixture for tests that look at a token's objects through the Cryptoki
// interface: one simulated card in "Reader A" (slot 4096), a session on it,
// the objects a search finds and their attributes. Private objects show
// after Login(), which logs the session's application in on the slot as
// C_Login does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/ModuleState.h"
#include "sim/engine/Card.h"
#include "tests/support/AttributeReads.h"
#include "tests/support/ModuleFixture.h"

class TokenObjectFixture : public ModuleFixture {
protected:
    using Bytes = std::vector<std::uint8_t>;
    using Handles = std::vector<CK_OBJECT_HANDLE>;

    static constexpr CK_SLOT_ID kSlot = 4096;
    static constexpr const char* kReader = "Reader A";

    // The card in the reader and the module initialised (the token detected).
    void Start(std::unique_ptr<sim::CardImage> image, Edition edition) {
        SetTestEdition(edition);
        Readers().AddReader(kReader);
        Readers().InsertCard(kReader, std::make_shared<sim::Card>(std::move(*image)));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // The same from a fresh start.
    void Restart(std::unique_ptr<sim::CardImage> image, Edition edition) {
        C_Finalize(nullptr);
        Readers().Clear();
        Start(std::move(image), edition);
    }
    void OpenSession() { ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), CKR_OK); }
    static TokenSlot& Slot() { return *State().module.load()->FindSlotById(kSlot); }
    static void Login() { Slot().Sessions().LoginApplication(nullptr, CKU_USER); }

    // Every object the template matches, in the order found.
    Handles Find(std::vector<CK_ATTRIBUTE> templ = {}) const {
        EXPECT_EQ(C_FindObjectsInit(session_, templ.empty() ? nullptr : templ.data(), templ.size()), CKR_OK);
        Handles found(64);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), found.size(), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    }
    // The attribute's value; {0xEE} when it cannot be read.
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        return testsupport::AttributeValue(session_, object, type, {0xEE});
    }
    std::string Label(CK_OBJECT_HANDLE object) const {
        const Bytes label = Attribute(object, CKA_LABEL);
        return std::string(label.begin(), label.end());
    }
    template <class T>
    T Value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        return testsupport::AttributeAs<T>(session_, object, type);
    }
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        return Value<CK_BBOOL>(object, type) == CK_TRUE;
    }
    // Each boolean attribute of the list has its value on the object.
    void ExpectFlags(CK_OBJECT_HANDLE object, std::initializer_list<std::pair<CK_ATTRIBUTE_TYPE, bool>> flags) const {
        for (const auto& [type, expected] : flags) {
            SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << type);
            EXPECT_EQ(Flag(object, type), expected);
        }
    }
    std::vector<CK_MECHANISM_TYPE> AllowedMechanisms(CK_OBJECT_HANDLE object) const {
        const Bytes bytes = Attribute(object, CKA_ALLOWED_MECHANISMS);
        std::vector<CK_MECHANISM_TYPE> list(bytes.size() / sizeof(CK_MECHANISM_TYPE));
        if (!list.empty()) std::memcpy(list.data(), bytes.data(), list.size() * sizeof(CK_MECHANISM_TYPE));
        return list;
    }

    CK_SESSION_HANDLE session_ = 0;
};
