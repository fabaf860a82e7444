// Fuzzes how Windows names cross the seam. Each input is read twice: as
// UTF-16 code units, which must cross and come back identical, and as bytes,
// which the decoder must accept exactly when they are well formed (UTF-8 with
// surrogates allowed, as a strict decoder checks it, but no surrogate pair
// written as two halves), and then get back byte for byte from the encoder:
// one spelling for each name, and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/names.h"

namespace {

using namespace platform::win32;

enum class Form { ill_formed, well_formed, split_pair };

// The well-formed byte sequences of the Unicode standard, by the range of
// their first and second bytes, with ED A0..BF added: surrogates take three
// bytes, like their neighbours. Written apart from the decoder, as a table.
Form form_of(std::string_view text)
{
    struct Sequence {
        unsigned char first_low, first_high;
        std::size_t length;
        unsigned char second_low, second_high;
    };
    static constexpr Sequence sequences[] = {
        { 0x00, 0x7F, 1, 0, 0 },
        { 0xC2, 0xDF, 2, 0x80, 0xBF },
        { 0xE0, 0xE0, 3, 0xA0, 0xBF },
        { 0xE1, 0xEF, 3, 0x80, 0xBF },
        { 0xF0, 0xF0, 4, 0x90, 0xBF },
        { 0xF1, 0xF3, 4, 0x80, 0xBF },
        { 0xF4, 0xF4, 4, 0x80, 0x8F },
    };
    bool after_lead_surrogate = false;
    for (std::size_t i = 0; i < text.size();) {
        auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        Sequence const* found = nullptr;
        for (Sequence const& sequence : sequences) {
            if (byte(0) >= sequence.first_low && byte(0) <= sequence.first_high)
                found = &sequence;
        }
        if (found == nullptr || text.size() - i < found->length)
            return Form::ill_formed;
        for (std::size_t k = 1; k < found->length; ++k) {
            unsigned char const low = k == 1 ? found->second_low : 0x80;
            unsigned char const high = k == 1 ? found->second_high : 0xBF;
            if (byte(k) < low || byte(k) > high)
                return Form::ill_formed;
        }
        bool const lead_surrogate = byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xAF;
        bool const trail_surrogate = byte(0) == 0xED && byte(1) >= 0xB0;
        if (after_lead_surrogate && trail_surrogate)
            return Form::split_pair;
        after_lead_surrogate = lead_surrogate;
        i += found->length;
    }
    return Form::well_formed;
}

[[noreturn]] void fail(char const* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* input, std::size_t size)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units += static_cast<char16_t>(input[i] | input[i + 1] << 8);
    std::string const spelt = wtf8_from_utf16(units);
    std::u16string back;
    if (!utf16_from_wtf8(spelt, back) || back != units)
        fail("a UTF-16 name did not come back identical");
    if (form_of(spelt) != Form::well_formed)
        fail("a UTF-16 name was spelt in bytes that are not well formed");

    std::string_view const bytes(reinterpret_cast<char const*>(input), size);
    std::u16string name;
    bool const accepted = utf16_from_wtf8(bytes, name);
    if (accepted != (form_of(bytes) == Form::well_formed))
        fail(
            accepted ? "the decoder accepted bytes that are not well formed" : "the decoder refused well-formed bytes");
    if (accepted && wtf8_from_utf16(name) != bytes)
        fail("accepted bytes are not the one spelling of their name");

    // Whatever the name, taking it and making it one to open ends.
    std::u16string given;
    if (take_given(bytes, given) != Given::refused)
        to_open(given);
    return 0;
}
