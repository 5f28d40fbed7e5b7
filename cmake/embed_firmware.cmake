# Validates the device firmware image and turns it into a C++ array:
#   cmake -DHEX=<image.hex> -DOUT=<firmware_image.inc> -P embed_firmware.cmake
#
# The image must be Intel HEX as the programmer and the device expect it:
# every record ':' + upper-case hexadecimal digits + CR LF, a byte count that
# matches the record, a valid checksum, data records (type 00) that ascend
# without gaps or overlaps and lie in the ATmega32U4 application flash
# (0x0000-0x6FFF, below the 4 KB boot section), and the end-of-file record
# ":00000001FF" as the last line. Any other record type is refused. A fault
# stops the build with "<image>:<line>: <what is wrong>".
#
# OUT receives the definition of `firmware`: every byte of the file followed by
# one NUL byte.

cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED HEX OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DHEX=<image.hex> -DOUT=<file.inc> -P embed_firmware.cmake")
endif()

set(embed_app_flash_end 28672)  # 0x7000, first byte of the boot section

function(embed_fail line what)
  message(FATAL_ERROR "${HEX}:${line}: ${what}")
endfunction()

# "0x" and `width` upper-case hexadecimal digits of value.
function(embed_hex value width out)
  math(EXPR digits "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${digits}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS width)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "0x${digits}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${HEX}")
  message(FATAL_ERROR "${HEX}: firmware image not found")
endif()
file(READ "${HEX}" hex HEX)
if(hex STREQUAL "")
  embed_fail(1 "empty file, no end-of-file record")
endif()

# Bytes to text. Only the characters that an image may hold are kept as they
# are (lower-case digits too, to name them in the error); anything else, list
# separators and NUL included, becomes '?' so that the text can be split into
# lines safely. Each byte is one "xx " token, so every pattern below matches
# whole tokens only.
string(REGEX REPLACE "(..)" "\\1 " text "${hex}")
string(REPLACE "3a " ":" text "${text}")
string(REPLACE "0d " "\r" text "${text}")
string(REPLACE "0a " "\n" text "${text}")
foreach(digit 0 1 2 3 4 5 6 7 8 9)
  string(REPLACE "3${digit} " "${digit}" text "${text}")
endforeach()
foreach(pair "1;A" "2;B" "3;C" "4;D" "5;E" "6;F")
  list(GET pair 0 code)
  list(GET pair 1 upper)
  string(TOLOWER "${upper}" lower)
  string(REPLACE "4${code} " "${upper}" text "${text}")
  string(REPLACE "6${code} " "${lower}" text "${text}")
endforeach()
string(REGEX REPLACE "[0-9a-f][0-9a-f] " "?" text "${text}")

string(REPLACE "\n" ";" lines "${text}")
list(LENGTH lines line_count)

set(line_number 0)
set(next_address "")
set(eof_line "")
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "[?]")
    embed_fail(${line_number} "character other than ':', a hexadecimal digit or CR LF")
  endif()
  if(line_number EQUAL line_count)
    # What follows the last LF: nothing in a well-formed image.
    if(line STREQUAL "")
      break()
    endif()
    embed_fail(${line_number} "line does not end in CR LF")
  endif()
  set(last_line ${line_number})
  if(NOT line MATCHES "\r$")
    embed_fail(${line_number} "line does not end in CR LF")
  endif()
  string(REGEX REPLACE "\r$" "" record "${line}")
  if(record MATCHES "\r")
    embed_fail(${line_number} "carriage return inside a record")
  endif()
  if(NOT eof_line STREQUAL "")
    embed_fail(${line_number} "record after the end-of-file record of line ${eof_line}")
  endif()
  if(NOT record MATCHES "^:")
    embed_fail(${line_number} "record does not start with ':'")
  endif()
  string(SUBSTRING "${record}" 1 -1 digits)
  if(digits MATCHES "[a-f]")
    embed_fail(${line_number} "lower-case hexadecimal digit (digits must be upper-case)")
  endif()
  if(digits MATCHES ":")
    embed_fail(${line_number} "':' inside a record")
  endif()
  string(LENGTH "${digits}" digit_count)
  math(EXPR odd "${digit_count} % 2")
  if(digit_count LESS 10 OR odd)
    embed_fail(${line_number} "malformed record: ${digit_count} digits")
  endif()

  string(SUBSTRING "${digits}" 0 2 count_hex)
  string(SUBSTRING "${digits}" 2 4 address_hex)
  string(SUBSTRING "${digits}" 6 2 type)
  math(EXPR count "0x${count_hex}")
  math(EXPR address "0x${address_hex}")
  math(EXPR data_digits "${digit_count} - 10")
  math(EXPR wanted_digits "${count} * 2")
  if(NOT data_digits EQUAL wanted_digits)
    math(EXPR data_bytes "${data_digits} / 2")
    embed_fail(${line_number} "byte count ${count} does not match the ${data_bytes} data bytes of the record")
  endif()

  string(REGEX MATCHALL ".." bytes "${digits}")
  set(sum 0)
  foreach(byte IN LISTS bytes)
    math(EXPR sum "${sum} + 0x${byte}")
  endforeach()
  math(EXPR remainder "${sum} % 256")
  if(NOT remainder EQUAL 0)
    list(GET bytes -1 given)
    math(EXPR expected "(256 - (${sum} - 0x${given}) % 256) % 256")
    embed_hex(${expected} 2 expected)
    embed_fail(${line_number} "checksum 0x${given} is wrong, expected ${expected}")
  endif()

  if(type STREQUAL "00")
    if(NOT next_address STREQUAL "" AND NOT address EQUAL next_address)
      embed_hex(${next_address} 4 expected)
      embed_fail(${line_number} "data at 0x${address_hex} do not follow the previous record, expected ${expected}: data must ascend without gaps")
    endif()
    math(EXPR next_address "${address} + ${count}")
    if(next_address GREATER embed_app_flash_end)
      embed_fail(${line_number} "data at 0x${address_hex} (${count} bytes) lie outside the application flash 0x0000-0x6FFF")
    endif()
  elseif(type STREQUAL "01")
    if(NOT record STREQUAL ":00000001FF")
      embed_fail(${line_number} "end-of-file record must be :00000001FF")
    endif()
    set(eof_line ${line_number})
  else()
    embed_fail(${line_number} "record type ${type} is not supported (only 00 data and 01 end of file)")
  endif()
endforeach()

if(eof_line STREQUAL "")
  embed_fail(${last_line} "no end-of-file record")
endif()

# The array: the file's bytes, 16 to a line, then the NUL.
string(REGEX REPLACE "(..)" "0x\\1," body "${hex}")
string(REPEAT "0x..," 16 sixteen)  # CMake regexes have no {n}
string(REGEX REPLACE "(${sixteen})" "\\1\n  " body "${body}")
set(content "// Generated by embed_firmware.cmake from ${HEX}; do not edit.\n")
string(APPEND content "static const unsigned char firmware[] = {\n  ${body}0x00\n};\n")

file(WRITE "${OUT}" "${content}")
