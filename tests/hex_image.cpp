// Intel HEX images as flash contents, for tests.
#include "hex_image.h"

#include <cstdlib>

bool hex_image_flash(const std::string &text, unsigned char *flash, size_t size, size_t *end)
{
    for (size_t i = 0; i < size; i++)
        flash[i] = 0xFF;
    *end = 0;
    size_t position = 0;
    while (position < text.size()) {
        size_t line_end = text.find('\n', position);
        if (line_end == std::string::npos)
            line_end = text.size();
        std::string line = text.substr(position, line_end - position);
        position = line_end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0)
            return false;
        unsigned char bytes[300];
        size_t count = (line.size() - 1) / 2;
        if (count > sizeof bytes)
            return false;
        for (size_t i = 0; i < count; i++)
            bytes[i] = static_cast<unsigned char>(strtoul(line.substr(1 + 2 * i, 2).c_str(), nullptr, 16));
        size_t length = bytes[0];
        size_t address = static_cast<size_t>(bytes[1]) << 8 | bytes[2];
        if (count != length + 5)
            return false;
        if (bytes[3] == 0x01)
            return true;
        if (bytes[3] != 0x00 || address + length > size)
            return false;
        for (size_t i = 0; i < length; i++)
            flash[address + i] = bytes[4 + i];
        if (address + length > *end)
            *end = address + length;
    }
    return false;  // no end-of-file record
}
