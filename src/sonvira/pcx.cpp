// pcx.cpp - 256-colour PCX pictures into a caller's pixel and palette buffers. The header is
// skipped: the caller gives the size. A file that cannot be read, or whose data ends before
// the pixels and the palette are complete, stops the program with a message naming it.
#include <cstring>

#include "sonvira.h"

static uint16_t pcx_pictures_read = 0;

enum pcx_fault { PCX_UNREADABLE, PCX_TOO_LARGE, PCX_NO_MEMORY, PCX_DAMAGED };

// The largest picture file: its image, one byte longer, is one whole 64 KB segment.
static const long PCX_FILE_LIMIT = 65535;

// The file image of the picture being read. It is held here, not only on the stack, so that an
// exit in the middle of the reading (an interrupt taken at a platform call) releases it too.
static uint8_t* pcx_image = nullptr;

void pcx_release(void) {
  if (!pcx_image) return;
  farfree(pcx_image);
  pcx_image = nullptr;
}

[[noreturn]] static void pcx_fail(pcx_fault fault, const char* name, long size = 0) {
  pcx_release();
  if (fault == PCX_TOO_LARGE)
    pc_note_refusal(name, "too large: %ld bytes (at most %ld)", size, PCX_FILE_LIMIT);
  if (fault == PCX_DAMAGED) pc_note_refusal(name, "damaged: its data ends before the picture does");
  switch (fault) {
    case PCX_UNREADABLE: pc_printf("load_pcx: cannot read picture %s\n", name); break;
    case PCX_TOO_LARGE:
      pc_printf("load_pcx: picture %s is too large (%ld bytes, more than %ld)\n", name, size,
                PCX_FILE_LIMIT);
      break;
    case PCX_NO_MEMORY: pc_printf("load_pcx: not enough memory to read picture %s\n", name); break;
    case PCX_DAMAGED: pc_printf("load_pcx: picture %s is damaged\n", name); break;
  }
  pc_exit(1);
}

// A null pixels or palette (an allocation the loading does not test) receives nothing.
void load_pcx(const char* name, uint8_t* pixels, uint16_t width, uint16_t height,
              uint8_t* palette) {
  pc_file* f = pc_fopen(name, "rb");
  if (!f) pcx_fail(PCX_UNREADABLE, name);
  long end = -1;
  if (pc_fseek(f, 0, SEEK_END) == 0) end = pc_ftell(f);
  // The length is a 16-bit quantity; the image takes one byte more, up to a whole segment.
  if (end > PCX_FILE_LIMIT) {
    pc_fclose(f);
    pcx_fail(PCX_TOO_LARGE, name, end);
  }
  if (end < 0 || pc_fseek(f, 0, SEEK_SET) != 0) {
    pc_fclose(f);
    pcx_fail(PCX_UNREADABLE, name);
  }
  uint16_t length = static_cast<uint16_t>(end);
  pcx_image = static_cast<uint8_t*>(farmalloc(static_cast<uint32_t>(length) + 1));
  uint8_t* const image = pcx_image;
  if (!image) {
    pc_fclose(f);
    pcx_fail(PCX_NO_MEMORY, name);
  }
  size_t got = pc_fread(image, 1, length, f);
  pc_fclose(f);
  if (got != length) pcx_fail(PCX_UNREADABLE, name);

  ++pcx_pictures_read;
  if (pcx_pictures_read % 20 == 0) pc_printf(".");

  uint16_t count = static_cast<uint16_t>(uint32_t(width) * height);  // modulo 65536
  uint32_t pos = 128;
  uint32_t written = 0;
  while (written < count) {
    if (pos >= length) pcx_fail(PCX_DAMAGED, name);
    uint8_t b = image[pos++];
    if (b >= 0xC0) {
      if (pos >= length) pcx_fail(PCX_DAMAGED, name);
      uint8_t v = image[pos++];
      uint32_t run = b & 0x3F;
      if (run > count - written) run = count - written;
      if (pixels) memset(pixels + written, v, run);
      written += run;
    } else {
      if (pixels) pixels[written] = b;
      ++written;
    }
  }
  ++pos;  // the 0Ch marker, not checked
  if (pos + 768 > length) pcx_fail(PCX_DAMAGED, name);
  if (palette) {
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(image[pos + i] >> 2);
  }
  pcx_release();
}
