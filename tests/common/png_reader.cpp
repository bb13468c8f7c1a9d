// png_reader.cpp - see png_reader.h.
#include "png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace tc {

// Decodes a PNG with libpng into packed RGB rows. libpng reports errors by jumping back to the
// setjmp, which then skips the decoding and falls through to the common clean-up. The output may
// already be partly changed when the result is false.
bool read_png(const std::string& path, image* out, png_form form) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows;
  // volatile, so that its value is still defined after a longjmp.
  volatile bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, fp);
    png_read_info(png, info);
    if (form == png_form::any) {
      png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
      png_set_strip_16(png);
      png_set_strip_alpha(png);
      png_set_gray_to_rgb(png);
      // Makes the getters below describe the converted rows; without it they would still give the
      // file's own format and the check would refuse converted files.
      png_read_update_info(png, info);
    }
    const bool rgb8 = png_get_bit_depth(png, info) == 8 &&
                      png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
                      png_get_channels(png, info) == 3;
    if (rgb8) {
      out->width = static_cast<int>(png_get_image_width(png, info));
      out->height = static_cast<int>(png_get_image_height(png, info));
      out->rgb.assign(static_cast<size_t>(out->width) * static_cast<size_t>(out->height) * 3, 0);
      rows.resize(static_cast<size_t>(out->height));
      for (int y = 0; y < out->height; ++y)
        rows[static_cast<size_t>(y)] = out->rgb.data() + (y * static_cast<size_t>(out->width) * 3);
      png_read_image(png, rows.data());
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  return ok;
}

}  // namespace tc
