// OBJ model conversion: normals and colours, triangulation, line ends, bad input, limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "obj_model.h"
#include "scenes3d_fixture.h"

using namespace scenes3d;
namespace fs = std::filesystem;

namespace {

// Positions only, so that each test adds its own faces. There are three of them, which sets the
// limits that the index tests probe.
const char* const TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

class ObjModel : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scenes3d_obj_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Kept in a member because fresh_machine is handed its c_str() pointer, which then stays valid
    // as long as the fixture lives.
    data_option_ = "--data=" + dir_.string();
    fresh_machine(EDITION_DEMO1, {data_option_.c_str()});
    // The store is global and the tests compare mesh_count and table indices with absolute
    // numbers, so each test has to start from an empty one.
    mesh_count = 0;
    current_mesh = {nullptr, 0};
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << text;
  }
  // Writes the file and converts it; the result of load_obj_model.
  int16_t convert(const std::string& text, const char* name = "model.obj") {
    write(name, text);
    return load_obj_model(name);
  }
  // A mesh holds three unshared vertices a triangle, so corner(1, 2) is vertex 5. They are stored
  // as plain floats, nine to a mesh_vertex, hence the cast. Nothing checks the bounds: call it
  // only after a conversion has returned 1.
  static const mesh_vertex* corner(int triangle, int k) {
    return reinterpret_cast<const mesh_vertex*>(current_mesh.vertices) + 3 * triangle + k;
  }

  fs::path dir_;
  std::string data_option_;
};

}  // namespace

struct normal_case {
  const char* name;
  std::string faces;  // after TRIANGLE's three positions
  float normal[3];
  float colour[3];
};

class ObjModelNormals : public ObjModel, public ::testing::WithParamInterface<normal_case> {};

TEST_P(ObjModelNormals, StoredOnEveryCorner) {
  const normal_case c = GetParam();
  ASSERT_EQ(convert(std::string(TRIANGLE) + c.faces), 1) << c.name;
  ASSERT_EQ(current_mesh.triangles, 1);
  for (int k = 0; k < 3; ++k) {
    const mesh_vertex* v = corner(0, k);
    EXPECT_FLOAT_EQ(v->nx, c.normal[0]) << c.name << " corner " << k;
    EXPECT_FLOAT_EQ(v->ny, c.normal[1]) << c.name << " corner " << k;
    EXPECT_FLOAT_EQ(v->nz, c.normal[2]) << c.name << " corner " << k;
    EXPECT_FLOAT_EQ(v->r, c.colour[0]) << c.name << " corner " << k;
    EXPECT_FLOAT_EQ(v->g, c.colour[1]) << c.name << " corner " << k;
    EXPECT_FLOAT_EQ(v->b, c.colour[2]) << c.name << " corner " << k;
  }
}

// File normals count only when every corner has one; otherwise the whole face gets the computed
// normal. A zero file normal counts as given and is not replaced. Colours stay within 0 to 1 even
// for stored normals of length 2 and 3: a component of 0 gives 0.5, the positive ones here give 1
// and the negative ones 0.
INSTANTIATE_TEST_SUITE_P(
    Faces, ObjModelNormals,
    ::testing::Values(normal_case{"no normals", "f 1 2 3\n", {0, 0, -1}, {0.5f, 0.5f, 0}},
                      normal_case{"reversed", "f 1 3 2\n", {0, 0, 1}, {0.5f, 0.5f, 1}},
                      normal_case{"file normal kept unnormalised",
                                  "vn 0 0 2\nf 1//1 2//1 3//1\n",
                                  {0, 0, 2},
                                  {0.5f, 0.5f, 1}},
                      normal_case{"file normals with texture coordinates",
                                  "vt 0 0\nvn 0 -3 0\nf 1/1/1 2/1/1 3/1/1\n",
                                  {0, -3, 0},
                                  {0.5f, 0, 0.5f}},
                      normal_case{"normal on some corners only",
                                  "vn 0 0 2\nf 1//1 2 3//1\n",
                                  {0, 0, -1},
                                  {0.5f, 0.5f, 0}},
                      normal_case{"zero file normal",
                                  "vn 0 0 0\nf 1//1 2//1 3//1\n",
                                  {0, 0, 0},
                                  {0.5f, 0.5f, 0.5f}}));

// The two edges are parallel, so their cross product has length 0 and cannot be normalised; the
// result has to be zero rather than NaN, which puts every colour at its middle value.
TEST_F(ObjModel, CollinearCornersGiveZeroNormal) {
  ASSERT_EQ(convert("v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\n"), 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(corner(0, k)->nx, 0);
    EXPECT_EQ(corner(0, k)->ny, 0);
    EXPECT_EQ(corner(0, k)->nz, 0);
    EXPECT_FLOAT_EQ(corner(0, k)->r, 0.5f);
    EXPECT_FLOAT_EQ(corner(0, k)->g, 0.5f);
    EXPECT_FLOAT_EQ(corner(0, k)->b, 0.5f);
  }
}

TEST_F(ObjModel, PositionsInFaceOrder) {
  ASSERT_EQ(convert("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 6 7\nf 4 2 1\n"), 1);
  const float expected[3][3] = {{5, 6, 7}, {1, 0, 0}, {0, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(corner(0, k)->x, expected[k][0]);
    EXPECT_EQ(corner(0, k)->y, expected[k][1]);
    EXPECT_EQ(corner(0, k)->z, expected[k][2]);
  }
}

TEST_F(ObjModel, QuadBecomesTwoTriangles) {
  ASSERT_EQ(convert("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"), 1);
  ASSERT_EQ(current_mesh.triangles, 2);
  // Equal diagonals: the parser splits into (1, 2, 4) and (2, 3, 4).
  const float expected[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(corner(t, k)->x, expected[t][k][0]) << t << "," << k;
      EXPECT_EQ(corner(t, k)->y, expected[t][k][1]) << t << "," << k;
      // Both halves must keep the quad's winding; a half wound the other way would have +1 here.
      EXPECT_FLOAT_EQ(corner(t, k)->nz, -1) << t << "," << k;
    }
  }
}

TEST_F(ObjModel, CrlfConvertsAsLf) {
  const std::string lf =
      "# a box corner\nmtllib corner.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
      "vn 0 0 -1\nvn 0.5 0.5 0.5\nusemtl red\nf 1//1 2//1 3//1 4//1\nf 1 5 2\n";
  std::string crlf;
  // Only the line ends differ between the two texts. The quad brings file normals and the triangle
  // has none, so both ways of getting a normal are compared.
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  write("corner.mtl", "newmtl red\r\nKd 1 0 0\r\n");
  ASSERT_EQ(convert(lf, "lf.obj"), 1);
  // This copies the pointer, not the vertices: the next conversion replaces current_mesh, and the
  // first mesh's vertices have to survive that for the comparison.
  const mesh_entry lf_mesh = current_mesh;
  ASSERT_EQ(convert(crlf, "crlf.obj"), 1);
  ASSERT_EQ(current_mesh.triangles, 3);
  ASSERT_EQ(lf_mesh.triangles, 3);
  EXPECT_EQ(std::memcmp(lf_mesh.vertices, current_mesh.vertices, 3 * 3 * sizeof(mesh_vertex)), 0);
}

TEST_F(ObjModel, StoreGrowsAndNewestIsCurrent) {
  ASSERT_EQ(convert(std::string(TRIANGLE) + "f 1 2 3\n", "a.obj"), 1);
  ASSERT_EQ(convert("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", "b.obj"), 1);
  EXPECT_EQ(mesh_count, 2);
  EXPECT_EQ(mesh_table[0].triangles, 1);
  EXPECT_EQ(mesh_table[1].triangles, 2);
  EXPECT_EQ(current_mesh.vertices, mesh_table[1].vertices);
  EXPECT_EQ(current_mesh.triangles, 2);
}

TEST_F(ObjModel, MissingMaterialFileIsReportedAndSkipped) {
  testing::internal::CaptureStderr();
  const int16_t result = convert(std::string("mtllib nothere.mtl\n") + TRIANGLE + "f 1 2 3\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(current_mesh.triangles, 1);
  EXPECT_NE(err.find("TINYOBJ: Failed to parse .mtl file: nothere.mtl\n"), std::string::npos)
      << err;
}

TEST_F(ObjModel, MaterialFileFoundInTheDataDirectory) {
  // Stored in capitals but named box.mtl in the model, so the lookup has to ignore case even on a
  // case-sensitive file system. The parser's silence is the sign that the file was found.
  write("BOX.MTL", "newmtl wood\nKd 0.5 0.3 0.1\n");
  testing::internal::CaptureStderr();
  const int16_t result = convert(std::string("mtllib box.mtl\n") + TRIANGLE + "f 1 2 3\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err.find("TINYOBJ"), std::string::npos) << err;
}

struct bad_case {
  const char* name;
  std::string text;
};

class ObjModelRefused : public ObjModel, public ::testing::WithParamInterface<bad_case> {};

// A refused file must leave no entry behind, so mesh_count stays 0. gtest numbers these cases
// instead of naming them, and c.name tells which one failed.
TEST_P(ObjModelRefused, ReturnsZero) {
  const bad_case c = GetParam();
  EXPECT_EQ(convert(c.text), 0) << c.name;
  EXPECT_EQ(mesh_count, 0) << c.name;
}

// In the quad only the fourth corner is bad, yet the whole file is refused instead of keeping
// triangle 1, 2, 3. The last case has a single normal, so 2 is the first index past it.
INSTANTIATE_TEST_SUITE_P(
    Files, ObjModelRefused,
    ::testing::Values(
        bad_case{"empty file", ""},
        // Three positions: 4 is the first index past the end, -4 the first before the start.
        bad_case{"position index past the end", std::string(TRIANGLE) + "f 1 2 4\n"},
        bad_case{"zero index", std::string(TRIANGLE) + "f 0 1 2\n"},
        bad_case{"relative index before the start", std::string(TRIANGLE) + "f -1 -2 -4\n"},
        bad_case{"quad with an index past the end", std::string(TRIANGLE) + "f 1 2 3 4\n"},
        bad_case{"normal index past the end",
                 std::string(TRIANGLE) + "vn 0 0 1\nf 1//1 2//2 3//1\n"}));

// The indices at the boundary itself convert: 3 and -3 name the last and the first position.
TEST_F(ObjModel, TheLastAndTheFirstPositionAreNamedByTheirIndices) {
  ASSERT_EQ(convert(std::string(TRIANGLE) + "f 3 2 1\n"), 1);
  EXPECT_EQ(corner(0, 0)->x, 0.0f);
  EXPECT_EQ(corner(0, 0)->y, 1.0f);
  // Negative indices count back from the latest position: -1 is the third, (0, 1, 0), and -3 the
  // first.
  ASSERT_EQ(convert(std::string(TRIANGLE) + "f -3 -2 -1\n", "relative.obj"), 1);
  EXPECT_EQ(corner(0, 0)->x, 0.0f);
  EXPECT_EQ(corner(0, 0)->y, 0.0f);
  EXPECT_EQ(corner(0, 2)->y, 1.0f);
}

TEST_F(ObjModel, MissingFileOrDirectoryIsRefused) {
  EXPECT_EQ(load_obj_model("absent.obj"), 0);
  // On POSIX systems a directory can be opened for reading and fails only at the read itself, so
  // this is a different case from a missing file.
  fs::create_directory(dir_ / "models.obj");
  EXPECT_EQ(load_obj_model("models.obj"), 0);
  EXPECT_EQ(mesh_count, 0);
}

namespace {

// A strip of n triangles needs n + 2 positions. Position k has x = k - 1, which identifies it in
// the stored mesh, and the alternating y keeps three neighbours off one line.
std::string strip_of(int triangles) {
  std::string text;
  for (int i = 0; i < triangles + 2; ++i) {
    text += "v " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
  }
  for (int i = 1; i <= triangles; ++i) {
    text +=
        "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
  }
  return text;
}

}  // namespace

TEST_F(ObjModel, SixteenBitMeshSizeIsTheLimit) {
  // 108 bytes a triangle: 606 triangles (65448 bytes) fit one block, 607 do not.
  for (const int n : {201, 256, 400, 606}) {
    const std::string name = "strip" + std::to_string(n) + ".obj";
    ASSERT_EQ(convert(strip_of(n), name.c_str()), 1) << n;
    EXPECT_EQ(current_mesh.triangles, n);
    // The last triangle is stored in full: corners n, n + 1, n + 2 of the strip.
    const float* last = current_mesh.vertices + 27 * (n - 1);
    // A corner is nine floats, so last[0] is the x of the first corner and last[18] that of the
    // third: for n = 606, positions 606 and 608 with x 605 and 607.
    EXPECT_EQ(last[0], static_cast<float>(n - 1)) << n;
    EXPECT_EQ(last[18], static_cast<float>(n + 1)) << n;
  }
  // 607 * 108 = 65556 would wrap to 20 in 16 bits. The text is under 15000 bytes, so it is the
  // mesh size and not the file size that refuses it.
  EXPECT_EQ(convert(strip_of(607), "over.obj"), 0);
  EXPECT_EQ(mesh_count, 4);
}

TEST_F(ObjModel, FileSizeLimit) {
  // The text plus one byte must fit a 16-bit block: 65534 bytes convert, 65535 do not.
  const std::string model = std::string(TRIANGLE) + "f 1 2 3\n";
  // The filler sits in a comment line, so the geometry stays the same while the text, with its '#'
  // and last newline, comes to exactly size bytes.
  const auto padded = [&](size_t size) {
    std::string text = model + "#";
    text += std::string(size - text.size() - 1, 'x');
    text += "\n";
    return text;
  };
  EXPECT_EQ(convert(padded(65534), "fits.obj"), 1);
  EXPECT_EQ(convert(padded(65535), "big.obj"), 0);
  // Cut to 16 bits, 70000 would be 4464 and look small enough.
  EXPECT_EQ(convert(padded(70000), "bigger.obj"), 0);
  EXPECT_EQ(mesh_count, 1);
}

TEST_F(ObjModel, TextFileIsReadInTextMode) {
  write("t.txt", "ab\r\ncd\r\n");
  // The 99 shows that length is set whatever happens: the 8 bytes on disk less two '\r' give 6,
  // and a missing file gives 0.
  uint16_t length = 99;
  char* text = load_text_file("T.TXT", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(std::string(text, length), "ab\ncd\n");
  EXPECT_EQ(text[length], 0);
  farfree(text);
  EXPECT_EQ(load_text_file("none.txt", &length), nullptr);
  EXPECT_EQ(length, 0);
}

struct face_normal_case {
  float p0[3], p1[3], p2[3];
  float n[3];
};

class FaceNormal : public ::testing::TestWithParam<face_normal_case> {};

TEST_P(FaceNormal, UnitOrZero) {
  const face_normal_case c = GetParam();
  float n[3];
  face_normal(c.p0, c.p1, c.p2, n);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(n[i], c.n[i]) << i;
}

// The expected values follow (p2 - p0) x (p1 - p0), scaled to length 1. In the third case that is
// (0, 8, 0) x (0, 0, 4) = (32, 0, 0), which becomes (1, 0, 0); in the last the corners lie on one
// line and the normal stays zero.
INSTANTIATE_TEST_SUITE_P(
    Triangles, FaceNormal,
    ::testing::Values(face_normal_case{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
                      face_normal_case{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
                      face_normal_case{{1, 1, 1}, {1, 1, 5}, {1, 9, 1}, {1, 0, 0}},
                      face_normal_case{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}}));
