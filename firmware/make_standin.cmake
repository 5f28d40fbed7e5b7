# Writes the stand-in device program as Intel HEX:
#   cmake -DOUT=firmware/zolvik32u4.hex -P firmware/make_standin.cmake
#
# The stand-in has the record layout of the real version 2.4 image (5,308 bytes
# from address 0: 331 records of 16 bytes, then 4 bytes at 0x14B0 and 8 bytes
# at 0x14B4, then the end-of-file record; CR LF line ends), so that the tool,
# its tests and the programmer handle an image of the real size. Its program
# is harmless if it is ever flashed: the first instruction, JMP 0x7000, enters
# the bootloader (the 4 KB boot section of the ATmega32U4 starts at byte
# address 0x7000), and every other byte is erased-flash filler (0xFF).

if(NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DOUT=<file.hex> -P make_standin.cmake")
endif()

# JMP k is 1001 010k kkkk 110k followed by the low 16 bits of k, where k is a
# word address; 0x7000 / 2 = 0x3800. Both words are stored little-endian.
set(program_start 0C 94 00 38)
set(program_size 5308)

# Two upper-case hexadecimal digits of value (0-255).
function(standin_hex2 value out)
  math(EXPR high "${value} / 16")
  math(EXPR low "${value} % 16")
  set(digits 0 1 2 3 4 5 6 7 8 9 A B C D E F)
  list(GET digits ${high} h)
  list(GET digits ${low} l)
  set(${out} "${h}${l}" PARENT_SCOPE)
endfunction()

# One data record of `count` bytes at `address`, taken from the program.
function(standin_record address count out)
  math(EXPR address "${address}")  # to decimal: foreach(RANGE) takes no hex
  math(EXPR address_high "${address} / 256")
  math(EXPR address_low "${address} % 256")
  standin_hex2(${count} ll)
  standin_hex2(${address_high} ah)
  standin_hex2(${address_low} al)
  set(line ":${ll}${ah}${al}00")
  math(EXPR sum "${count} + ${address_high} + ${address_low}")
  math(EXPR last "${address} + ${count} - 1")
  foreach(a RANGE ${address} ${last})
    if(a LESS 4)
      list(GET program_start ${a} byte)
      math(EXPR value "0x${byte}")
    else()
      set(byte FF)
      set(value 255)
    endif()
    string(APPEND line "${byte}")
    math(EXPR sum "${sum} + ${value}")
  endforeach()
  math(EXPR checksum "(256 - ${sum} % 256) % 256")
  standin_hex2(${checksum} cc)
  set(${out} "${line}${cc}\r\n" PARENT_SCOPE)
endfunction()

set(text "")
set(address 0)
while(address LESS 5296)  # 0x14B0
  standin_record(${address} 16 line)
  string(APPEND text "${line}")
  math(EXPR address "${address} + 16")
endwhile()
standin_record(0x14B0 4 line)
string(APPEND text "${line}")
standin_record(0x14B4 8 line)
string(APPEND text "${line}")
string(APPEND text ":00000001FF\r\n")

math(EXPR covered "0x14B4 + 8")
if(NOT covered EQUAL program_size)
  message(FATAL_ERROR "stand-in covers ${covered} bytes, expected ${program_size}")
endif()

file(WRITE "${OUT}" "${text}")
