#include "platform/win32/names.h"

#include <algorithm>
#include <initializer_list>

namespace platform::win32 {

namespace {

bool lead_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }

bool trail_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool same_ascii_ignoring_case(std::u16string_view name, std::string_view ascii)
{
    return name.size() == ascii.size() && std::equal(name.begin(), name.end(), ascii.begin(), [](char16_t c, char a) {
        return (c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c) == static_cast<char16_t>(a);
    });
}

// \\.\ and \\?\ (kind '.' or '?'), with either slash.
bool in_namespace(std::u16string_view name, char16_t kind)
{
    return name.size() >= 4 && separator(name[0]) && separator(name[1]) && name[2] == kind && separator(name[3]);
}

// \??\, which the system takes as a name of its own namespace, as it stands.
bool in_object_namespace(std::u16string_view name)
{
    return name.size() >= 4 && separator(name[0]) && name[1] == u'?' && name[2] == u'?' && separator(name[3]);
}

// After \\?\: a drive path (C:\...), a UNC path (UNC\server\share\...) or a
// path on a volume named by its GUID (Volume{...}\...).
bool names_drive_unc_or_volume(std::u16string_view name)
{
    std::u16string_view const rest = name.substr(4);
    bool const drive = rest.size() >= 3
        && ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z')) && rest[1] == u':'
        && separator(rest[2]);
    bool const unc = rest.size() >= 4 && same_ascii_ignoring_case(rest.substr(0, 3), "UNC") && separator(rest[3]);
    constexpr std::size_t volume_size = std::string_view("Volume{00000000-0000-0000-0000-000000000000}").size();
    bool const volume = rest.size() > volume_size && same_ascii_ignoring_case(rest.substr(0, 7), "VOLUME{")
        && rest[volume_size - 1] == u'}' && separator(rest[volume_size]);
    return drive || unc || volume;
}

// Whether Windows takes the last component of path for a device, as it does
// in any folder: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (superscript
// 1, 2 and 3 count as digits too), CONIN$ and CONOUT$, whatever the case,
// whatever follows the first dot or colon, with trailing dots and spaces, and
// spaces before the dot.
bool reserved_device_name(std::u16string_view path)
{
    std::u16string_view name = last_component(path);
    while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
        name.remove_suffix(1);
    name = name.substr(0, std::min(name.find(u'.'), name.find(u':')));
    while (!name.empty() && name.back() == u' ')
        name.remove_suffix(1);

    for (std::string_view const device : { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" }) {
        if (same_ascii_ignoring_case(name, device))
            return true;
    }
    if (name.size() != 4)
        return false;
    char16_t const digit = name[3];
    bool const port_number
        = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    return port_number
        && (same_ascii_ignoring_case(name.substr(0, 3), "COM") || same_ascii_ignoring_case(name.substr(0, 3), "LPT"));
}

}  // namespace

bool separator(char16_t c) { return c == u'\\' || c == u'/'; }

std::string wtf8_from_utf16(std::u16string_view name)
{
    std::string text;
    text.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (lead_surrogate(c) && i + 1 < name.size() && trail_surrogate(name[i + 1]))
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

bool utf16_from_wtf8(std::string_view text, std::u16string& name)
{
    name.clear();
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t c = lead;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else if (lead >= 0x80) {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF)
            return false;
        // A pair written as two halves: wtf8_from_utf16 writes a pair in four
        // bytes, so a lead surrogate at the end of the name so far stands
        // alone.
        if (trail_surrogate(c) && !name.empty() && lead_surrogate(name.back()))
            return false;
        if (c >= 0x10000) {
            name += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            name += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            name += static_cast<char16_t>(c);
        }
        i += length;
    }
    return true;
}

Given take_given(std::string_view given, std::u16string& name)
{
    if (!utf16_from_wtf8(given, name) || in_object_namespace(name))
        return Given::refused;
    // Only the backslashes turn normalisation off; //?/ is resolved like any
    // other name, and refused afterwards unless it names a drive, share or
    // volume path.
    return name.starts_with(u"\\\\?\\") ? Given::as_written : Given::to_resolve;
}

bool to_open(std::u16string& name)
{
    if (in_namespace(name, u'.'))
        return false;
    // A name after \\?\ is taken as it stands, so no device name in it counts.
    if (in_namespace(name, u'?'))
        return names_drive_unc_or_volume(name);
    if (reserved_device_name(name))
        return false;
    // The prefix lifts the length limit; the name is already normalised, as
    // the prefix would no longer do.
    if (name.size() >= max_path)
        name = name.starts_with(u"\\\\") ? u"\\\\?\\UNC\\" + name.substr(2) : u"\\\\?\\" + name;
    return true;
}

std::u16string_view last_component(std::u16string_view path)
{
    auto const last = std::find_if(path.rbegin(), path.rend(), separator);
    return path.substr(static_cast<std::size_t>(path.rend() - last));
}

}  // namespace platform::win32
