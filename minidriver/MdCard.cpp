// The card object: construction, the factories, transport, transactions and
// the card information.
#include "minidriver/MdCard.h"

#include <new>

#include "minidriver/MdResults.h"
#include "minidriver/SmartCardReaderPCSC.h"

using namespace plat;

MdCard::MdCard(MdConfig settings, std::unique_ptr<veltrix::SmartCardReader> reader)
    : reader_(std::move(reader)), cache_(std::make_unique<MdFileCache>()) {
    cache_->SetLifetime(settings.cacheLifetime);
    if (reader_ != nullptr) reader_->Connect();
}

MdCard::~MdCard() = default;

std::unique_ptr<MdCard> MdCard::CreateForHandle(MdConfig settings, SCARDCONTEXT context, SCARDHANDLE card,
                                                const MdCardInfo& info) {
    // nothrow new turns a failed allocation into null instead of an exception; the reader is then
    // handed to Create, which takes ownership.
    std::unique_ptr<veltrix::SmartCardReader> reader(new (std::nothrow)
                                                         veltrix::SmartCardReaderPCSC(settings, context, card));
    if (reader == nullptr) return nullptr;
    std::unique_ptr<MdCard> made = Create(settings, std::move(reader));
    if (made == nullptr) return nullptr;
    // The constructor does not take info, so it is copied in afterwards.
    made->info_ = info;
    return made;
}

std::unique_ptr<MdCard> MdCard::Create(MdConfig settings, std::unique_ptr<veltrix::SmartCardReader> reader) {
    if (reader == nullptr) return nullptr;
    try {
        return std::make_unique<MdCard>(settings, std::move(reader));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

LONG MdCard::Judge(LONG rv, std::uint16_t sw) {
    // A failed transmission passes its own code through; any answer other than kMdSwSuccess
    // becomes SCARD_F_UNKNOWN_ERROR.
    if (rv != SCARD_S_SUCCESS) return rv;
    return sw == kMdSwSuccess ? SCARD_S_SUCCESS : SCARD_F_UNKNOWN_ERROR;
}

// ---- Transport ------------------------------------------------------------

LONG MdCard::TransmitResponse(const std::uint8_t* command, DWORD length, std::uint8_t* response,
                              DWORD* responseLength, std::uint16_t* sw) {
    if (command == nullptr || length < 4) return SCARD_E_INVALID_PARAMETER;
    std::uint16_t local = 0;
    // A local slot means the reader and Follow always have a status word to write and read, even
    // when the caller passes null.
    std::uint16_t* status = sw != nullptr ? sw : &local;
    *status = 0;
    const LONG rv = reader_->Transmit(command, length, response, responseLength, status);
    // The counter goes up for every attempt, whether or not the transmission succeeded.
    ++exchanges_;
    // The selection tracker sees every command. A zero status word (cleared before the call) after
    // a failed transmission is passed as no answer.
    selection_.Follow(command, length, rv == SCARD_S_SUCCESS && *status != 0, *status);
    return rv;
}

LONG MdCard::Transmit(const std::uint8_t* command, DWORD length, std::uint16_t* sw) {
    return TransmitResponse(command, length, nullptr, nullptr, sw);
}

LONG MdCard::BeginTransaction() { return reader_->BeginTransaction(); }

LONG MdCard::EndTransaction() { return reader_->EndTransaction(); }

// ---- Card information -----------------------------------------------------

LONG MdCard::GatherCardInfo(MdCardInfo& info) {
    std::uint8_t atr[256];
    DWORD atrLength = sizeof atr;
    LONG rv = ReadAtrRecord(atr, &atrLength);
    if (rv != SCARD_S_SUCCESS) return rv;
    std::uint32_t total = 0, free = 0;
    if ((rv = GetTotalMemory(total)) != SCARD_S_SUCCESS) return rv;
    if ((rv = GetFreeMemory(free)) != SCARD_S_SUCCESS) return rv;
    std::uint8_t list[32];
    DWORD listLength = sizeof list;
    if ((rv = ListKind06(list, &listLength)) != SCARD_S_SUCCESS) return rv;
    // What path 4753 holds is only kept; a card without it is no failure.
    std::uint8_t fci[32];
    DWORD fciLength = sizeof fci;
    std::uint16_t sw = 0;
    // fciLength 0 makes Fill record an empty FCI rather than stale bytes.
    if (ReadFci4753(fci, &fciLength, &sw) != SCARD_S_SUCCESS || sw != kMdSwSuccess) fciLength = 0;
    std::uint8_t serial[64];
    DWORD serialLength = sizeof serial;
    if ((rv = ReadSerialFile(serial, &serialLength)) != SCARD_S_SUCCESS) return rv;
    // Every read still runs when info is already valid; only the Fill is skipped.
    if (!info.valid)
        info.Fill(atr, atrLength, serial, serialLength, total, free, fci, fciLength, list, listLength);
    return SCARD_S_SUCCESS;
}

LONG MdCard::EnsureCardInfo() {
    if (info_.valid) return SCARD_S_SUCCESS;
    const bool begun = BeginTransaction() == SCARD_S_SUCCESS;
    const LONG rv = GatherCardInfo(info_);
    if (begun) EndTransaction();
    return rv;
}

LONG MdCard::EnsureCardType() {
    // A set type_ means an earlier read succeeded, so no command is sent.
    if (info_.valid || type_) return SCARD_S_SUCCESS;
    const bool begun = BeginTransaction() == SCARD_S_SUCCESS;
    std::uint8_t atr[256];
    DWORD atrLength = sizeof atr;
    const LONG rv = ReadAtrRecord(atr, &atrLength);
    if (begun) EndTransaction();
    // type_ is set only on success, so a failed read leaves it empty and the next call tries
    // again.
    if (rv == SCARD_S_SUCCESS) type_ = MdCardTypeFromAtr(atr, atrLength);
    return rv;
}

MdCardType MdCard::GetCardType() {
    EnsureCardType();
    // Valid card information takes precedence over the separately read type_.
    if (info_.valid) return MdCardTypeFromAtr(info_.atrRecord, info_.atrRecordLength);
    return type_.value_or(MdCardUnknown);
}
