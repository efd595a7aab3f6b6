// Where an object lives on the card: its file, the application (DF name) it
// belongs to, and the card key reference of its key (0xFF when none).
#pragma once

#include <cstdint>
#include <vector>

class ZEMA_FileInfo {
public:
    ZEMA_FileInfo(std::uint32_t fid, const std::uint8_t* aid, std::uint32_t aidLength, std::uint8_t keyReference)
        : fid_(fid & 0xFFFF), keyReference_(keyReference) {
        SetAid(aid, aidLength);
    }

    std::uint32_t GetFid() const { return fid_; }
    std::uint8_t GetKeyReference() const { return keyReference_; }
    std::vector<std::uint8_t> CopyAid() const { return aid_; }
    const std::vector<std::uint8_t>& Aid() const { return aid_; }
    // A null AID or a zero length leaves it empty.
    void SetAid(const std::uint8_t* aid, std::uint32_t length) {
        aid_.assign(aid, aid != nullptr ? aid + length : aid);
    }

private:
    std::uint32_t fid_;
    std::vector<std::uint8_t> aid_;
    std::uint8_t keyReference_;
};
