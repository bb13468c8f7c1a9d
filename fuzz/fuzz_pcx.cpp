// fuzz_pcx - load_pcx on a picture file of any content, with caller sizes from the input.
//
// Input: width (u16 LE), height (u16 LE), a flags byte (bit 0: no pixel buffer, bit 1: no
// palette buffer), then the file. The pixel buffer is a host block of exactly width * height
// mod 65536 bytes, so any write past it is an AddressSanitizer report. A damaged file ends the
// "program" through pc_exit(1), caught by run_guarded; any other way out is a fault.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "machine.h"
#include "sonvira.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::reset_machine(fz::data_dir("pcx"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint16_t width = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint16_t height = static_cast<uint16_t>(data[2] | data[3] << 8);
  const uint8_t flags = data[4];
  fz::serve("pic.pcx", data + 5, size - 5);

  const uint16_t count = static_cast<uint16_t>(static_cast<uint32_t>(width) * height);
  std::unique_ptr<uint8_t[]> pixels((flags & 1) ? nullptr : new uint8_t[count ? count : 1]);
  std::unique_ptr<uint8_t[]> palette((flags & 2) ? nullptr : new uint8_t[768]);
  if (palette) std::memset(palette.get(), 0xFF, 768);
  const uint32_t blocks_before = pc_far_heap_blocks();

  const int status = pc::run_guarded([&] {
    load_pcx("PIC.PCX", pixels.get(), width, height, palette.get());
    return 0;
  });
  FZ_CHECK(status == 0 || status == 1);
  FZ_CHECK(pc_far_heap_blocks() == blocks_before);  // the file image is freed on every path
  if (status == 0 && palette) {
    for (int i = 0; i < 768; ++i) FZ_CHECK(palette[i] < 64);
  }
  return 0;
}
