// Intel HEX images as flash contents, for tests.
#pragma once

#include <cstddef>
#include <string>

// The flash that an Intel HEX image describes: size bytes, erased (0xFF)
// where no data record writes. *end receives one past the highest address
// written. Reading stops at the end-of-file record. Returns false on a
// malformed record, data beyond size or a missing end-of-file record.
bool hex_image_flash(const std::string &text, unsigned char *flash, size_t size, size_t *end);
