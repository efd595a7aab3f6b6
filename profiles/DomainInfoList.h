// The domain-parameter records of the key-directory card (EF 4F03).
#pragma once

#include <cstdint>

#include "profiles/DomainInfoRecord.h"
#include "profiles/RecordList.h"

class DomainInfoList : public RecordList<DomainInfoRecord> {
public:
    // The first record with the curve id.
    const DomainInfoRecord* FindByCurveId(std::uint8_t curveId) const {
        return FindFirst([curveId](const DomainInfoRecord& r) { return r.GetCurveId() == curveId; });
    }
};
