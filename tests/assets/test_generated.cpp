// The generated asset set, as the build wrote it into the data directory.
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "asset_check.h"
#include "child_process.h"
#include "assetgen.h"

namespace {

struct expected_picture {
  std::string name;
  int width, height;  // of the header, and what the demo reads
};

std::vector<expected_picture> expected_pictures() {
  std::vector<expected_picture> v = {
      {"lo1.pcx", 320, 200},    {"lo2.pcx", 320, 200},      {"lo3.pcx", 320, 200},
      {"lo4.pcx", 320, 200},    {"logoref.pcx", 320, 200},  {"credits.pcx", 320, 34},
      {"citybg.pcx", 272, 160}, {"cityfa.pcx", 213, 142},   {"cityne.pcx", 272, 150},
      {"cityfg.pcx", 272, 104}, {"toti0.pcx", 320, 167},    {"toti1.pcx", 320, 167},
      {"toti2.pcx", 320, 166},  {"toti3.pcx", 320, 167},    {"toti4.pcx", 320, 167},
      {"f00.pcx", 320, 200},    {"morvalen.pcx", 320, 200}, {"upscroll.pcx", 160, 720}};
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "a/a%02d.pcx", i);
    v.push_back({name, 320, 200});
  }
  return v;
}

// Every picture decoded once per test binary run.
class GeneratedPictures : public ::testing::Test {
 protected:
  static std::map<std::string, pcx_picture>* pictures;
  static std::map<std::string, std::vector<uint8_t>>* files;
  static void SetUpTestSuite() {
    pictures = new std::map<std::string, pcx_picture>;
    files = new std::map<std::string, std::vector<uint8_t>>;
    for (const expected_picture& s : expected_pictures()) {
      (*files)[s.name] = read_bytes(data_path(s.name));
      (*pictures)[s.name] = pcx_decode((*files)[s.name]);
    }
  }
  static void TearDownTestSuite() {
    delete pictures;
    delete files;
  }
  static const pcx_picture& pic(const std::string& name) { return pictures->at(name); }
  static uint8_t px(const std::string& name, int x, int y) {
    const pcx_picture& p = pic(name);
    return p.pixels[static_cast<size_t>(y) * p.width + x];
  }
};
std::map<std::string, pcx_picture>* GeneratedPictures::pictures = nullptr;
std::map<std::string, std::vector<uint8_t>>* GeneratedPictures::files = nullptr;

TEST_F(GeneratedPictures, EveryPictureExistsWithItsSizeAndIsBelow64K) {
  for (const expected_picture& s : expected_pictures()) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t>& f = files->at(s.name);
    ASSERT_FALSE(f.empty()) << "missing " << data_path(s.name);
    EXPECT_LT(f.size(), 65535u);  // the demo's reader takes the length in 16 bits, plus one byte
    const pcx_picture& p = pic(s.name);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.header.version, 5);
    EXPECT_EQ(p.header.bits, 8);
    EXPECT_EQ(p.header.planes, 1);
    EXPECT_EQ(p.width, s.width);
    EXPECT_EQ(p.height, s.height);
    EXPECT_EQ(p.header.bytes_per_line, s.width);
  }
}

TEST_F(GeneratedPictures, DemoReaderGetsTheSamePixelsAndPalette) {
  for (const expected_picture& s : expected_pictures()) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> pixels, palette;
    ASSERT_TRUE(demo_pcx_read(files->at(s.name), s.width, s.height, pixels, palette));
    const pcx_picture& p = pic(s.name);
    ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), p.pixels.begin()));
    if (s.name == "upscroll.pcx") {
      EXPECT_EQ(pixels.size(), 49664u);  // 160 x 720 taken modulo 65536
      continue;
    }
    for (int i = 0; i < 768; ++i)
      ASSERT_EQ(palette[static_cast<size_t>(i)], p.palette[static_cast<size_t>(i)] >> 2);
  }
}

TEST_F(GeneratedPictures, PillowAndImageMagickSeeSizePaletteAndPixels) {
  std::vector<std::string> paths;
  for (const expected_picture& s : expected_pictures()) paths.push_back(data_path(s.name));
  const std::vector<pillow_view> views = pillow_read(paths);
  const std::vector<expected_picture> expected = expected_pictures();
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    ASSERT_TRUE(views[i].ok) << "Pillow could not read it";
    EXPECT_EQ(views[i].width, expected[i].width);
    EXPECT_EQ(views[i].height, expected[i].height);
    EXPECT_EQ(views[i].mode, "P");
    EXPECT_EQ(views[i].palette, pic(expected[i].name).palette);
    EXPECT_EQ(views[i].pixels, pic(expected[i].name).pixels);
  }
  std::vector<std::string> identify = {"/usr/bin/env", "identify", "-format", "%w %h\\n"};
  identify.insert(identify.end(), paths.begin(), paths.begin() + 18);
  const tc::run_result r = tc::run({.argv = identify});
  std::istringstream sizes(r.out);
  for (size_t i = 0; i < 18; ++i) {
    int w = 0, h = 0;
    ASSERT_TRUE(sizes >> w >> h) << "identify stopped at " << expected[i].name << ": " << r.err;
    EXPECT_EQ(w, expected[i].width) << expected[i].name;
    EXPECT_EQ(h, expected[i].height) << expected[i].name;
  }
}

TEST_F(GeneratedPictures, PicturesShownTogetherShareOnePalette) {
  const std::vector<std::vector<std::string>> groups = {
      {"logoref.pcx", "lo1.pcx", "lo2.pcx", "lo3.pcx", "lo4.pcx"},
      {"citybg.pcx", "cityfa.pcx", "cityne.pcx", "cityfg.pcx", "credits.pcx"},
      {"toti0.pcx", "toti1.pcx", "toti2.pcx", "toti3.pcx", "toti4.pcx"}};
  for (const auto& g : groups)
    for (const std::string& name : g)
      EXPECT_EQ(pic(name).palette, pic(g[0]).palette) << name << " vs " << g[0];
}

TEST_F(GeneratedPictures, LogoLayersAreTransparentOutsideRows63To135) {
  for (const char* name : {"lo1.pcx", "lo2.pcx", "lo4.pcx"}) {
    SCOPED_TRACE(name);
    int drawn = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint8_t c = px(name, x, y);
        if (y < 63 || y > 135) {
          ASSERT_EQ(c, 19) << x << "," << y;
        } else if (c != 19)
          ++drawn;
      }
    EXPECT_GT(drawn, 2000);
  }
  // The reference is the layers drawn over the background, as the scene builds it.
  for (int i = 0; i < 64000; ++i) {
    uint8_t c = pic("lo3.pcx").pixels[static_cast<size_t>(i)];
    for (const char* name : {"lo1.pcx", "lo2.pcx", "lo4.pcx"})
      if (pic(name).pixels[static_cast<size_t>(i)] != 19)
        c = pic(name).pixels[static_cast<size_t>(i)];
    ASSERT_EQ(pic("logoref.pcx").pixels[static_cast<size_t>(i)], c) << i;
  }
}

TEST_F(GeneratedPictures, CityLayersKeepTheirTransparentColoursAndTile) {
  // Front layer: 16 around the shapes, 0 drawn as black detail, period 240.
  int black = 0;
  for (int x = 0; x < 272; ++x) EXPECT_EQ(px("cityfg.pcx", x, 0), 16);
  for (int y = 95; y < 104; ++y)
    for (int x = 0; x < 272; ++x) ASSERT_EQ(px("cityfg.pcx", x, y), 16);
  for (int y = 0; y < 104; ++y)
    for (int x = 0; x < 272; ++x) {
      if (px("cityfg.pcx", x, y) == 0) ++black;
      if (x >= 240) {
        ASSERT_EQ(px("cityfg.pcx", x, y), px("cityfg.pcx", x - 240, y));
      }
      if (y >= 60 && y < 95) {
        ASSERT_NE(px("cityfg.pcx", x, y), 16) << "gap in the front layer at " << x << "," << y;
      }
    }
  EXPECT_GT(black, 500);
  // Far layer: silhouettes, period 193, solid at the bottom.
  for (int y = 0; y < 142; ++y)
    for (int x = 193; x < 213; ++x) ASSERT_EQ(px("cityfa.pcx", x, y), px("cityfa.pcx", x - 193, y));
  for (int x = 0; x < 213; ++x) EXPECT_NE(px("cityfa.pcx", x, 141), 0);
  // Middle layer: 0 only above the buildings, opaque from row 110 to what the scene loads.
  for (int y = 110; y < 147; ++y)
    for (int x = 0; x < 272; ++x) ASSERT_NE(px("cityne.pcx", x, y), 0) << x << "," << y;
  int open_sky = 0;
  for (int x = 0; x < 272; ++x) open_sky += px("cityne.pcx", x, 20) == 0;
  EXPECT_EQ(open_sky, 272);
}

TEST_F(GeneratedPictures, CityBackgroundIsStoredAsRowsOf320) {
  // Read as 125 rows of 320, each row's most common colour climbs the sky ramp.
  const std::vector<uint8_t>& p = pic("citybg.pcx").pixels;
  int last = 0;
  for (int y = 0; y < 125; ++y) {
    std::map<int, int> count;
    for (int x = 0; x < 320; ++x) ++count[p[static_cast<size_t>(y) * 320 + x]];
    const int common = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                         return a.second < b.second;
                       })->first;
    EXPECT_GE(common, last) << "row " << y;
    EXPECT_GE(count[common], 160) << "row " << y;
    last = common;
  }
}

TEST_F(GeneratedPictures, TowerStripAndItsRotatingPalette) {
  int rows = 0;
  for (int i = 0; i < 5; ++i) rows += pic("toti" + std::to_string(i) + ".pcx").height;
  EXPECT_EQ(rows, 834);
  // The strip joins without a seam: the rows across each cut look alike (the walls' shading
  // steps one palette entry per row, so alike is near in colour, not the same index).
  const std::vector<uint8_t>& shared = pic("toti0.pcx").palette;
  auto near = [&](uint8_t p, uint8_t q) {
    for (int c = 0; c < 3; ++c)
      if (std::abs((shared[3 * p + c] >> 2) - (shared[3 * q + c] >> 2)) > 8) return false;
    return true;
  };
  for (int i = 0; i < 4; ++i) {
    const std::string a = "toti" + std::to_string(i) + ".pcx",
                      b = "toti" + std::to_string(i + 1) + ".pcx";
    int alike = 0;
    for (int x = 0; x < 320; ++x) alike += near(px(a, x, pic(a).height - 1), px(b, x, 0));
    EXPECT_GT(alike, 300) << a << " / " << b;
  }
  // Entries 1-255 rotate: neighbours, and entry 255 next to entry 1, differ little.
  const std::vector<uint8_t>& pal = pic("toti0.pcx").palette;
  for (int i = 1; i <= 255; ++i) {
    const int j = i == 255 ? 1 : i + 1;
    for (int c = 0; c < 3; ++c)
      EXPECT_LE(std::abs((pal[static_cast<size_t>(3 * i + c)] >> 2) -
                         (pal[static_cast<size_t>(3 * j + c)] >> 2)),
                12)
          << "entries " << i << " and " << j;
  }
  // The rotation sends every colour through every entry: the palette is one family of hues,
  // cyan-blue to blue-violet (190 to 255 degrees), lighter and darker, so the tower keeps its
  // colours while its entries turn.
  for (int i = 1; i <= 255; ++i) {
    const double r = pal[static_cast<size_t>(3 * i)], g = pal[static_cast<size_t>(3 * i + 1)],
                 b = pal[static_cast<size_t>(3 * i + 2)];
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    ASSERT_GT(hi - lo, 0) << "entry " << i << " is grey";
    double hue = hi == r   ? (g - b) / (hi - lo)
                 : hi == g ? 2 + (b - r) / (hi - lo)
                           : 4 + (r - g) / (hi - lo);
    hue = std::fmod(60 * hue + 360, 360);
    EXPECT_GE(hue, 190) << "entry " << i;
    EXPECT_LE(hue, 255) << "entry " << i;
  }
}

TEST_F(GeneratedPictures, Demo2PicturesUseTheValuesTheirScenesExpect) {
  // upscroll: texture factors 0-3 only, with letters in the part that is read.
  std::set<int> seen;
  for (uint8_t v : pic("upscroll.pcx").pixels) ASSERT_LE(v, 3);
  for (size_t i = 0; i < 49664; ++i) seen.insert(pic("upscroll.pcx").pixels[i]);
  EXPECT_EQ(seen.size(), 4u);
  // f00: colour 0 transparent, the overlay in 1-15 (the values the pattern rarely makes).
  int drawn = 0;
  for (uint8_t v : pic("f00.pcx").pixels) {
    ASSERT_LE(v, 15);
    drawn += v != 0;
  }
  EXPECT_GT(drawn, 3000);
  // Title: the dissolves OR in source values 0-7 and 128-255; background 0, decoration 8-127,
  // letters 240-255, which OR into any city colour as the city palette's glow entries.
  int letters = 0;
  for (uint8_t v : pic("morvalen.pcx").pixels) {
    ASSERT_TRUE(v == 0 || (v >= 8 && v < 128) || v >= 240) << int(v);
    letters += v >= 240;
  }
  EXPECT_GT(letters, 5000);
  const std::vector<uint8_t>& city = pic("citybg.pcx").palette;
  for (int i = 240; i < 256; ++i)
    EXPECT_GE(city[3 * i] + city[3 * i + 1] + city[3 * i + 2], 3 * 140) << i;
}

TEST_F(GeneratedPictures, AnimationLoopsWithoutAJumpAndReadsAsText) {
  // Frame 100 of the motion is frame 0: the step a99 -> a00 is like any other step.
  const ag_picture f0 = picture_anim_frame(0), f100 = picture_anim_frame(100);
  EXPECT_EQ(f0.image.pixels, f100.image.pixels);
  EXPECT_TRUE(std::equal(f0.palette.dac, f0.palette.dac + 768, f100.palette.dac));
  EXPECT_EQ(pic("a/a00.pcx").pixels, f0.image.pixels);
  auto changed = [&](int a, int b) {
    char na[32], nb[32];
    std::snprintf(na, sizeof na, "a/a%02d.pcx", a);
    std::snprintf(nb, sizeof nb, "a/a%02d.pcx", b);
    int n = 0;
    for (size_t i = 0; i < 64000; ++i) n += pic(na).pixels[i] != pic(nb).pixels[i];
    return n;
  };
  double mean = 0;
  for (int i = 0; i < 99; ++i) mean += changed(i, i + 1) / 99.0;
  const int wrap = changed(99, 0);
  EXPECT_GT(wrap, mean * 0.5);
  EXPECT_LT(wrap, mean * 1.5);
  EXPECT_NE(pic("a/a00.pcx").palette, pic("a/a01.pcx").palette);
  // The terminal's view: every 4th pixel of every 4th row, character ((p >> 4) * t) >> 8.
  for (int f : {0, 50}) {
    char name[32];
    std::snprintf(name, sizeof name, "a/a%02d.pcx", f);
    std::set<int> chars, nibbles;
    for (int r = 0; r < 50; ++r)
      for (int c = 0; c < 80; ++c) {
        const int p = static_cast<int8_t>(pic(name).pixels[static_cast<size_t>(1280 * r + 4 * c)]);
        nibbles.insert(p >> 4);
        chars.insert(static_cast<uint8_t>(((p >> 4) * 400) >> 8));
      }
    EXPECT_GE(nibbles.size(), 8u) << name;
    EXPECT_GE(chars.size(), 8u) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Models

struct expected_model {
  const char* name;
  const char* mtl;
  bool normals, crlf, quads, pentagons;
  float height, centre_y;  // of the bounding box, in scene units
};

// Sized for the object scene's camera: the tower's centre at 0.8 puts the middle of its
// three stacked copies on the screen's centre; the others turn about their own centres.
const expected_model expected_models[] = {
    {"tornimp.obj", "tornimp.mtl", true, false, false, false, 3.9f, 0.8f},
    {"dode.obj", "dode.mtl", false, true, false, true, 2.4f, 0.0f},
    {"arkku.obj", "arkku.mtl", false, false, true, false, 2.6f, 0.0f},
};

TEST(GeneratedModels, EachModelParsesAsTheObjectSceneNeedsIt) {
  for (const expected_model& m : expected_models) {
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> bytes = read_bytes(data_path(m.name));
    ASSERT_FALSE(bytes.empty());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(std::string("mtllib ") + m.mtl), std::string::npos);
    EXPECT_TRUE(file_exists(data_path(m.mtl)));
    const size_t crs = static_cast<size_t>(std::count(text.begin(), text.end(), '\r'));
    EXPECT_EQ(crs, m.crlf ? static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) : 0u);
    EXPECT_EQ(text.find("\nvn ") != std::string::npos, m.normals);
    EXPECT_EQ(text.find("//") != std::string::npos, m.normals);
    for (bool triangulate : {false, true}) {
      std::istringstream in(text);
      tinyobj::attrib_t attrib;
      std::vector<tinyobj::shape_t> shapes;
      std::vector<tinyobj::material_t> materials;
      std::string warn, err;
      tinyobj::MaterialFileReader reader(std::string(MORVALEN_DATA) + "/");
      ASSERT_TRUE(
          tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, triangulate))
          << err;
      EXPECT_EQ(warn, "");
      EXPECT_EQ(err, "");
      EXPECT_GE(materials.size(), 1u);
      size_t faces = 0;
      std::set<int> corner_counts;
      for (const tinyobj::shape_t& s : shapes) {
        faces += s.mesh.num_face_vertices.size();
        for (auto n : s.mesh.num_face_vertices) corner_counts.insert(n);
      }
      if (triangulate) {
        EXPECT_LT(faces, 200u);
        EXPECT_EQ(corner_counts, std::set<int>{3});
      } else {
        EXPECT_EQ(corner_counts.count(4) > 0, m.quads);
        EXPECT_EQ(corner_counts.count(5) > 0, m.pentagons);
      }
      EXPECT_EQ(attrib.normals.empty(), !m.normals);
      float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
      for (size_t i = 0; i < attrib.vertices.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], attrib.vertices[i]);
        hi[i % 3] = std::max(hi[i % 3], attrib.vertices[i]);
      }
      EXPECT_NEAR(hi[1] - lo[1], m.height, 0.01f);
      EXPECT_NEAR((hi[1] + lo[1]) / 2, m.centre_y, 0.01f);
      EXPECT_NEAR((hi[0] + lo[0]) / 2, 0.0f, 0.01f);
      EXPECT_NEAR((hi[2] + lo[2]) / 2, 0.0f, 0.01f);
    }
  }
}

TEST(GeneratedModels, FacesWindOutwardsAndFileNormalsAgree) {
  for (ag_mesh (*make)() : {model_tornimp, model_dode, model_arkku}) {
    const ag_mesh m = make();
    SCOPED_TRACE(m.name);
    ag_vec3 centre{0, 0, 0};
    for (const ag_vec3& p : m.positions) {
      centre.x += p.x / m.positions.size();
      centre.y += p.y / m.positions.size();
      centre.z += p.z / m.positions.size();
    }
    int outward = 0;
    for (const ag_face& f : m.faces) {
      const ag_vec3 a = m.positions[static_cast<size_t>(f.corners[0].v)],
                    b = m.positions[static_cast<size_t>(f.corners[1].v)],
                    c = m.positions[static_cast<size_t>(f.corners[2].v)];
      const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y,
                  vz = c.z - a.z;
      const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      ASSERT_GT(len, 0.0f);
      const float dx = (a.x + b.x + c.x) / 3 - centre.x, dy = (a.y + b.y + c.y) / 3 - centre.y,
                  dz = (a.z + b.z + c.z) / 3 - centre.z;
      outward += nx * dx + ny * dy + nz * dz > 0;
      if (f.corners[0].vn >= 0) {
        const ag_vec3 n = m.normals[static_cast<size_t>(f.corners[0].vn)];
        EXPECT_GT((n.x * nx + n.y * ny + n.z * nz) / len, 0.999f);
      }
    }
    // Measured from the centre, the merlons' inner walls, the sides of the chest's bands and
    // straps, the inner walls of its feet and the tops of its handles face inwards although they
    // wind correctly; the rest faces away.
    EXPECT_GE(outward, static_cast<int>(m.faces.size()) * 2 / 3);
    if (m.name == "dode") {
      EXPECT_EQ(outward, 12);
    }
  }
}

// The object scene colours a model's triangle by its index n (phase 1 by 0.6 n, phase 2 by
// n >> 2, phase 3 by n modulo 16): so n runs up each model in rings, from its foot to its top,
// and triangles that share an edge lie close in the list.
TEST(GeneratedModels, TriangleIndicesRunUpEachModel) {
  for (const expected_model& m : expected_models) {
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> bytes = read_bytes(data_path(m.name));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    tinyobj::MaterialFileReader reader(std::string(MORVALEN_DATA) + "/");
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, true));
    std::vector<std::array<int, 3>> tris;
    for (const tinyobj::shape_t& s : shapes)
      for (size_t i = 0; i + 2 < s.mesh.indices.size(); i += 3)
        tris.push_back({s.mesh.indices[i].vertex_index, s.mesh.indices[i + 1].vertex_index,
                        s.mesh.indices[i + 2].vertex_index});
    ASSERT_GE(tris.size(), 30u);
    // Rank correlation of n with the triangle's height.
    const size_t count = tris.size();
    std::vector<std::pair<float, size_t>> heights;
    for (size_t n = 0; n < count; ++n) {
      float y = 0;
      for (int v : tris[n]) y += attrib.vertices[3 * static_cast<size_t>(v) + 1] / 3;
      heights.push_back({y, n});
    }
    std::sort(heights.begin(), heights.end());
    double d2 = 0;
    for (size_t rank = 0; rank < count; ++rank) {
      const double d = static_cast<double>(rank) - static_cast<double>(heights[rank].second);
      d2 += d * d;
    }
    const double nn = static_cast<double>(count);
    const double rho = 1 - 6 * d2 / (nn * (nn * nn - 1));
    // Consecutive triangles lie close together: the step from one centroid to the next, against
    // the diagonal of the model's bounding box.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (size_t i = 0; i < attrib.vertices.size(); ++i) {
      lo[i % 3] = std::min<double>(lo[i % 3], attrib.vertices[i]);
      hi[i % 3] = std::max<double>(hi[i % 3], attrib.vertices[i]);
    }
    const double diagonal =
        std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    std::vector<double> steps;
    for (size_t n = 0; n + 1 < count; ++n) {
      double d = 0;
      for (int c = 0; c < 3; ++c) {
        double p = 0, q = 0;
        for (int k = 0; k < 3; ++k) {
          p += attrib.vertices[3 * static_cast<size_t>(tris[n][k]) + c] / 3;
          q += attrib.vertices[3 * static_cast<size_t>(tris[n + 1][k]) + c] / 3;
        }
        d += (p - q) * (p - q);
      }
      steps.push_back(std::sqrt(d) / diagonal);
    }
    std::sort(steps.begin(), steps.end());
    const double median = steps[steps.size() / 2];
    std::printf(
        "%s: %zu triangles, rank correlation of n with height %.3f; step to the next "
        "triangle %.3f of the bounding box's diagonal (median)\n",
        m.name, count, rho, median);
    EXPECT_GE(rho, 0.93);
    EXPECT_LE(median, 0.15);
  }
}

// Where the object scene's camera shows each model: its corners moved the way the scene moves
// them (rotated by first_angles, moved by first_offset and by final_offset; second_angles are 0
// in these passes) and projected with r = 1 + z / 2, x = 160 + 160 x / r, y = 100 + 160 y / r.
struct scene_pass {
  float lift;
  float final_offset[3], first_angles[3], first_offset[3];
};
struct view_case {
  const char* what;
  ag_mesh (*make)();
  std::vector<scene_pass> passes;
  double min_height, min_area;  // of the projected bounding box: pixels, share of the screen
  bool centred;                 // its centre within 20 pixels of the screen's
};

TEST(GeneratedModels, ModelsAreSizedAndPlacedForTheObjectScenesCamera) {
  const float pi = 3.1415927f;
  const float t1 = 2200, t2 = 3999, t3 = 3300;  // moments of the tumbling and the row passes
  auto tower = [&](int i) {
    return scene_pass{1.2f * i, {0.02f * i, 2, 0}, {0.5f * i, 0, pi}, {0, 0, 10}};
  };
  auto chest = [&](float t, float z) {
    return scene_pass{0, {0, 0, 0}, {pi / 2 + 0.001f * (t - 1500), pi + 0.003f * t, 0}, {0, 0, z}};
  };
  auto dode = [&](int i) {
    return scene_pass{0,
                      {float(i), 0.4f * i, float(i)},
                      {pi / 2 + 0.001f * (t3 - 1500), pi + 0.003f * t3, 0.01f * i + 0.01f * t3},
                      {0, 0, 10}};
  };
  const view_case cases[] = {
      {"the tower's three copies as the scene starts",
       model_tornimp,
       {tower(0), tower(1), tower(2)},
       150,
       0.10,
       true},
      {"the chest, nearest (demo1's first tumbling frame)",
       model_arkku,
       {chest(t1, 8.9f)},
       70,
       0.15,
       true},
      {"the chest, farthest (demo2's last tumbling frame)",
       model_arkku,
       {chest(t2, 13.0f)},
       50,
       0.08,
       true},
      {"the row of five dodecahedra",
       model_dode,
       {dode(0), dode(1), dode(2), dode(3), dode(4)},
       60,
       0.08,
       false},
  };
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.what);
    const ag_mesh m = c.make();
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (const scene_pass& p : c.passes)
      for (const ag_vec3& v : m.positions) {
        double x = v.x, y = v.y + p.lift, z = v.z;
        const float* a = p.first_angles;
        const double x1r = x * std::cos(a[0]) - z * std::sin(a[0]);
        const double z1r = z * std::cos(a[0]) + x * std::sin(a[0]);
        const double y2r = y * std::cos(a[1]) - z1r * std::sin(a[1]);
        const double z2r = y * std::sin(a[1]) + z1r * std::cos(a[1]);
        x = x1r * std::cos(a[2]) - y2r * std::sin(a[2]) + p.first_offset[0] + p.final_offset[0];
        y = y2r * std::cos(a[2]) + x1r * std::sin(a[2]) + p.first_offset[1] + p.final_offset[1];
        z = z2r + p.first_offset[2] + p.final_offset[2];
        ASSERT_GT(z, 0.2) << "a corner behind the near limit";
        const double r = 1 + z / 2, sx = 160 + 160 * x / r, sy = 100 + 160 * y / r;
        x0 = std::min(x0, sx);
        x1 = std::max(x1, sx);
        y0 = std::min(y0, sy);
        y1 = std::max(y1, sy);
      }
    std::printf("%s: x %.0f-%.0f, y %.0f-%.0f\n", c.what, x0, x1, y0, y1);
    EXPECT_GE(x0, 0);
    EXPECT_LE(x1, 320);
    EXPECT_GE(y0, 0);
    EXPECT_LE(y1, 200);
    EXPECT_GE(y1 - y0, c.min_height);
    EXPECT_GE((x1 - x0) * (y1 - y0) / 64000.0, c.min_area);
    if (c.centred) {
      EXPECT_NEAR((x0 + x1) / 2, 160, 20);
      EXPECT_NEAR((y0 + y1) / 2, 100, 20);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Determinism: the generator's output now equals what the build wrote.

TEST(GeneratedAssets, GeneratorGivesTheSameBytesAsTheBuild) {
  const std::vector<ag_file> files = assets_build(MORVALEN_MUSIC);
  EXPECT_EQ(files.size(), 134u);  // with demo2's own music: four formats and its music.dat
  for (const ag_file& f : files)
    EXPECT_TRUE(read_bytes(data_path(f.name)) == f.bytes) << f.name << " differs";
  EXPECT_THROW(assets_build("mp3"), std::runtime_error);
}

}  // namespace
