// obj_model.h - OBJ models converted at start-up into the mesh store (mesh_table, mesh_count,
// current_mesh: sonvira.h). Each triangle corner is a mesh_vertex; triangle i, corner k starts at
// float 27 i + 9 k of its mesh's buffer. Parsing is tinyobjloader's, from the text in memory with
// triangulation on; material files named on "mtllib" lines are read through the DOS file
// services. Runs before the timer interrupt is hooked.
#pragma once

#include <cstdint>

#include "sonvira.h"

struct mesh_vertex {
  float x, y, z;     // position from the file
  float nx, ny, nz;  // the file's normal, or the computed face normal
  float r, g, b;     // unit normal * 0.5 + 0.5
};

constexpr int16_t MESH_MAX_TRIANGLES = 606;   // 108 bytes per triangle: 65448 fits 16 bits
constexpr uint32_t MODEL_FILE_LIMIT = 65535;  // a file of this size or more is refused

// The whole text of a file, read in text mode ("r"), in one new far-heap block one byte larger
// than the file (the extra byte holds a 0). *length = the bytes actually read. nullptr when the
// file cannot be opened, sized or read, is empty, or is MODEL_FILE_LIMIT bytes or more.
char* load_text_file(const char* name, uint16_t* length);

// Unit normal of a triangle: (p2 - p0) x (p1 - p0) over its length; a zero-length result as is.
// p0, p1, p2 and the result are x, y, z triples.
void face_normal(const float* p0, const float* p1, const float* p2, float* normal);
