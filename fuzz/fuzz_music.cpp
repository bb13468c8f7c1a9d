// fuzz_music - music_open on a "music.dat" of any content, then music_read_event until -1.
//
// Every event consumes at least one byte, so a file of n bytes gives at most n + 1 calls
// before -1; more is a hang. The file image is a host block of exactly the file's size.
#include "fuzz_common.h"
#include "machine.h"
#include "sonvira.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::reset_machine(fz::data_dir("music"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz::serve("music.dat", data, size);
  music_file mf = {nullptr, 0, 0, 0};
  if (!music_open(&mf, "MUSIC.DAT")) {
    FZ_CHECK(mf.data == nullptr);  // nothing held after a failed open
    return 0;
  }
  FZ_CHECK(mf.type >= 0 && mf.type <= 3);
  FZ_CHECK(mf.size == size && mf.pos <= mf.size);
  music_event ev = {0, 0, 0};
  size_t calls = 0;
  for (;;) {
    const music_read_result r = music_read_event(&mf, &ev);
    FZ_CHECK(r >= MUSIC_END && r <= MUSIC_DELAY);
    FZ_CHECK(mf.pos <= mf.size);
    if (r == MUSIC_END) break;
    if (r == MUSIC_WRITE) FZ_CHECK(ev.reg < 512);
    if (r != MUSIC_WRITE) FZ_CHECK(ev.reg == 0 || mf.type < 2);
    FZ_CHECK(++calls <= size + 1);
  }
  FZ_CHECK(music_read_event(&mf, &ev) == MUSIC_END);  // the end stays the end
  music_close(&mf);
  FZ_CHECK(mf.data == nullptr);
  return 0;
}
