// The writers, each checked against what an independent reader makes of its output.
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "asset_check.h"
#include "child_process.h"
#include "assetgen.h"

namespace {

// Every value is in 0..63, the six-bit range pcx_encode accepts. As 7 and 64 share no factor, any
// 64 neighbouring entries all differ, so a shifted palette or swapped colour parts show up in a
// comparison.
ag_palette test_palette() {
  ag_palette p;
  for (int i = 0; i < 768; ++i) p.dac[i] = static_cast<uint8_t>((i * 7) % 64);
  return p;
}

// The pixel count is not compared with w * h here. RefusesWhatItCannotWrite depends on that to
// build a 3 x 2 image with only three pixels.
ag_image image_of(int w, int h, const std::vector<uint8_t>& px) {
  ag_image img;
  img.width = w;
  img.height = h;
  img.pixels = px;
  return img;
}

// Gives runs of five equal bytes, each run 37 above the last, modulo 256. With seed 1 the runs are
// 1, 38, 75, 112, 149, 186, 223, so the data mixes runs with values of C0h and above. A width of
// 213 is no multiple of five, so runs also cross row ends.
std::vector<uint8_t> pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] = static_cast<uint8_t>(((i / 5) * 37 + seed) & 0xFF);
  return v;
}

// Binary mode keeps bytes equal to a line feed unchanged on every platform. The stream closes on
// return, so the file is complete before another program opens it.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// PCX

struct pcx_case {
  const char* what;
  int w, h;
  std::vector<uint8_t> pixels;
};

// The cases sit on the limits of PCX run lengths. A count byte has its two top bits set and six
// bits of count, so a run holds at most 63: the 200 equal pixels need at least four pairs, for
// example 63 + 63 + 63 + 11. A pixel of C0h or above looks like a count byte and needs a count
// even when it stands alone.
std::vector<pcx_case> pcx_cases() {
  return {
      {"3x2 small", 3, 2, {1, 2, 3, 4, 5, 6}},
      {"odd width, no row padding", 213, 3, pattern(213 * 3, 1)},
      {"run longer than 63", 200, 1, std::vector<uint8_t>(200, 7)},
      {"single values of C0h and above", 4, 2, {0xC0, 0xFF, 0xC1, 0x3F, 0xC0, 0xC0, 1, 0xEE}},
      {"one pixel", 1, 1, {0xD0}},
      {"same value across the row boundary", 5, 2, std::vector<uint8_t>(10, 9)},
      {"160 x 720 larger than 65535 pixels", 160, 720, pattern(160 * 720, 3)},
  };
}

TEST(PcxWriter, IndependentDecoderReadsBackHeaderPixelsAndPalette) {
  const ag_palette pal = test_palette();
  for (const pcx_case& c : pcx_cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = pcx_encode(image_of(c.w, c.h, c.pixels), pal);
    const pcx_picture p = pcx_decode(file);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.header.manufacturer, 0x0A);
    EXPECT_EQ(p.header.version, 5);
    EXPECT_EQ(p.header.encoding, 1);
    EXPECT_EQ(p.header.bits, 8);
    EXPECT_EQ(p.header.planes, 1);
    EXPECT_EQ(p.header.xmin, 0);
    EXPECT_EQ(p.header.ymin, 0);
    // The header stores the last column and row, not the size: 213 x 3 gives 212 and 2.
    EXPECT_EQ(p.header.xmax, c.w - 1);
    EXPECT_EQ(p.header.ymax, c.h - 1);
    EXPECT_EQ(p.header.bytes_per_line, c.w);
    EXPECT_EQ(p.header.palette_info, 1);
    EXPECT_EQ(p.pixels, c.pixels);
    // The file holds eight-bit colours while the palette has six-bit ones, so the expected byte
    // goes through pcx_palette_byte, whose end points and middle are pinned in
    // EncodesRunsAndLiteralsAsTheFormatSays.
    for (int i = 0; i < 768; ++i)
      ASSERT_EQ(p.palette[static_cast<size_t>(i)], pcx_palette_byte(pal.dac[i])) << i;
  }
}

TEST(PcxWriter, DemoReaderGetsPixelsAndSixBitPalette) {
  const ag_palette pal = test_palette();
  for (const pcx_case& c : pcx_cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = pcx_encode(image_of(c.w, c.h, c.pixels), pal);
    std::vector<uint8_t> px, dac;
    ASSERT_TRUE(demo_pcx_read(file, c.w, c.h, px, dac));
    // The demo's reader counts pixels in 16 bits. For 160 x 720 the product 115200 becomes 115200
    // - 65536 = 49664, so only that many leading pixels are expected; the other cases keep their
    // full count.
    const size_t count = static_cast<uint16_t>(c.w * c.h);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), c.pixels.begin()));
    EXPECT_EQ(px.size(), count);
    // The palette is compared only where the 16-bit count covers the whole picture. It must come
    // back as the original six-bit values, so widening to eight bits and narrowing again may lose
    // nothing.
    if (count == c.pixels.size()) {
      EXPECT_TRUE(std::equal(dac.begin(), dac.end(), pal.dac));
    }
  }
}

TEST(PcxWriter, EncodesRunsAndLiteralsAsTheFormatSays) {
  ag_palette pal;
  const std::vector<uint8_t> file = pcx_encode(image_of(3, 2, {5, 5, 5, 0xC5, 1, 1}), pal);
  // Cuts off the 128-byte header and the last 769 bytes, which are the 0Ch marker and 256 colours
  // of three bytes.
  const std::vector<uint8_t> data(file.begin() + 128, file.end() - 769);
  // Three 5s become C3h 5 and two 1s become C2h 1. The lone C5h is written as C1h C5h, because by
  // itself it would be read as a count of five.
  EXPECT_EQ(data, (std::vector<uint8_t>{0xC3, 5, 0xC1, 0xC5, 0xC2, 1}));
  EXPECT_EQ(file[file.size() - 769], 0x0C);
  EXPECT_EQ(pcx_palette_byte(63), 255);
  EXPECT_EQ(pcx_palette_byte(0), 0);
  EXPECT_EQ(pcx_palette_byte(32), 130);
}

TEST(PcxWriter, PillowAndImageMagickOpenTheFiles) {
  const ag_palette pal = test_palette();
  std::vector<std::string> paths;
  const std::vector<pcx_case> cases = pcx_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    paths.push_back(temp_dir() + "/fixture" + std::to_string(i) + ".pcx");
    write_file(paths.back(), pcx_encode(image_of(cases[i].w, cases[i].h, cases[i].pixels), pal));
  }
  // All fixtures are written first, then read in one call; the views are matched to the cases by
  // index.
  const std::vector<pillow_view> views = pillow_read(paths);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(views[i].ok) << "Pillow could not read " << paths[i];
    EXPECT_EQ(views[i].width, cases[i].w);
    EXPECT_EQ(views[i].height, cases[i].h);
    EXPECT_EQ(views[i].mode, "P");
    EXPECT_EQ(views[i].pixels, cases[i].pixels);
    for (int k = 0; k < 768; ++k)
      ASSERT_EQ(views[i].palette[static_cast<size_t>(k)], pcx_palette_byte(pal.dac[k]));
  }
  // The doubled backslash hands identify a literal \n, which it turns into a line end itself.
  // Without a separator the height of the first file would run into the width of the second.
  const tc::run_result r =
      tc::run({.argv = {"/usr/bin/env", "identify", "-format", "%w %h\\n", paths[0], paths[1]}});
  std::istringstream sizes(r.out);
  int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
  // This extraction is also the check that identify ran: if the tool is absent or prints fewer
  // than four numbers, it fails and shows the error output.
  ASSERT_TRUE(sizes >> w0 >> h0 >> w1 >> h1) << "ImageMagick identify failed: " << r.err;
  EXPECT_EQ(w0, 3);
  EXPECT_EQ(h0, 2);
  EXPECT_EQ(w1, 213);
  EXPECT_EQ(h1, 3);
}

TEST(PcxWriter, RefusesWhatItCannotWrite) {
  ag_palette pal;
  EXPECT_THROW(pcx_encode(image_of(3, 2, {1, 2, 3}), pal), std::runtime_error);
  EXPECT_THROW(pcx_encode(image_of(0, 2, {}), pal), std::runtime_error);
  // 64 is the first value that does not fit in six bits. It is set last, so the two refusals above
  // come from the image and not from the palette.
  pal.dac[5] = 64;
  EXPECT_THROW(pcx_encode(image_of(1, 1, {0}), pal), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// OBJ and MTL

ag_mesh quad_mesh(bool normals) {
  // A unit quad and a triangle sharing one edge, so faces of both three and four corners are
  // covered. All indices count from 0; the OBJ text counts from 1.
  ag_mesh m;
  m.name = "plate";
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  m.materials = {
      ag_material{"steel", {0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.6f}, {0.3f, 0.3f, 0.3f}, 20.0f}};
  if (normals) m.normals = {{0, 0, 1}, {0, -1, 0}};
  // An index of -1 marks a corner without a normal. A mesh has normals on all its corners or on
  // none, and RefusesBadMeshes tests the mixture.
  const int n0 = normals ? 0 : -1, n1 = normals ? 1 : -1;
  m.faces = {ag_face{{{0, n0}, {1, n0}, {2, n0}, {3, n0}}, 0},
             ag_face{{{0, n1}, {4, n1}, {1, n1}}, 0}};
  return m;
}

struct parsed_obj {
  bool ok;
  std::string warn, err;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
};

// The model is parsed from memory, but the file named by its mtllib line is looked up in mtl_dir,
// so it must be on disk before the call. The slash is added here; callers pass the directory
// without one.
parsed_obj parse_obj(const std::string& text, const std::string& mtl_dir, bool triangulate) {
  parsed_obj p;
  std::istringstream in(text);
  tinyobj::MaterialFileReader reader(mtl_dir + "/");
  p.ok = tinyobj::LoadObj(&p.attrib, &p.shapes, &p.materials, &p.warn, &p.err, &in, &reader,
                          triangulate);
  return p;
}

TEST(ObjWriter, WritesTheLinesOfTheFormat) {
  const std::string text = obj_text(quad_mesh(true), "plate.mtl", false);
  EXPECT_NE(text.find("mtllib plate.mtl\n"), std::string::npos);
  EXPECT_NE(text.find("o plate\n"), std::string::npos);
  EXPECT_NE(text.find("v 1.00000 1.00000 0.00000\n"), std::string::npos);
  EXPECT_NE(text.find("vn 0.00000 -1.00000 0.00000\n"), std::string::npos);
  // Matching across line ends also fixes the order: the material comes before its faces. The
  // triangle with corners 0, 4, 1 and normal 1 becomes 1//2 5//2 2//2.
  EXPECT_NE(text.find("usemtl steel\nf 1//1 2//1 3//1 4//1\nf 1//2 5//2 2//2\n"),
            std::string::npos);
  // An empty library name leaves out the mtllib line, and a mesh without normals loses both its vn
  // lines and the slashes in its faces.
  const std::string plain = obj_text(quad_mesh(false), "", false);
  EXPECT_NE(plain.find("f 1 2 3 4\nf 1 5 2\n"), std::string::npos);
  EXPECT_EQ(plain.find("mtllib"), std::string::npos);
  EXPECT_EQ(plain.find("vn"), std::string::npos);
  const std::string mtl = mtl_text(quad_mesh(true), false);
  EXPECT_NE(mtl.find("newmtl steel\nKa 0.10000 0.10000 0.10000\nKd 0.50000 0.50000 0.60000\n"),
            std::string::npos);
}

TEST(ObjWriter, CrlfDiffersOnlyInLineEnds) {
  for (bool normals : {false, true}) {
    const std::string lf = obj_text(quad_mesh(normals), "plate.mtl", false);
    std::string crlf = obj_text(quad_mesh(normals), "plate.mtl", true);
    // Equal counts and no doubled carriage return show one for each line end; taking them out must
    // then give the LF text byte for byte.
    EXPECT_EQ(std::count(crlf.begin(), crlf.end(), '\r'),
              std::count(crlf.begin(), crlf.end(), '\n'));
    EXPECT_EQ(crlf.find("\r\r"), std::string::npos);
    crlf.erase(std::remove(crlf.begin(), crlf.end(), '\r'), crlf.end());
    EXPECT_EQ(crlf, lf);
  }
}

TEST(ObjWriter, TinyObjLoaderReadsModelAndMaterials) {
  const std::string dir = temp_dir();
  {
    // The inner block closes the stream, and so flushes the file, before parse_obj reads it. The
    // materials have CRLF line ends in both passes; only the model's line ends vary.
    std::ofstream m(dir + "/plate.mtl", std::ios::binary);
    m << mtl_text(quad_mesh(true), true);
  }
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    const parsed_obj p = parse_obj(obj_text(quad_mesh(true), "plate.mtl", crlf), dir, true);
    ASSERT_TRUE(p.ok) << p.err;
    // tinyobjloader reports a material file it cannot find as a warning and not as a failure, so
    // ok alone would not reveal a broken mtllib line.
    EXPECT_EQ(p.warn, "");
    // The arrays are flat, three numbers to a point: 5 positions give 15 and 2 normals give 6.
    EXPECT_EQ(p.attrib.vertices.size(), 15u);
    EXPECT_EQ(p.attrib.normals.size(), 6u);
    ASSERT_EQ(p.shapes.size(), 1u);
    EXPECT_EQ(p.shapes[0].mesh.num_face_vertices.size(), 3u);  // the quad became two triangles
    ASSERT_EQ(p.materials.size(), 1u);
    EXPECT_EQ(p.materials[0].name, "steel");
    EXPECT_FLOAT_EQ(p.materials[0].diffuse[2], 0.6f);
    for (const tinyobj::index_t& i : p.shapes[0].mesh.indices) EXPECT_GE(i.normal_index, 0);
  }
  EXPECT_EQ(ag_mesh_triangles(quad_mesh(false)), 3);
}

TEST(ObjWriter, RefusesBadMeshes) {
  // Each check starts from a fresh valid mesh with one defect: a position index past the five
  // points, a missing normal where others have one, a normal index past the two, a face of two
  // corners, and a material index past the only one.
  ag_mesh m = quad_mesh(true);
  m.faces[0].corners[2].v = 9;
  EXPECT_THROW(obj_text(m, "", false), std::runtime_error);
  m = quad_mesh(true);
  m.faces[0].corners[1].vn = -1;
  EXPECT_THROW(obj_text(m, "", false), std::runtime_error);
  m = quad_mesh(true);
  m.faces[1].corners[0].vn = 5;
  EXPECT_THROW(obj_text(m, "", false), std::runtime_error);
  m = quad_mesh(false);
  m.faces[1].corners.resize(2);
  EXPECT_THROW(obj_text(m, "", false), std::runtime_error);
  m = quad_mesh(false);
  m.faces[0].material = 3;
  EXPECT_THROW(obj_text(m, "", false), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// IMF and DRO

ag_song song_of(std::vector<ag_step> steps, uint32_t end) {
  // Nothing is checked here, so the refusal tests can build invalid songs. The end tick is
  // separate from the steps because the last step needs a delay after it too.
  ag_song s;
  s.steps = std::move(steps);
  s.end_tick = end;
  return s;
}

// Gaps chosen to cross every delay boundary of the DRO commands (256 ms, 65536 ms).
ag_song boundary_song() {
  // Gaps are in ticks of 1/560 s: 143 ticks are about 255 ms and 144 about 257 ms, while 36700 are
  // just under 65536 ms. Even 60000, some 107143 ms, stays below 65536 ticks, so it needs more
  // than one DRO delay but still fits a single IMF delay.
  const uint32_t gaps[] = {2, 143, 144, 145, 287, 400, 36700, 36701, 60000, 3};
  std::vector<ag_step> steps;
  uint32_t t = 0;
  uint8_t v = 1;
  for (uint32_t g : gaps) {
    // The values differ within a step and rise by 3 from step to step, so a lost, repeated or
    // swapped write cannot pass for its neighbour.
    steps.push_back(ag_step{t, {{0x20, v}, {0xA0, static_cast<uint8_t>(v + 1)}}});
    t += g;
    v = static_cast<uint8_t>(v + 3);
  }
  steps.push_back(ag_step{t, {{0xB0, 0x31}}});
  return song_of(steps, t + 50);
}

TEST(MusicWriter, TicksRoundToTheNearestMillisecond) {
  const struct {
    // A tick is 1000 / 560 = 25 / 14 ms. Tick 7 is exactly 12.5 ms and fixes that halves round up,
    // to 13.
    uint32_t tick, ms;
  } cases[] = {{0, 0},   {1, 2},      {2, 4},           {7, 13},
               {14, 25}, {560, 1000}, {184144, 328829}, {36700, 65536}};
  for (const auto& c : cases) EXPECT_EQ(ag_tick_to_ms(c.tick), c.ms) << c.tick;
}

TEST(MusicWriter, AllFourFormatsDecodeToTheSongsWrites) {
  const ag_song song = boundary_song();
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    // imf_type is what the decoder is told, type what it must report. The DRO files are also
    // passed 1 but must be recognised as 2 and 3.
    int imf_type, type;
  } files[] = {{"IMF type 0", imf_encode(song, 0), 0, 0},
               {"IMF type 1", imf_encode(song, 1), 1, 1},
               {"DRO 1.0", dro1_encode(song), 1, 2},
               {"DRO 2.0", dro2_encode(song), 1, 3}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const music_decoded m = music_decode(f.bytes, f.imf_type);
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.type, f.type);
    std::vector<music_write> w = m.writes;
    if (f.type == 0) {  // the type 0 marker: write 0 to register 0, no delay
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].reg, 0);
      EXPECT_EQ(w[0].value, 0);
      EXPECT_EQ(w[0].tick, 0u);
      w.erase(w.begin());
    }
    size_t k = 0;
    for (const ag_step& s : song.steps)
      for (const ag_write& sw : s.writes) {
        ASSERT_LT(k, w.size());
        EXPECT_EQ(w[k].reg, sw.reg);
        EXPECT_EQ(w[k].value, sw.value);
        // IMF keeps the song's own ticks, whereas DRO times are milliseconds. Rounding the
        // absolute tick, not each gap, keeps errors from adding up over the song.
        EXPECT_EQ(w[k].tick, f.type <= 1 ? s.tick : ag_tick_to_ms(s.tick));
        ++k;
      }
    // The loop would miss surplus writes at the end; this count catches them.
    EXPECT_EQ(k, w.size());
    EXPECT_EQ(m.total_ticks, f.type <= 1 ? song.end_tick : ag_tick_to_ms(song.end_tick));
  }
}

TEST(MusicWriter, HeadersHoldTheirFields) {
  const ag_song song = song_of({ag_step{0, {{0x20, 1}, {0x40, 2}}}, ag_step{10, {{0x20, 3}}}}, 20);
  const std::vector<uint8_t> imf0 = imf_encode(song, 0), imf1 = imf_encode(song, 1);
  // Type 0 opens with a four-byte record of zeros. Each record is register, value and a 16-bit
  // delay, low byte first, so the marker and three writes make 16 bytes.
  EXPECT_EQ(std::vector<uint8_t>(imf0.begin(), imf0.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x20, 1, 0, 0}));
  EXPECT_EQ(imf0.size(), 16u);
  // Type 1 opens with the data length instead: 3 records of 4 bytes are 12. The delay follows its
  // write, so 20h waits 0 and 40h waits the 10 ticks to the next step; the last 10 reach the end
  // at tick 20.
  EXPECT_EQ(std::vector<uint8_t>(imf1.begin(), imf1.end()),
            (std::vector<uint8_t>{12, 0, 0x20, 1, 0, 0, 0x40, 2, 10, 0, 0x20, 3, 10, 0}));
  // Delays are stored less one, so 18 ms appears as 17 after the command byte 00h. The length
  // field of 10 counts the data bytes after the 24-byte header.
  const std::vector<uint8_t> d1 = dro1_encode(song);
  // ms: steps at 0 and 18, end at 36: writes, delay 18, write, delay 18.
  const std::vector<uint8_t> d1_expect = {'D',  'B', 'R',  'A', 'W',  'O', 'P',  'L', 0,    0, 1, 0,
                                          36,   0,   0,    0,   10,   0,   0,    0,   0,    0, 0, 0,
                                          0x20, 1,   0x40, 2,   0x00, 17,  0x20, 3,   0x00, 17};
  EXPECT_EQ(d1, d1_expect);
  const std::vector<uint8_t> d2 = dro2_encode(song);
  // Here the length counts pairs, 5 of them, and not bytes. The table lists registers 20h and 40h
  // as codes 0 and 1, which leaves 2 for short delays and 3 for long ones; the pair 2, 17 waits 18
  // ms.
  const std::vector<uint8_t> d2_expect = {'D',  'B',  'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0, 5,
                                          0,    0,    0,   36,  0,   0,   0,   0,   0, 0, 2, 3, 2,
                                          0x20, 0x40, 0,   1,   1,   2,   2,   17,  0, 3, 2, 17};
  EXPECT_EQ(d2, d2_expect);
}

TEST(MusicWriter, DroWritersCarryTheSecondBank) {
  const ag_song song =
      song_of({ag_step{0, {{0x105, 1}, {0x20, 2}, {0x1B0, 0x31}}}, ag_step{5, {{0x120, 4}}}}, 9);
  const std::vector<uint8_t> d1 = dro1_encode(song), d2 = dro2_encode(song);
  EXPECT_EQ(d1[20], 1);  // hardware type: OPL3
  EXPECT_EQ(d2[20], 2);
  for (const std::vector<uint8_t>* f : {&d1, &d2}) {
    const music_decoded m = music_decode(*f, 1);
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.writes.size(), 4u);
    const uint16_t regs[4] = {0x105, 0x20, 0x1B0, 0x120};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.writes[static_cast<size_t>(i)].reg, regs[i]);
    // Tick 5 is 8.93 ms and rounds to 9.
    EXPECT_EQ(m.writes[3].tick, 9u);
  }
  // DRO 1.0 switches banks with 03h / 02h; DRO 2.0 sets bit 7 of the code.
  EXPECT_EQ(std::vector<uint8_t>(d1.begin() + 24, d1.begin() + 33),
            (std::vector<uint8_t>{0x03, 0x05, 1, 0x02, 0x20, 2, 0x03, 0xB0, 0x31}));
  // The table follows the 26-byte header and has three entries, 05h, 20h and B0h, because 20h and
  // 120h share one. The codes therefore start at offset 29.
  EXPECT_EQ(d2[26 + 3], 0x80);  // first code: table entry 0 (05h), second bank
}

TEST(MusicWriter, RefusesSongsTheFormatCannotHold) {
  const struct {
    const char* what;
    ag_song song;
    bool imf, dro1, dro2;  // which writers must refuse it
  } cases[] = {
      {"second bank in IMF", song_of({ag_step{0, {{0x1A0, 1}}}}, 5), true, false, false},
      {"register 01h in DRO 1.0", song_of({ag_step{0, {{0x01, 0x20}}}}, 5), false, true, false},
      {"register 104h in DRO 1.0", song_of({ag_step{0, {{0x104, 1}}}}, 5), true, true, false},
      {"first step after 0", song_of({ag_step{3, {{0x20, 1}}}}, 5), true, true, true},
      {"steps out of order", song_of({ag_step{0, {{0x20, 1}}}, ag_step{0, {{0x20, 2}}}}, 5), true,
       true, true},
      {"empty step", song_of({ag_step{0, {}}}, 5), true, true, true},
      {"end before the last step", song_of({ag_step{0, {{0x20, 1}}}, ag_step{9, {{0x20, 2}}}}, 5),
       true, true, true},
      {"register beyond both banks", song_of({ag_step{0, {{0x200, 1}}}}, 5), true, true, true},
      {"gap beyond an IMF delay", song_of({ag_step{0, {{0x20, 1}}}}, 70000), true, false, false},
  };
  // Each case also requires the remaining writers to accept the song. This separates limits of one
  // format, such as the register numbers DRO 1.0 uses as commands, from songs that are malformed
  // for all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.imf) {
      EXPECT_THROW(imf_encode(c.song, 1), std::runtime_error);
      EXPECT_THROW(imf_encode(c.song, 0), std::runtime_error);
    } else {
      EXPECT_NO_THROW(imf_encode(c.song, 1));
    }
    if (c.dro1) {
      EXPECT_THROW(dro1_encode(c.song), std::runtime_error);
    } else {
      EXPECT_NO_THROW(dro1_encode(c.song));
    }
    if (c.dro2) {
      EXPECT_THROW(dro2_encode(c.song), std::runtime_error);
    } else {
      EXPECT_NO_THROW(dro2_encode(c.song));
    }
  }
  EXPECT_THROW(imf_encode(song_of({ag_step{0, {{0x20, 1}}}}, 5), 2), std::runtime_error);
  // IMF type 1 data must fit its 16-bit length.
  std::vector<ag_step> many;
  // 16384 records of 4 bytes are 65536, one more than the length field can hold. Type 0 has no
  // such field and accepts the same song.
  for (uint32_t i = 0; i < 16384; ++i)
    many.push_back(ag_step{i * 2, {{0x20, static_cast<uint8_t>(i)}}});
  const ag_song big = song_of(many, 16384 * 2);
  EXPECT_THROW(imf_encode(big, 1), std::runtime_error);
  EXPECT_NO_THROW(imf_encode(big, 0));
  // More registers than a DRO 2.0 code table may hold.
  ag_step wide{0, {}};
  // With bit 7 choosing the bank, a code has 128 values, and two go to the delays. That leaves 126
  // registers, so 127 are one too many.
  for (int r = 0; r < 127; ++r) wide.writes.push_back({static_cast<uint16_t>(0x20 + r), 1});
  EXPECT_THROW(dro2_encode(song_of({wide}, 200)), std::runtime_error);
}

TEST(MusicWriter, PaceCheckWantsFewerWritesThanTicks) {
  // Two writes fit in the 3 ticks before the next step. Three do not, as the count must be
  // strictly smaller. The encoders do not demand this: boundary_song has two writes in a gap of 2
  // and is still encoded.
  EXPECT_NO_THROW(
      song_check(song_of({ag_step{0, {{0x20, 1}, {0x40, 1}}}, ag_step{3, {{0x20, 2}}}}, 5)));
  EXPECT_THROW(song_check(song_of(
                   {ag_step{0, {{0x20, 1}, {0x40, 1}, {0x60, 1}}}, ag_step{3, {{0x20, 2}}}}, 5)),
               std::runtime_error);
  // The last step is measured against the end of the song: two writes in the 2 ticks from 3 to 5
  // are refused.
  EXPECT_THROW(
      song_check(song_of({ag_step{0, {{0x20, 1}}}, ag_step{3, {{0x20, 2}, {0x40, 1}}}}, 5)),
      std::runtime_error);
}

}  // namespace
