// mglgen.h - parametric solids drawn straight through the immediate-mode calls of mingl.h.
//
// Each call regenerates and draws the whole surface as quads with the matrices, lights and state
// bits current at the time: mgl_begin (MGL_QUADS), per vertex mgl_normal3f, mgl_texcoord2f,
// mgl_vertex3f, then mgl_end. Seen from outside every quad runs counter-clockwise. The texture
// coordinate of a sphere or torus corner is its grid parameter (u, v).
#pragma once

#include <cstdint>

// Cube of edge size centred on the origin; one normal per face.
void mgl_gen_cube(float size);

// Sphere around the origin; v = 0 is the +y pole, u = 0 the +x direction. usub, vsub > 2.
void mgl_gen_sphere(float radius, int16_t usub, int16_t vsub);
void mgl_gen_sphere_part(float radius, int16_t usub, int16_t vsub, float umax, float vmax);

// Torus around the y axis; v = 0 is the top of the tube. usub, vsub > 2.
void mgl_gen_torus(float major, float minor, int16_t usub, int16_t vsub);
void mgl_gen_torus_part(float major, float minor, int16_t usub, int16_t vsub, float umax,
                        float vmin, float vmax);
