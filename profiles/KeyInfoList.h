// The key-information records of the key-directory card (EF 4F01).
#pragma once

#include "profiles/KeyInfoRecord.h"
#include "profiles/RecordList.h"

class KeyInfoList : public RecordList<KeyInfoRecord> {};
