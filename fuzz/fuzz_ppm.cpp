// fuzz_ppm - a PPM texture through its whole path: mgl_load_ppm, mgl_palette_build,
// mgl_load_ppm_pixels, mgl_free_image. The colour table starts empty for every input.
#include "fuzz_common.h"
#include "machine.h"
#include "mglpal.h"
#include "mgltex.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::reset_machine(fz::data_dir("ppm"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz::serve("tex.ppm", data, size);
  mgl_palette_reset();
  const uint32_t blocks_before = pc_far_heap_blocks();
  mgl_image* image = mgl_load_ppm("TEX.PPM");
  if (!image) {
    FZ_CHECK(pc_far_heap_blocks() == blocks_before);  // nothing left open or allocated
    return 0;
  }
  FZ_CHECK(image->width > 0 && image->height > 0);
  FZ_CHECK(static_cast<int32_t>(image->width) * image->height <= MGL_IMAGE_MAX_TEXELS);
  FZ_CHECK(image->file != nullptr && image->pixels == nullptr);

  const int16_t built = mgl_palette_build();
  FZ_CHECK(built >= 0 && built <= 256);  // the file had at least one colour
  FZ_CHECK(mgl_palette_size() <= 256);
  const int16_t shades = mgl_palette_shades();
  FZ_CHECK(shades >= 1 && shades <= 256);

  uint8_t* texels = mgl_load_ppm_pixels(image);
  FZ_CHECK(image->file == nullptr);
  if (texels) {
    FZ_CHECK(texels == image->pixels);
    FZ_CHECK(mgl_load_ppm_pixels(image) == texels);  // already loaded: the same texels
  }
  mgl_free_image(image);
  FZ_CHECK(pc_far_heap_blocks() == blocks_before);
  return 0;
}
