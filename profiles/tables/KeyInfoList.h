// The key-information records of the key-directory card (EF 4F01).
#pragma once

#include "profiles/tables/KeyInfoRecord.h"
#include "profiles/tables/RecordList.h"

class KeyInfoList : public RecordList<KeyInfoRecord> {};
