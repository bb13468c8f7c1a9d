// obj_model.cpp - OBJ model conversion into the mesh store (see obj_model.h).
#include "obj_model.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "x87.h"

// Turns an OBJ file into one flat block of triangle corners. load_obj_model takes the text from
// load_text_file, has tinyobjloader parse and triangulate it, checks the result, lets
// convert_faces fill a new far block and enters that in the next slot of mesh_table. A refused
// model returns 0 and leaves the table as it was. The block in transit is recorded in held_block,
// which is emptied when ownership passes on, so obj_model_release never frees a block the table
// owns.
mesh_entry mesh_table[MESH_TABLE_SIZE];
int16_t mesh_count = 0;
// Shares its vertices pointer with the newest table entry, so the block must be freed through the
// table alone.
mesh_entry current_mesh = {nullptr, 0};

namespace {

// Material libraries through the DOS file services; one that cannot be read is reported and the
// conversion goes on without it.
class dos_material_reader : public tinyobj::MaterialReader {
 public:
  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* material_map, std::string* warn,
                  std::string* err) override {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!pc_read_whole_file(name.c_str(), true, &data, &size)) {
      pc_eprintf("TINYOBJ: Failed to parse .mtl file: %s\n", name.c_str());
      return false;
    }
    // The string copies the data by its size, so the file block can be freed before the parsing
    // and needs no closing 0.
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    pc_free_file_data(data);
    tinyobj::LoadMtl(material_map, materials, &text, warn, err);
    return true;
  }
};

// The parser drops, with only a warning, a polygon that names a position it does not have.
bool parser_found_bad_position(const std::string& warn) {
  // These texts have to match the library's warnings word for word. If an update rewords them,
  // models with dropped faces would be accepted.
  return warn.find("Vertex indices out of bounds") != std::string::npos ||
         warn.find("Face with invalid vertex index found") != std::string::npos;
}

// The far block a conversion holds for the moment (the text, then the mesh), kept here too so
// that an exit in the middle of a conversion (an interrupt taken at a platform call) releases
// it: the exit path calls obj_model_release.
void* held_block = nullptr;

template <class T>
T* hold(T* block) {
  // Overwrites the previous value without freeing it, so only one block can be held at a time:
  // release it or hand it over before holding the next. A failed allocation simply stores null.
  held_block = block;
  return block;
}

void release_held() {
  if (!held_block) return;
  farfree(held_block);
  held_block = nullptr;
}

// The parser's message up to its first line end, without its own prefix.
std::string first_line(const std::string& message) {
  // Without a line end, find gives npos and substr takes the whole message. "TINYOBJ: bad
  // line\nmore" becomes "bad line".
  std::string line = message.substr(0, message.find('\n'));
  if (line.rfind("TINYOBJ: ", 0) == 0) line.erase(0, 9);
  return line.empty() ? "the parser gives no reason" : line;
}

}  // namespace

char* load_text_file(const char* name, uint16_t* length) {
  *length = 0;
  pc_file* f = pc_fopen(name, "r");
  if (f == nullptr) return nullptr;
  if (pc_fseek(f, 0, SEEK_END) != 0) {
    pc_fclose(f);
    return nullptr;
  }
  const long size = pc_ftell(f);
  // The 16-bit block size must hold the text plus one byte.
  if (size <= 0 || static_cast<unsigned long>(size) >= MODEL_FILE_LIMIT ||
      pc_fseek(f, 0, SEEK_SET) != 0) {
    // A stream error is not reported as an empty file.
    if (size <= 0 && !pc_ferror(f)) pc_note_refusal(name, "empty");
    if (size > 0 && static_cast<unsigned long>(size) >= MODEL_FILE_LIMIT)
      pc_note_refusal(name, "too large: %ld bytes (at most %lu)", size,
                      static_cast<unsigned long>(MODEL_FILE_LIMIT - 1));
    pc_fclose(f);
    return nullptr;
  }
  // At most 65534 + 1 bytes, which still fits a 16-bit size.
  char* text = hold(static_cast<char*>(farmalloc(static_cast<uint32_t>(size) + 1)));
  if (text == nullptr) {
    pc_fclose(f);
    return nullptr;
  }
  const size_t got = pc_fread(text, 1, static_cast<size_t>(size), f);
  const bool failed = pc_ferror(f) != 0;
  pc_fclose(f);
  if (failed || got == 0) {
    if (!failed) pc_note_refusal(name, "empty");
    release_held();
    return nullptr;
  }
  // Placed by the count read, not by the file size: text mode may deliver fewer characters than
  // the file has bytes.
  text[got] = 0;
  *length = static_cast<uint16_t>(got);
  held_block = nullptr;  // the caller's now
  return text;
}

void obj_model_release(void) { release_held(); }

void face_normal(const float* p0, const float* p1, const float* p2, float* normal) {
  // Widened before subtracting, so the difference is not first rounded to float. The a vector runs
  // to p2 and b to p1, which fixes the sign: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1).
  const x87::real ax = static_cast<x87::real>(p2[0]) - p0[0];
  const x87::real ay = static_cast<x87::real>(p2[1]) - p0[1];
  const x87::real az = static_cast<x87::real>(p2[2]) - p0[2];
  const x87::real bx = static_cast<x87::real>(p1[0]) - p0[0];
  const x87::real by = static_cast<x87::real>(p1[1]) - p0[1];
  const x87::real bz = static_cast<x87::real>(p1[2]) - p0[2];
  x87::real nx = ay * bz - az * by;
  x87::real ny = az * bx - ax * bz;
  x87::real nz = ax * by - ay * bx;
  const x87::real len = x87::sqrt(nx * nx + ny * ny + nz * nz);
  // A triangle without area keeps its zero normal instead of dividing by zero.
  if (len > 0) {
    nx /= len;
    ny /= len;
    nz /= len;
  }
  normal[0] = static_cast<float>(nx);
  normal[1] = static_cast<float>(ny);
  normal[2] = static_cast<float>(nz);
}

namespace {

// The normal is stored at the length it came with; only the colour uses the unit normal. A normal
// (0,0,-2) is kept as such and gives the colour (0.5, 0.5, 0), and a zero normal gives 0.5 three
// times.
void store_corner(float* dst, const float* position, const float* normal) {
  dst[0] = position[0];
  dst[1] = position[1];
  dst[2] = position[2];
  dst[3] = normal[0];
  dst[4] = normal[1];
  dst[5] = normal[2];
  x87::real nx = normal[0], ny = normal[1], nz = normal[2];
  const x87::real sq = nx * nx + ny * ny + nz * nz;
  if (sq > 0) {
    const x87::real len = x87::sqrt(sq);
    nx /= len;
    ny /= len;
    nz /= len;
  }
  dst[6] = static_cast<float>(nx * x87::real(0.5) + x87::real(0.5));
  dst[7] = static_cast<float>(ny * x87::real(0.5) + x87::real(0.5));
  dst[8] = static_cast<float>(nz * x87::real(0.5) + x87::real(0.5));
}

// Fills the mesh buffer; false when a face breaks a check.
bool convert_faces(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
                   float* mesh) {
  const size_t positions = attrib.vertices.size() / 3;
  const size_t normals = attrib.normals.size() / 3;
  // Runs on across the shapes, as they share one buffer, while o restarts for each shape's own
  // index list.
  size_t face = 0;
  for (const tinyobj::shape_t& shape : shapes) {
    const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
    size_t o = 0;
    for (const unsigned int corners : shape.mesh.num_face_vertices) {
      if (corners < 3 || corners % 3 != 0 || o + 3 > indices.size()) return false;
      const tinyobj::index_t* ix = &indices[o];
      const float* p[3];
      for (int k = 0; k < 3; ++k) {
        if (ix[k].vertex_index < 0 || static_cast<size_t>(ix[k].vertex_index) >= positions) {
          return false;
        }
        p[k] = &attrib.vertices[3 * static_cast<size_t>(ix[k].vertex_index)];
      }
      const float* n[3];
      // Declared outside the else branch because n points into it until store_corner has copied
      // it.
      float computed[3];
      // The file's normals count only if all three corners name one; a missing one has a negative
      // index. Otherwise the whole face gets one flat normal, and any normals given for it are
      // ignored.
      if (normals > 0 && ix[0].normal_index >= 0 && ix[1].normal_index >= 0 &&
          ix[2].normal_index >= 0) {
        for (int k = 0; k < 3; ++k) {
          if (static_cast<size_t>(ix[k].normal_index) >= normals) return false;
          n[k] = &attrib.normals[3 * static_cast<size_t>(ix[k].normal_index)];
        }
      } else {
        face_normal(p[0], p[1], p[2], computed);
        n[0] = n[1] = n[2] = computed;
      }
      // Face 2, corner 1 starts at float 54 + 9 = 63.
      for (int k = 0; k < 3; ++k) store_corner(mesh + 27 * face + 9 * k, p[k], n[k]);
      ++face;
      o += corners;
    }
  }
  return true;
}

}  // namespace

int16_t load_obj_model(const char* name) {
  if (mesh_count < 0 || mesh_count >= MESH_TABLE_SIZE) return 0;
  uint16_t length = 0;
  // Held again at once, with no platform call since load_text_file let go of it, so an exit cannot
  // lose it.
  char* text = hold(load_text_file(name, &length));
  if (text == nullptr) return 0;

  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  dos_material_reader material_reader;
  std::istringstream stream(std::string(text, length));
  // The stream has its own copy, so the text goes back before the parsing and held_block is free
  // for the mesh.
  release_held();
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &material_reader,
                        true)) {
    pc_note_refusal(name, "not a model the converter reads: %s", first_line(err).c_str());
    return 0;
  }
  // LoadObj still reports success after dropping such a polygon, so the warnings have to be
  // searched too.
  if (parser_found_bad_position(warn)) {
    pc_note_refusal(name, "a face names a position the model does not have");
    return 0;
  }

  // Counts what convert_faces walks, one triangle per face entry, so the block is exactly as large
  // as what gets written.
  size_t faces = 0;
  for (const tinyobj::shape_t& shape : shapes) faces += shape.mesh.num_face_vertices.size();
  // The mesh is one block with a 16-bit size: 108 bytes a triangle hold at most 606 triangles.
  if (faces > static_cast<size_t>(MESH_MAX_TRIANGLES)) {
    pc_note_refusal(name, "too many triangles: %zu of at most %d", faces, MESH_MAX_TRIANGLES);
    return 0;
  }

  // A corner is nine floats, 36 bytes: 2 faces need 2 * 3 * 36 = 216 bytes.
  const uint32_t bytes = static_cast<uint32_t>(faces) * 3 * sizeof(mesh_vertex);
  // A model without faces is accepted: nothing is allocated or written, and it takes a slot with a
  // null pointer and 0 triangles.
  float* mesh = nullptr;
  if (faces > 0) {
    mesh = hold(static_cast<float*>(farmalloc(bytes)));
    if (mesh == nullptr) return 0;
  }
  if (!convert_faces(attrib, shapes, mesh)) {
    pc_note_refusal(name, "a face is not a triangle or names a corner the model does not have");
    release_held();
    return 0;
  }
  held_block = nullptr;  // the mesh table's now
  mesh_table[mesh_count] = {mesh, static_cast<uint16_t>(faces)};
  current_mesh = mesh_table[mesh_count];
  mesh_count = static_cast<int16_t>(mesh_count + 1);
  return 1;
}
