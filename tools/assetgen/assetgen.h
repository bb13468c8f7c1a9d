// assetgen.h - the asset generator: writers for the file formats the programs read, and the
// generators of every picture, model and the music.
//
// Everything is deterministic: no clock, no unseeded randomness (ag_rng is seeded by the
// caller). Errors are thrown as std::runtime_error with a message naming what was wrong; the
// command-line tool prints it and exits with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Small shared helpers (ag_draw.cpp)

// xorshift32; never seed with 0 (ag_rng_seed maps 0 to a fixed non-zero state).
struct ag_rng {
  uint32_t state;
};
ag_rng ag_rng_seed(uint32_t seed);
uint32_t ag_rand(ag_rng& r);
int ag_rand_range(ag_rng& r, int lo, int hi);  // lo..hi inclusive

// ---------------------------------------------------------------------------------------------
// Pictures

struct ag_image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width x height palette indices, row-major
};

// 256 entries of red, green, blue in the VGA DAC range 0-63 (what the demo's reader delivers).
struct ag_palette {
  uint8_t dac[768] = {};
};

ag_image ag_image_make(int width, int height, uint8_t fill);
void ag_put(ag_image& img, int x, int y, uint8_t c);                          // clipped
uint8_t ag_get(const ag_image& img, int x, int y);                            // 0 outside
void ag_fill_rect(ag_image& img, int x0, int y0, int x1, int y1, uint8_t c);  // inclusive, clipped
void ag_hline(ag_image& img, int x0, int x1, int y, uint8_t c);
void ag_fill_circle(ag_image& img, int cx, int cy, int r, uint8_t c);
// Even-odd fill of a polygon given as x, y pairs (pixel centres inside are filled).
void ag_fill_polygon(ag_image& img, const std::vector<float>& xy, uint8_t c);
void ag_set_rgb(ag_palette& pal, int index, int r, int g, int b);  // clamped to 0-63
// Linear ramp of entries first..last from colour a to colour b (6-bit components).
void ag_ramp(ag_palette& pal, int first, int last, int r0, int g0, int b0, int r1, int g1, int b1);

// Block font: 5 x 7 cells per glyph, upper-case letters, digits and a little punctuation.
constexpr int AG_GLYPH_W = 5;
constexpr int AG_GLYPH_H = 7;
// Row bits of a glyph (bit 4 = leftmost cell); throws for a character the font lacks.
const uint8_t* ag_glyph(char ch);
bool ag_glyph_cell(char ch, int col, int row);
// Width in pixels of a text drawn with cells of cw pixels and gap pixels between glyphs.
int ag_text_width(const std::string& text, int cw, int gap);
// Mask of a text: 1 where a cell is set, 0 elsewhere; size ag_text_width x 7*ch.
ag_image ag_text_mask(const std::string& text, int cw, int ch, int gap);

// PCX version 5, 8 bits per pixel, one plane, RLE per scan line, no row padding (bytes per line
// = width, so the stream is exactly width x height pixels), 0Ch and the 768-byte palette
// (each 6-bit entry stored as v << 2 | v >> 4, which the demo's >> 2 turns back into v).
std::vector<uint8_t> pcx_encode(const ag_image& img, const ag_palette& pal);
// The 8-bit palette bytes as the file holds them.
uint8_t pcx_palette_byte(uint8_t dac);

// ---------------------------------------------------------------------------------------------
// Models

struct ag_vec3 {
  float x, y, z;
};
struct ag_corner {
  int v;   // 0-based position index
  int vn;  // 0-based normal index, -1 for none
};
struct ag_face {
  std::vector<ag_corner> corners;  // 3 or more, counter-clockwise seen from outside
  int material;                    // index into the mesh's materials
};
struct ag_material {
  std::string name;
  float ka[3];
  float kd[3];
  float ks[3];
  float ns;
};
struct ag_mesh {
  std::string name;
  std::vector<ag_vec3> positions;
  std::vector<ag_vec3> normals;
  std::vector<ag_face> faces;
  std::vector<ag_material> materials;
};

// Wavefront OBJ text: header comment, "mtllib", "o", "v", "vn", then faces grouped by "usemtl";
// faces as "f v" or "f v//vn" (1-based). crlf selects CR LF line ends. Throws on a bad index.
std::string obj_text(const ag_mesh& mesh, const std::string& mtllib, bool crlf);
std::string mtl_text(const ag_mesh& mesh, bool crlf);
int ag_mesh_triangles(const ag_mesh& mesh);  // after fan triangulation

ag_mesh model_tornimp();  // a small tower, with normals
ag_mesh model_dode();     // a dodecahedron, pentagon faces
ag_mesh model_arkku();    // a chest, quadrilateral faces

// ---------------------------------------------------------------------------------------------
// Music

constexpr uint32_t AG_IMF_RATE = 560;  // IMF ticks per second

struct ag_write {
  uint16_t reg;  // 256 and above: the second register bank
  uint8_t value;
};
// The writes of one moment, played in order, one per player tick.
struct ag_step {
  uint32_t tick;  // 1/560 s from the start
  std::vector<ag_write> writes;
};
struct ag_song {
  std::vector<ag_step> steps;  // ticks strictly increasing, the first at 0
  uint32_t end_tick;           // after the last step
};

uint32_t ag_tick_to_ms(uint32_t tick);  // rounded to the nearest millisecond

// The writers. IMF events carry their delay in ticks; the steps' writes carry 0 but the last,
// which carries the ticks to the next step (or to end_tick). Type 0 starts with the event
// 00 00 00 00 (write 0 to register 0), by which the reader tells it from type 1. DRO delays are
// in milliseconds, from the ticks rounded to the millisecond. Each throws on a song it cannot
// represent (registers of the second bank in IMF, registers 00h-04h in DRO 1.0, whose command
// bytes they are, more than 126 register numbers in DRO 2.0, IMF type 1 data of 64 KB or more).
std::vector<uint8_t> imf_encode(const ag_song& song, int type);
std::vector<uint8_t> dro1_encode(const ag_song& song);
std::vector<uint8_t> dro2_encode(const ag_song& song);
// Structure and pace: ticks ordered, each step has writes, fewer than the ticks to the next step.
void song_check(const ag_song& song);

// The compositions (ag_score.cpp), one for each program, each laid out on the 560 Hz ticks of
// its program's scene changes.
ag_song compose_demo1_song();
ag_song compose_demo2_song();
// Section start ticks: the scene changes of demo1 (scenes 2, 0, 1, 3, 4, 5, 6, 7) and its end.
extern const uint32_t ag_demo1_sections[9];
// The scene changes of demo2's first pass (scenes 7, 2, 0, 1, 3, 4, 5, 6) and its return to
// scene 0, where the pass ends and its music with it (the player plays a file once).
extern const uint32_t ag_demo2_sections[9];

// ---------------------------------------------------------------------------------------------
// The asset set

struct ag_file {
  std::string name;  // relative path with '/' ("a/a00.pcx")
  std::vector<uint8_t> bytes;
};

// Every picture (ag_pictures.cpp). Names are the programs' file names.
struct ag_picture {
  std::string name;
  ag_image image;
  ag_palette palette;
};
std::vector<ag_picture> pictures_build();
// One frame of the 100-frame animation; frame 100 is frame 0 again (the loop has no jump).
ag_picture picture_anim_frame(int frame);

// music: "imf0", "imf1", "dro1" or "dro2", the format copied to "music.dat". Throws on another.
// demo1's music is in the data folder itself, demo2's in its own folder "demo2/", which demo2
// reads first: "music_imf0.dat" ... "music_dro2.dat" and "music.dat" in each.
std::vector<ag_file> assets_build(const std::string& music);
void assets_write(const std::string& dir, const std::vector<ag_file>& files);
