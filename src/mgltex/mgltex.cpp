// mgltex.cpp - PPM texture files in two passes, and generated checkerboards.
#include "mgltex.h"

#include <cstdlib>
#include <cstring>

#include "mglpal.h"
#include "mingl.h"

namespace {

// The far-heap room of an image record: its size with 64-bit pointers on every host (see
// MGL_POINTER_SLOT_BYTES).
constexpr uint32_t MGL_IMAGE_RECORD_BYTES = 8 + 2 * MGL_POINTER_SLOT_BYTES;
static_assert(sizeof(mgl_image) <= MGL_IMAGE_RECORD_BYTES);

constexpr int MGL_PPM_LINE = 64;  // header line buffer: at most 63 characters a line

// Reads the next header line that is not a comment. Characters past the 63rd are discarded
// with the rest of their line. False when no line can be read.
bool mgl_ppm_header_line(pc_file* f, char* line) {
  for (;;) {
    if (!pc_fgets(line, MGL_PPM_LINE, f)) return false;
    if (!std::strchr(line, '\n')) {
      int ch;
      do {
        ch = pc_fgetc(f);
      } while (ch != '\n' && ch != EOF);
    }
    if (line[0] != '#') return true;
  }
}

// "%d %d": two decimal integers.
bool mgl_ppm_size(const char* line, long* width, long* height) {
  char* end;
  *width = std::strtol(line, &end, 10);
  if (end == line) return false;
  const char* rest = end;
  *height = std::strtol(rest, &end, 10);
  return end != rest;
}

mgl_image* mgl_ppm_fail(mgl_image* image, const char* message, const char* path) {
  pc_eprintf(message, path);
  pc_fclose(image->file);
  farfree(image);
  return nullptr;
}

}  // namespace

mgl_image* mgl_load_ppm(const char* path) {
  mgl_image* image = static_cast<mgl_image*>(farmalloc(MGL_IMAGE_RECORD_BYTES));
  if (!image) return nullptr;
  std::memset(image, 0, sizeof *image);
  image->file = pc_fopen(path, "rb");
  if (!image->file) {
    pc_eprintf("failed to open texture: %s\n", path);
    farfree(image);
    return nullptr;
  }

  char line[MGL_PPM_LINE];
  long width = 0, height = 0;
  if (!mgl_ppm_header_line(image->file, line) || line[0] != 'P' || line[1] != '6' ||
      !mgl_ppm_header_line(image->file, line) || !mgl_ppm_size(line, &width, &height) ||
      !mgl_ppm_header_line(image->file, line) || std::strtol(line, nullptr, 10) != 255) {
    return mgl_ppm_fail(image, "invalid pixmap: %s\n", path);
  }
  // The record holds 16-bit sizes whose product must stay within 32767.
  if (width <= 0 || height <= 0 || width > MGL_IMAGE_MAX_TEXELS || height > MGL_IMAGE_MAX_TEXELS ||
      width * height > MGL_IMAGE_MAX_TEXELS) {
    return mgl_ppm_fail(image, "invalid pixmap: %s\n", path);
  }
  image->width = static_cast<int16_t>(width);
  image->height = static_cast<int16_t>(height);

  const long data_start = pc_ftell(image->file);
  const int32_t count = static_cast<int32_t>(width * height);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t rgb[3];
    pc_fread(rgb, 1, 3, image->file);
    if (pc_feof(image->file))
      return mgl_ppm_fail(image, "unexpected EOF while reading: %s\n", path);
    if (mgl_palette_find(rgb[0], rgb[1], rgb[2]) < 0) mgl_palette_add(rgb[0], rgb[1], rgb[2]);
  }
  pc_fseek(image->file, data_start, SEEK_SET);
  return image;
}

uint8_t* mgl_load_ppm_pixels(mgl_image* image) {
  if (!image->pixels && image->file) {
    const int32_t count = static_cast<int32_t>(image->width) * image->height;
    uint8_t* texels = static_cast<uint8_t*>(farmalloc(static_cast<uint32_t>(count)));
    if (!texels) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t rgb[3];
      if (pc_fread(rgb, 1, 3, image->file) != 3) {
        // The file changed since the first pass: give up rather than read garbage.
        farfree(texels);
        pc_fclose(image->file);
        image->file = nullptr;
        return nullptr;
      }
      texels[i] = static_cast<uint8_t>(mgl_palette_index(rgb[0], rgb[1], rgb[2]));
    }
    pc_fclose(image->file);
    image->file = nullptr;
    image->pixels = texels;
  }
  return image->pixels;
}

void mgl_free_image(mgl_image* image) {
  if (!image) return;
  if (image->file) pc_fclose(image->file);
  farfree(image->pixels);
  farfree(image);
}

mgl_image* mgl_checker_image(int16_t width, int16_t height, int16_t shift_s, int16_t shift_t,
                             int16_t a, int16_t b) {
  const int32_t count = static_cast<int32_t>(width) * height;
  if (width <= 0 || height <= 0 || count > MGL_IMAGE_MAX_TEXELS) return nullptr;
  mgl_image* image = static_cast<mgl_image*>(farmalloc(MGL_IMAGE_RECORD_BYTES));
  if (!image) return nullptr;
  std::memset(image, 0, sizeof *image);
  uint8_t* texels = static_cast<uint8_t*>(farmalloc(static_cast<uint32_t>(count)));
  if (!texels) {
    farfree(image);
    return nullptr;
  }
  // Shift counts are taken modulo 32, as the 386 does.
  const int ss = shift_s & 31, st = shift_t & 31;
  for (int32_t i = 0; i < height; ++i) {
    for (int32_t j = 0; j < width; ++j) {
      const bool other = ((j >> ss) & 1) != ((i >> st) & 1);
      texels[i * width + j] = static_cast<uint8_t>(other ? b : a);
    }
  }
  image->width = width;
  image->height = height;
  image->pixels = texels;
  return image;
}
