// us_keys.h - the emulated PC's US keyboard: every key that types a character, by its BIOS scan
// code (set 1), with its character plain and with Shift; and the key names of --keys.
//
// Who uses it
//   The three key sources: the --keys script and the terminal (key_from_name, by character or
//   name) and the window (sdl_window.cpp: SDL's scancode gives the scan code, this layout the
//   character unless the host's layout gives one).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct UsKey {
  uint8_t scan;
  char plain, shifted;
};

// In scan-code order. Backslash has two keys: 2Bh (the main one) and 56h (the 102nd key).
inline constexpr UsKey US_KEYS[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'},  {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('},  {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'},  {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'},  {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'},  {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'},  {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'},  {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'},  {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'},  {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '}, {0x56, '\\', '|'},
};

// The key with this scan code, or nullptr.
const UsKey* us_key_of_scan(uint8_t scan);
// The first key that types c (plain or shifted), or nullptr.
const UsKey* us_key_of_char(char c);
// The US shifted form of a character (c itself when no key types it).
char us_shifted(char c);

// Key name ("esc", "f1", "x") -> BIOS (ascii, scan); false when unknown. A single printable
// character is itself, with the scan code of its key (0 when none types it); names are
// esc, space, enter, tab, backspace, up, down, left, right and f1-f12, in any case.
bool key_from_name(const std::string& name, uint8_t* ascii, uint8_t* scan);

}  // namespace pc
