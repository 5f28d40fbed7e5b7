#include "dmp_json.h"

#include <cinttypes>
#include <cmath>

#include "dmp_file.h"

namespace {

// The length of the valid UTF-8 sequence at text, or 0: no overlong forms,
// no surrogates, nothing above U+10FFFF.
int dmp_json_utf8_length(const unsigned char *text)
{
    const unsigned char c = text[0];
    int length = 0;
    unsigned lowest = 0;
    uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
        lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (text[i] & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

void dmp_json_string(const char *text, FILE *out)
{
    fputc('"', out);
    const unsigned char *c = reinterpret_cast<const unsigned char *>(text);
    while (*c != '\0') {
        if (*c == '"' || *c == '\\') {
            fputc('\\', out);
            fputc(*c++, out);
        } else if (*c < 0x20 || *c == 0x7F) {
            fprintf(out, "\\u%04x", *c++);
        } else if (*c < 0x80) {
            fputc(*c++, out);
        } else if (int length = dmp_json_utf8_length(c); length > 0) {
            fwrite(c, 1, static_cast<size_t>(length), out);
            c += length;
        } else {
            fputs("\\ufffd", out);
            ++c;
        }
    }
    fputc('"', out);
}

void dmp_json_number(double value, int decimals, FILE *out)
{
    if (!std::isfinite(value))
        fputs("null", out);
    else
        fprintf(out, "%.*f", decimals, value);
}

void dmp_json_seconds(uint64_t counts, FILE *out)
{
    // A count is 0.5 us: seven digits after the point hold it exactly.
    fprintf(out, "%" PRIu64 ".%07" PRIu64, counts / DMP_SAMPLE_CLOCK, counts % DMP_SAMPLE_CLOCK * 5);
}
