// Another application on the same card: a module object of its own, made
// beside the one the exports serve, over the same simulated readers, as a
// second process that loads the module would hold it. Its token loads the
// card when it is made; a session on the reader's slot, logged in as the
// user, does what the other application does, through the module object's
// methods, or through the exported functions themselves while a
// ServedBy lets them serve it. It shares nothing with the exported module
// but the readers and the card.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module/ModuleState.h"
#include "module/P11Module.h"
#include "sim/images/Images.h"
#include "tests/support/Template.h"

namespace testsupport {

class AnotherProcess {
public:
    AnotherProcess(Edition edition, CK_SLOT_ID slot) {
        DefaultCreateMutex(&api_);
        DefaultCreateMutex(&slotList_);
        module_ = std::make_unique<P11Module>(edition, P11Module::Mutexes{DefaultLockMutex, DefaultUnlockMutex, api_,
                                                                          slotList_});
        opened_ = module_->OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_);
        if (opened_ == CKR_OK) {
            CK_UTF8CHAR pin[] = {'1', '2', '3', '4', '5', '6'};
            loggedIn_ = module_->Login(session_, CKU_USER, pin, sizeof pin);
        }
    }
    ~AnotherProcess() {
        module_.reset();
        DefaultDestroyMutex(api_);
        DefaultDestroyMutex(slotList_);
    }
    AnotherProcess(const AnotherProcess&) = delete;
    AnotherProcess& operator=(const AnotherProcess&) = delete;

    bool Ready() const { return opened_ == CKR_OK && loggedIn_ == CKR_OK; }
    P11Module& Module() { return *module_; }
    CK_SESSION_HANDLE Session() const { return session_; }

    std::vector<CK_OBJECT_HANDLE> Find(Template& t) {
        std::vector<CK_OBJECT_HANDLE> found(256);
        CK_ULONG count = 0;
        if (module_->FindObjectsInit(session_, t.Entries(), t.Count()) != CKR_OK) return {};
        module_->FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count);
        module_->FindObjectsFinal(session_);
        found.resize(count);
        return found;
    }
    // The one object of the class with the label; 0 when there is none or
    // more than one.
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, const std::string& label) {
        Template t;
        t.Ulong(CKA_CLASS, objectClass).Text(CKA_LABEL, label);
        const std::vector<CK_OBJECT_HANDLE> found = Find(t);
        return found.size() == 1 ? found.front() : 0;
    }
    CK_RV Create(Template& t, CK_OBJECT_HANDLE* made = nullptr) {
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = module_->CreateObject(session_, t.Entries(), t.Count(), &handle);
        if (made != nullptr) *made = handle;
        return rv;
    }
    CK_RV Destroy(CK_OBJECT_HANDLE object) { return module_->DestroyObject(session_, object); }
    CK_RV GenerateKeyPair(CK_MECHANISM_TYPE type, Template& publicKey, Template& privateKey,
                          CK_OBJECT_HANDLE* publicHandle = nullptr, CK_OBJECT_HANDLE* privateHandle = nullptr) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        const CK_RV rv = module_->GenerateKeyPair(session_, &mechanism, publicKey.Entries(), publicKey.Count(),
                                                  privateKey.Entries(), privateKey.Count(), &pub, &priv);
        if (publicHandle != nullptr) *publicHandle = pub;
        if (privateHandle != nullptr) *privateHandle = priv;
        return rv;
    }

private:
    CK_VOID_PTR api_ = nullptr;
    CK_VOID_PTR slotList_ = nullptr;
    std::unique_ptr<P11Module> module_;
    CK_SESSION_HANDLE session_ = 0;
    CK_RV opened_ = CKR_GENERAL_ERROR;
    CK_RV loggedIn_ = CKR_GENERAL_ERROR;
};

// While it lives, the exported functions serve the other process's module
// object in place of the one C_Initialize made (which comes back after):
// calls written against the Cryptoki interface run in that process.
class ServedBy {
public:
    explicit ServedBy(AnotherProcess& process) : previous_(State().module.exchange(&process.Module())) {}
    ~ServedBy() { State().module.store(previous_); }
    ServedBy(const ServedBy&) = delete;
    ServedBy& operator=(const ServedBy&) = delete;

private:
    P11Module* previous_;
};

}  // namespace testsupport
