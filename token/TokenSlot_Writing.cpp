// Writing to the card: the slot checks the session and hands the work to
// the writer (token/writing/TokenWriter.h) with the context of this call.
#include "card/ZEMA_Card.h"
#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"
#include "token/writing/TokenWriter.h"

namespace {

// A write that failed once the card had forgotten the PIN on the way
// (another application reset it, and every session is public again)
// answers that the user is not logged in: the application logs in and
// writes again. checkedAgain is the session check made after the write.
CK_RV AnswerAfterWrite(CK_RV written, CK_RV checkedAgain) {
    return written != CKR_OK && checkedAgain == CKR_USER_NOT_LOGGED_IN ? CKR_USER_NOT_LOGGED_IN : written;
}

}  // namespace

WriteContext TokenSlot::WriteContextForCall() {
    return WriteContext{
        card_.get(), Objects(), state_, state_.Card(), *this, profile_, WriteOptions{RegistryConfig::IsReadOnly()},
    };
}

// The checks every object-management call makes first, in this order: the
// session, a normal user logged in, the object the call acts on (copying and
// destroying), the "ReadOnly" setting, a read-write session. A session
// object is no write to the token: a read-only session destroys one.
CK_RV TokenSlot::CheckObjectManagement(CK_SESSION_HANDLE handle, const WriteOptions& options,
                                       const CK_OBJECT_HANDLE* object, bool destroying) const {
    Session* session = nullptr;
    const CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    if (!sessions_.IsUserLoggedIn(session->GetApplication())) return CKR_USER_NOT_LOGGED_IN;
    if (object != nullptr) {
        const TokenObjects objects = ObjectsSeenBy(*session);
        if (objects.FindObject(*object) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        if (destroying && objects.IsSessionSecretKey(*object)) return CKR_OK;
    }
    if (options.readOnly) return CKR_TOKEN_WRITE_PROTECTED;
    if (!session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
    return CKR_OK;
}

CK_RV TokenSlot::CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                              CK_OBJECT_HANDLE_PTR object) {
    WriteContext context = WriteContextForCall();
    const CK_RV rv = CheckObjectManagement(session, context.options);
    if (rv != CKR_OK) return rv;
    const CK_RV written = TokenWriter(context).CreateObject(templ, count, object);
    return AnswerAfterWrite(written, CheckObjectManagement(session, context.options));
}

// The copy takes the caller's template once it stands (the writer found
// before that the copy would take it).
CK_RV TokenSlot::CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count, CK_OBJECT_HANDLE_PTR newObject) {
    WriteContext context = WriteContextForCall();
    CK_RV rv = CheckObjectManagement(session, context.options, &object);
    if (rv == CKR_OK) {
        const CK_RV written = TokenWriter(context).CopyObject(object, templ, count, newObject);
        rv = AnswerAfterWrite(written, CheckObjectManagement(session, context.options));
    }
    return rv != CKR_OK || count == 0 ? rv : SetAttributeValue(session, *newObject, templ, count);
}

CK_RV TokenSlot::DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    WriteContext context = WriteContextForCall();
    const CK_RV rv = CheckObjectManagement(session, context.options, &object, true);
    if (rv != CKR_OK) return rv;
    const CK_RV written = TokenWriter(context).DestroyObject(object);
    return AnswerAfterWrite(written, CheckObjectManagement(session, context.options));
}

// The session, the login, the "ReadOnly" setting and a read-write session,
// the arguments, the mechanism and the card's key generation (read once per
// token) in the order of their checks; each returns at its first failure.
CK_RV TokenSlot::GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                                 CK_ATTRIBUTE_PTR publicEntries, CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateEntries,
                                 CK_ULONG privateCount, CK_OBJECT_HANDLE_PTR publicKey,
                                 CK_OBJECT_HANDLE_PTR privateKey) {
    if (publicKey != nullptr) *publicKey = CK_INVALID_HANDLE;
    if (privateKey != nullptr) *privateKey = CK_INVALID_HANDLE;
    Session* session = nullptr;
    CK_RV rv = sessions_.LookUpOpenSession(handle, session);
    if (rv != CKR_OK) return rv;
    if (!sessions_.IsUserLoggedIn(session->GetApplication())) return CKR_USER_NOT_LOGGED_IN;
    // The pair handed out is a pair of token objects, written anew on a card
    // of the second key generation: a write as every other.
    if (RegistryConfig::IsReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    if (!session->IsReadWrite()) return CKR_SESSION_READ_ONLY;
    if (publicKey == nullptr || privateKey == nullptr || (publicEntries == nullptr && publicCount != 0) ||
        (privateEntries == nullptr && privateCount != 0))
        return CKR_ARGUMENTS_BAD;
    if (mechanism == nullptr || !state_.MechanismCanGenerateKeyPair(mechanism->mechanism)) return CKR_MECHANISM_INVALID;
    // Neither mechanism takes a parameter; a null one with a length is no
    // parameter at all. Both templates are looked at whole before the card
    // is asked anything.
    if (mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    rv = TokenWriter::CheckGenerationTemplates(publicEntries, publicCount, privateEntries, privateCount);
    if (rv != CKR_OK) return rv;
    std::uint8_t generation = state_.GetCardGeneration();
    if (generation == 0) {
        generation = state_.Card().zema4 ? ReadCardGeneration() : 1;
        // A card that did not answer for its file may well have a sound
        // one: a device fault, and the next call reads the file again.
        if (generation == kGenerationUntold) return CKR_DEVICE_ERROR;
        if (generation != 1 && generation != TokenWriter::kSecondKeyGeneration) return CKR_FUNCTION_NOT_SUPPORTED;
        state_.SetCardGeneration(generation);
    }
    WriteContext context = WriteContextForCall();
    return TokenWriter(context).GenerateKeyPair(mechanism->mechanism, generation, publicEntries, publicCount,
                                                privateEntries, privateCount, publicKey, privateKey);
}
