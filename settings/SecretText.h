// A secret (a card access number, a PIN value, a key) held in place, never
// on the heap, and wiped whenever it is replaced or goes. Its bytes may be
// text or not.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

template <std::size_t Capacity>
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { Assign(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(); }

    // Takes at most Capacity characters of the text.
    void Assign(std::string_view text) {
        Wipe();
        length_ = text.size() < Capacity ? text.size() : Capacity;
        std::memcpy(text_, text.data(), length_);
    }
    void Wipe() {
        volatile char* p = text_;
        for (std::size_t i = 0; i < sizeof text_; ++i) p[i] = 0;
        length_ = 0;
    }
    std::string_view View() const { return std::string_view(text_, length_); }

private:
    char text_[Capacity] = {};
    std::size_t length_ = 0;
};
