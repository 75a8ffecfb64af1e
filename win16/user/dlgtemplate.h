// Win16 dialog templates (RT_DIALOG resources) parsed into plain records, and the
// dialog units they measure in. Parsing makes no windows.
//
// The binary layout, little-endian, without alignment:
//   DWORD style; BYTE itemCount; WORD x, y, cx, cy;
//   menu, class, caption: each a NUL-terminated string (the menu may be 0xFF + WORD id);
//   with DS_SETFONT: WORD pointSize; face name string;
//   itemCount items: WORD x, y, cx, cy, id; DWORD style;
//     class: one byte 0x80.. for a predefined class, else a string;
//     text: a string, or 0xFF + WORD resource id;
//     BYTE count of creation data, then that many bytes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace win16::user {

struct DialogItemTemplate {
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  DWORD style = 0;
  std::string className;
  std::string text;
  WORD textId = 0;  // nonzero when the text is a resource id
  std::vector<BYTE> creationData;
};

struct DialogTemplate {
  DWORD style = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  std::string menu;
  WORD menuId = 0;
  std::string className;
  std::string caption;
  WORD pointSize = 0;
  std::string faceName;
  std::vector<DialogItemTemplate> items;
};

// False when the bytes end early or hold an unknown predefined class.
bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate* out);

// Dialog units to pixels, with the platform's fixed base units for "Helv 8": 6 pixels
// per character across, 13 down; a dialog unit is a quarter of the one and an eighth
// of the other.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
inline int DialogXToPixels(int x) {
  return x * kBaseUnitX / 4;
}
inline int DialogYToPixels(int y) {
  return y * kBaseUnitY / 8;
}

}  // namespace win16::user
