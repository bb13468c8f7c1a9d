// demostate.h - the little of the frame's state that the small modules below the frame
// (vgaout, xmsstore, flatfill) read: the edition the program runs as, and the two screen
// buffers the frame hands out at start-up. frame.cpp defines them. A header and nothing else, so
// that those modules depend on nothing above them: they include this, never sonvira.h.
#pragma once

#include <cstdint>

// Both programs are built from the same sources; `demo_edition` (set by the tiny mains before
// sonvira_main runs) decides every difference between demo1 and demo2 at run time.
enum { EDITION_DEMO1 = 1, EDITION_DEMO2 = 2 };
extern int16_t demo_edition;
inline bool is_demo1() { return demo_edition == EDITION_DEMO1; }
inline bool is_demo2() { return demo_edition == EDITION_DEMO2; }

extern uint8_t* back_buffer;  // 64000 bytes, 320 x 200
extern uint8_t* text_buffer;  // 8000 bytes, 80 x 50 (character, attribute)
