// fuzz_obj_model - load_obj_model on an OBJ file and the material file it may name.
//
// Input: the OBJ text, then optionally a NUL byte and the text of "model.mtl" (a seed names it
// on an "mtllib" line). The parser is compiled into this target, instrumented like the rest.
// After each input the mesh store is emptied again; a failed conversion must hold nothing.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstring>

#include "fuzz_common.h"
#include "machine.h"
#include "obj_model.h"

namespace {

void empty_mesh_store() {
  for (mesh_entry& m : mesh_table) {
    farfree(m.vertices);
    m = {nullptr, 0};
  }
  mesh_count = 0;
  current_mesh = {nullptr, 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::reset_machine(fz::data_dir("obj"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t obj_size = nul ? static_cast<size_t>(nul - data) : size;
  pc::dos_forget_memory_files();  // no "model.mtl" unless this input has one
  fz::serve("model.obj", data, obj_size);
  if (nul) fz::serve("model.mtl", nul + 1, size - obj_size - 1);

  empty_mesh_store();
  const uint32_t blocks_before = pc_far_heap_blocks();
  const int16_t ok = load_obj_model("model.obj");
  if (!ok) {
    FZ_CHECK(mesh_count == 0);
    FZ_CHECK(pc_far_heap_blocks() == blocks_before);  // text and mesh released
    return 0;
  }
  FZ_CHECK(ok == 1 && mesh_count == 1);
  const mesh_entry& m = mesh_table[0];
  FZ_CHECK(current_mesh.vertices == m.vertices && current_mesh.triangles == m.triangles);
  FZ_CHECK(m.triangles <= MESH_MAX_TRIANGLES);
  FZ_CHECK((m.triangles == 0) == (m.vertices == nullptr));
  FZ_CHECK(pc_far_heap_blocks() == blocks_before + (m.vertices ? 1u : 0u));
  // A colour is a unit normal * 0.5 + 0.5 unless the file's normal was not finite.
  for (uint32_t i = 0; i < static_cast<uint32_t>(m.triangles) * 3u; ++i) {
    const float* v = m.vertices + 9 * i;
    if (std::isfinite(v[3]) && std::isfinite(v[4]) && std::isfinite(v[5])) {
      const long double n2 = static_cast<long double>(v[3]) * v[3] +
                             static_cast<long double>(v[4]) * v[4] +
                             static_cast<long double>(v[5]) * v[5];
      if (std::isfinite(n2)) {
        for (int k = 6; k < 9; ++k) FZ_CHECK(!(v[k] < -1e-3f) && !(v[k] > 1.001f));
      }
    }
  }
  empty_mesh_store();
  return 0;
}
