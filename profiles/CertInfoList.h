// The certificate-information records of the key-directory card (EF 4F02).
#pragma once

#include <cstdint>
#include <vector>

#include "profiles/CertInfoRecord.h"
#include "profiles/RecordList.h"

class CertInfoList : public RecordList<CertInfoRecord> {
public:
    // The first record whose key reference is the given one.
    const CertInfoRecord* FindByKeyRef(std::uint8_t keyReference) const {
        return FindFirst([keyReference](const CertInfoRecord& r) { return r.GetKeyReference() == keyReference; });
    }
    // Every record whose key reference is the given one, in file order.
    std::vector<const CertInfoRecord*> FindAllByKeyRef(std::uint8_t keyReference) const {
        std::vector<const CertInfoRecord*> found;
        for (const CertInfoRecord& r : records_)
            if (r.GetKeyReference() == keyReference) found.push_back(&r);
        return found;
    }
};
