// trilist.h - the depth-sorted triangle list of the object scene. A drawing pass is always
// flat_list_reset, a run of flat_list_add, flat_list_transform, flat_list_draw: the whole list is
// rotated, moved, sorted back to front and projected in one call, then drawn with the flat
// triangle filler (flatfill.h) into back_buffer. Called from the main loop only.
#pragma once

#include <cstdint>

#include "flatfill.h"

// A list point: position and its colour (a palette index 0-255 held as a float).
struct flat_list_point {
  float x, y, z, colour;
};

// Room for the largest mesh a model converts to (606 triangles: 108 bytes each fit 16 bits), so
// a model pass always lists the whole model.
constexpr int16_t FLAT_LIST_TRIANGLES = 606;
constexpr int16_t FLAT_LIST_POINTS = 3 * FLAT_LIST_TRIANGLES;

extern flat_list_point flat_list[FLAT_LIST_POINTS];
extern int16_t flat_list_count;  // points in use, a multiple of 3

void flat_list_reset(void);
// Appends one triangle coloured (colour AND 255). A full list drops the triangle.
void flat_list_add(flat_point p0, flat_point p1, flat_point p2, int16_t colour);
// Rotates every point by first_angles, moves it by first_offset, rotates it by second_angles,
// moves it by final_offset; sorts the triangles by (z0 + z1 + z2) / 2, largest first; projects.
// Changes the points in place: a list is transformed once.
void flat_list_transform(flat_point final_offset, flat_point first_angles, flat_point first_offset,
                         flat_point second_angles);
// Draws from the last triangle back to the first; a triangle with a point at z <= 0.1 is skipped.
void flat_list_draw(void);

// When set, flat_list_draw calls it first, with the list as transformed and projected (x and y on
// the screen, z the view depth): how the tests and measuring tools see every pass. The programs
// leave it unset.
extern void (*flat_list_watch)(void);
